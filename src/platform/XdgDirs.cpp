#include "platform/XdgDirs.h"

#include <QDir>

namespace lumenvane::XdgDirs {

namespace {

QString baseDirectory(const char* variable, const QString& fallbackUnderHome) {
    const QString base = qEnvironmentVariable(variable);
    // Relative values are invalid and must be ignored.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        return QDir::homePath() + fallbackUnderHome;
    return base;
}

} // namespace

QString configHome() {
    return baseDirectory("XDG_CONFIG_HOME", QStringLiteral("/.config"));
}

QString dataHome() {
    return baseDirectory("XDG_DATA_HOME", QStringLiteral("/.local/share"));
}

} // namespace lumenvane::XdgDirs
