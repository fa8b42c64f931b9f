#pragma once

#include "ui/menu/BarEntry.h"

#include <QList>

namespace lumenvane {

class AppSettings;
class UsageStore;

namespace StylePreview {

// What the style gallery previews: the providers shown in the menu bar (both when none is), with
// their real usage once any of them has some, else every one with its sample usage, so that a fresh
// install shows meaningful previews.
QList<BarEntry> entries(const AppSettings& settings, const UsageStore& store);

} // namespace StylePreview

} // namespace lumenvane
