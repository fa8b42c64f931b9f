#include "platform/Sandbox.h"

#include <QFileInfo>

namespace lumenvane::Sandbox {

namespace {
const QString kFlatpakInfo = QStringLiteral("/.flatpak-info");
} // namespace

bool isConfined() {
    // Not through a copy of the whole environment: asked often, from any thread.
    return qEnvironmentVariableIsSet("FLATPAK_ID") || qEnvironmentVariableIsSet("SNAP") ||
           QFileInfo::exists(kFlatpakInfo);
}

bool isConfined(const QProcessEnvironment& env, const QString& flatpakInfo) {
    return env.contains(QStringLiteral("FLATPAK_ID")) || env.contains(QStringLiteral("SNAP")) ||
           QFileInfo::exists(flatpakInfo);
}

} // namespace lumenvane::Sandbox
