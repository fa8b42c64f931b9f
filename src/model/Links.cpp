/*
 * Builds URLs and a command line as plain values for callers to open or run. The page functions go
 * through page(), which puts a path on a copy of site(), and each keeps its result in a
 * function-local static, so it is built at the first call and copied out after that. usagePages()
 * starts from the providers' own addresses instead, and mail() from the support address.
 * notificationSettings() matches the given environment against a fixed table of desktops and looks
 * the tool up on disk at every call.
 */
#include "model/Links.h"

#include <QDir>
#include <QStandardPaths>
#include <QUrlQuery>

#include <vector>

namespace lumenvane::Links {

namespace {

QUrl page(const QString& path, const QString& fragment = {}) {
    QUrl url = site();
    // setPath replaces the whole path, so a path that is part of the site URL is dropped and
    // callers pass the full one, starting with a slash.
    url.setPath(path);
    if (!fragment.isEmpty())
        url.setFragment(fragment);
    return url;
}

// Freedesktop has no standard link to a settings page, so each desktop's own tool is run with its
// notifications page. None of them can open one application's entry, so the page as a whole is shown.
struct SettingsTool {
    QStringList desktops; // XDG_CURRENT_DESKTOP names, upper case
    QString name;         // the desktop as its users know it
    QString program;
    QStringList arguments;
};

const std::vector<SettingsTool>& settingsTools() {
    // Rows are tried from top to bottom and the first installed program wins, so a desktop with
    // two possible programs has two rows, the preferred one first. Desktop names must be upper
    // case to match.
    static const std::vector<SettingsTool> tools = {
        {{"GNOME", "UNITY", "UBUNTU"}, "GNOME", "gnome-control-center", {"notifications"}},
        {{"BUDGIE"}, "Budgie", "budgie-control-center", {"notifications"}},
        {{"KDE"}, "KDE Plasma", "systemsettings", {"kcm_notifications"}},
        {{"KDE"}, "KDE Plasma", "systemsettings5", {"kcm_notifications"}},
        {{"XFCE"}, "Xfce", "xfce4-notifyd-config", {}},
        {{"X-CINNAMON", "CINNAMON"}, "Cinnamon", "cinnamon-settings", {"notifications"}},
        {{"MATE"}, "MATE", "mate-notification-properties", {}},
        {{"LXQT"}, "LXQt", "lxqt-config-notificationd", {}},
    };
    return tools;
}

} // namespace

QUrl site() {
    static const QUrl url(QString::fromUtf8(LUMENVANE_SITE_URL));
    return url;
}

QUrl gettingStarted() {
    static const QUrl url = page(QStringLiteral("/lumenvane/help"));
    return url;
}

QUrl numbersHelp() {
    static const QUrl url = page(QStringLiteral("/lumenvane/help"), QStringLiteral("numbers"));
    return url;
}

QUrl webhookDocs() {
    static const QUrl url = page(QStringLiteral("/lumenvane/webhook"));
    return url;
}

QUrl releaseNotes() {
    static const QUrl url = page(QStringLiteral("/lumenvane/release-notes"));
    return url;
}

QUrl privacy() {
    static const QUrl url = page(QStringLiteral("/lumenvane/privacy"));
    return url;
}

QUrl terms() {
    static const QUrl url = page(QStringLiteral("/lumenvane/terms"));
    return url;
}

QUrl acknowledgements() {
    static const QUrl url = page(QStringLiteral("/lumenvane/acknowledgements"));
    return url;
}

QList<QUrl> usagePages(const QList<Provider>& enabled) {
    QList<QUrl> pages;
    for (Provider p : allProviders()) {
        // An empty list means no filter. The order comes from allProviders(), not from the order
        // of the argument.
        if (!enabled.isEmpty() && !enabled.contains(p))
            continue;
        QUrl url = appURL(p);
        url.setPath(p == Provider::claude ? QStringLiteral("/settings/usage")
                                          : QStringLiteral("/codex/settings/usage"));
        pages.append(url);
    }
    return pages;
}

QString supportAddress() {
    return QString::fromUtf8(LUMENVANE_SUPPORT_EMAIL);
}

QUrl mail(const QString& subject) {
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(supportAddress());
    // "&", "=", "#" and "+" are escaped so the whole text stays one subject.
    QString value = subject;
    // The percent sign must go first: done later, it would escape the escapes, turning "&" into
    // "%2526". As written, "A&B 50%" becomes "A%26B 50%25".
    value.replace(u'%', QStringLiteral("%25"))
        .replace(u'&', QStringLiteral("%26"))
        .replace(u'=', QStringLiteral("%3D"))
        .replace(u'#', QStringLiteral("%23"))
        .replace(u'+', QStringLiteral("%2B"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("subject"), value);
    url.setQuery(query);
    if (!url.isValid())
        return QUrl(QStringLiteral("mailto:") + supportAddress());
    return url;
}

std::optional<Command> notificationSettings(const QProcessEnvironment& env) {
    const QStringList path = env.value(QStringLiteral("PATH")).split(QDir::listSeparator(), Qt::SkipEmptyParts);
    // findExecutable searches the process's own PATH when its list is empty, which would ignore
    // the environment passed in.
    if (path.isEmpty())
        return std::nullopt;
    const QStringList desktops =
        env.value(QStringLiteral("XDG_CURRENT_DESKTOP")).toUpper().split(u':', Qt::SkipEmptyParts);

    // XDG_CURRENT_DESKTOP lists the desktop and the ones it derives from ("ubuntu:GNOME"), most specific first.
    for (const QString& desktop : desktops) {
        // Desktops form the outer loop, so their order outranks the table's: "Budgie:GNOME" takes
        // the Budgie tool when installed, although the GNOME row stands first.
        for (const SettingsTool& tool : settingsTools()) {
            if (!tool.desktops.contains(desktop))
                continue;
            const QString program = QStandardPaths::findExecutable(tool.program, path);
            if (!program.isEmpty())
                return Command{program, tool.arguments, tool.name};
        }
    }
    return std::nullopt;
}

} // namespace lumenvane::Links
