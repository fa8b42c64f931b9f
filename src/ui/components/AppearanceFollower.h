#pragma once

#include <QObject>

namespace lumenvane {

class DesktopAppearance;

// Applies the desktop's colour scheme to the whole application: the application palette becomes
// appearancePalette(dark), so the tray icon, the panel and every open window recolour at once.
// Until the desktop says, the palette stays as the platform gave it.
class AppearanceFollower : public QObject {
    Q_OBJECT
public:
    explicit AppearanceFollower(DesktopAppearance& appearance, QObject* parent = nullptr);

    static void apply(bool dark);
};

} // namespace lumenvane
