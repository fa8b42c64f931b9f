#pragma once

#include <QString>

// The running application's version, build number and identifier, compiled in from the build.
namespace lumenvane::AppInfo {

// The release version ("1.0.0"), or "1.0" when the build gives none.
QString version();
// The build number, or "1" when the build gives none.
QString build();
// The reverse-DNS application identifier ("app.lumenvane.Lumenvane").
QString bundleIdentifier();

} // namespace lumenvane::AppInfo
