/*
 * Copies six values one by one; a field of the struct left out here would silently keep its
 * default, such as 20 for lowThreshold.
 */
#include "ui/label/LabelSettings.h"

#include "model/AppSettings.h"

namespace lumenvane {

LabelSettings LabelSettings::from(const AppSettings& settings) {
    LabelSettings s;
    s.barNumber = settings.barNumber();
    s.barShowIcon = settings.barShowIcon();
    s.barShowUntil = settings.barShowUntil();
    s.lowColorOn = settings.lowColorOn();
    s.lowThreshold = settings.lowThreshold();
    s.lowColor = settings.lowColor();
    return s;
}

} // namespace lumenvane
