/*
 * Resolves the XDG base directories from the environment on every call, with the standard defaults
 * when a variable holds no absolute path.
 */
#include "platform/XdgDirs.h"

#include <QDir>

namespace lumenvane::XdgDirs {

namespace {

QString baseDirectory(const char* variable, const QString& fallbackUnderHome) {
    const QString base = qEnvironmentVariable(variable);
    // Relative values are invalid and must be ignored.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        return QDir::homePath() + fallbackUnderHome;
    // Returned as set, without the cleaning that dataDirs does.
    return base;
}

} // namespace

QString configHome() {
    return baseDirectory("XDG_CONFIG_HOME", QStringLiteral("/.config"));
}

QString dataHome() {
    return baseDirectory("XDG_DATA_HOME", QStringLiteral("/.local/share"));
}

QStringList dataDirs() {
    QStringList dirs;
    for (const QString& dir : qEnvironmentVariable("XDG_DATA_DIRS").split(u':', Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(dir))
            dirs.append(QDir::cleanPath(dir));
    // Checked after filtering: "data:/opt/share/" gives just /opt/share, while "data" alone gives
    // both defaults.
    if (dirs.isEmpty())
        dirs = {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")};
    return dirs;
}

} // namespace lumenvane::XdgDirs
