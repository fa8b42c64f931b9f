#pragma once

#include "ui/label/LabelEntry.h"

#include <QList>

namespace lumenvane {

class AppSettings;
class UsageStore;

namespace StylePreview {

// What the style gallery previews: the providers shown in the tray (both when none is), with
// their real usage once any of them has some, else every one with its sample usage, so that a fresh
// install shows meaningful previews.
QList<LabelEntry> entries(const AppSettings& settings, const UsageStore& store);

} // namespace StylePreview

} // namespace lumenvane
