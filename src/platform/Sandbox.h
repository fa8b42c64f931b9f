#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace lumenvane::Sandbox {

// Whether the process runs confined by Linux's application sandboxes: Flatpak (its /.flatpak-info file,
// or FLATPAK_ID in the environment) or Snap (SNAP in the environment). A variable set to an empty value
// counts. Read afresh at every call; any thread.
bool isConfined();

// The same test on a given environment and Flatpak info file, for tests.
bool isConfined(const QProcessEnvironment& env, const QString& flatpakInfo);

} // namespace lumenvane::Sandbox
