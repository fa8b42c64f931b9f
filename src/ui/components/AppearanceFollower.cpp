/*
 * Sets the application palette at construction if the scheme is already known, and again on each
 * change signal.
 */
#include "ui/components/AppearanceFollower.h"

#include "platform/DesktopAppearance.h"
#include "ui/components/AppearancePalette.h"

#include <QApplication>

namespace lumenvane {

AppearanceFollower::AppearanceFollower(DesktopAppearance& appearance, QObject* parent) : QObject(parent) {
    connect(&appearance, &DesktopAppearance::schemeChanged, this, &AppearanceFollower::apply);
    if (const auto dark = appearance.dark())
        apply(*dark);
}

void AppearanceFollower::apply(bool dark) {
    const QPalette palette = appearancePalette(dark);
    // An equal palette is not set again, so a repeated scheme does not send palette changes
    // through the widgets.
    if (QApplication::palette() != palette)
        QApplication::setPalette(palette);
}

} // namespace lumenvane
