#pragma once

#include "model/Usage.h"

#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// The fixed pages of the product site, the support mail and the desktop's notification settings.
// Nothing here opens anything: callers hand the URLs to QDesktopServices::openUrl and the command to
// QProcess::startDetached.
namespace lumenvane::Links {

QUrl site();
QUrl gettingStarted();
QUrl numbersHelp();
QUrl webhookDocs();
QUrl releaseNotes();
QUrl privacy();
QUrl terms();
QUrl acknowledgements();

// The providers' usage-settings pages for the enabled providers (both when none is), Claude first.
QList<QUrl> usagePages(const QList<Provider>& enabled);

QString supportAddress();
// A new mail to the support address with the given subject (encoded as one query item); the plain
// "mailto:" address when no such URL can be formed.
QUrl mail(const QString& subject);

// A settings tool of the desktop: its program, its arguments, and the desktop's name for the user.
struct Command {
    QString program; // absolute path
    QStringList arguments;
    QString desktop; // "GNOME", "KDE Plasma", "Xfce"...
    friend bool operator==(const Command&, const Command&) = default;
};

// How to open the desktop's notification settings: the settings tool of the running desktop (by
// XDG_CURRENT_DESKTOP) when it is installed; none for a desktop without one. Another desktop's tool is
// never offered: it would set up a notification service that is not the one running.
std::optional<Command> notificationSettings(const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());

} // namespace lumenvane::Links
