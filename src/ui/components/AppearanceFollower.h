#pragma once

#include <QObject>

namespace lumenvane {

class DesktopAppearance;

// Applies the desktop's colour scheme to the whole application: the application palette becomes
// appearancePalette(dark), so the drop-down panel and every open window recolour at once (the tray
// icon follows the desktop's panel instead, see StatusItemController::followPanel).
// Until the desktop says, the palette stays as the platform gave it.
class AppearanceFollower : public QObject {
    Q_OBJECT
public:
    explicit AppearanceFollower(DesktopAppearance& appearance, QObject* parent = nullptr);

    static void apply(bool dark);
};

} // namespace lumenvane
