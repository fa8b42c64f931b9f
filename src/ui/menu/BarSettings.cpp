/*
 * Fills a BarSettings from the current application settings; MenuBarLabel::update calls it anew
 * for each layout with entries, which is how changes reach the drawing.
 */
#include "ui/menu/BarSettings.h"

#include "model/AppSettings.h"

namespace lumenvane {

BarSettings BarSettings::from(const AppSettings& settings) {
    BarSettings s;
    s.barNumber = settings.barNumber();
    s.barShowIcon = settings.barShowIcon();
    s.barShowUntil = settings.barShowUntil();
    s.lowColorOn = settings.lowColorOn();
    s.lowThreshold = settings.lowThreshold();
    s.lowColor = settings.lowColor();
    return s;
}

} // namespace lumenvane
