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

// A program of the desktop and its arguments.
struct Command {
    QString program; // absolute path
    QStringList arguments;
    friend bool operator==(const Command&, const Command&) = default;
};

// How to open the desktop's notification settings: the settings tool of the running desktop (by
// XDG_CURRENT_DESKTOP) when installed, else the first known one found on PATH; none when there is none.
std::optional<Command> notificationSettings(const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());

} // namespace lumenvane::Links
