#pragma once

#include "ui/menu/MenuDrawing.h"
#include "ui/menu/MenuText.h"

#include <array>
#include <optional>

namespace lumenvane {

class AppSettings;
class UsageStore;

// The drop-down panel laid out from the store and the settings: the drawn parts (header, the layout
// of the current bar style or the empty state, separators) and where the clickable rows go. Built
// again on every change; it holds no state of its own.
struct MenuLayouts {
    // Rows are inset from the panel's sides and have a fixed height.
    static constexpr qreal kRowInset = 5;
    static constexpr qreal kRowHeight = 24;

    PanelLayout layout = PanelLayout::classicList;
    bool empty = false; // no provider switched on: the empty state instead of a layout
    int width = 300;
    qreal height = 0;
    MenuDrawing drawing;
    std::optional<qreal> connectRowTop; // the "Connect accounts…" row of the empty state
    std::array<qreal, 4> footerRowTops{};

    // justChecked: a refresh happened in the last two seconds.
    static MenuLayouts build(const UsageStore& store, const AppSettings& settings, bool dark, bool justChecked);

    // Loads every font the panel draws with. Each first use of a size and weight asks fontconfig for its
    // rendering settings (a millisecond or more with many fonts installed), which the first opening would
    // otherwise wait for: the application does it once its tray is up.
    static void loadFonts();
};

} // namespace lumenvane
