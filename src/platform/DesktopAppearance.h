#pragma once

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>

#include <optional>

namespace lumenvane {

// The desktop's light or dark preference, as the XDG desktop portal publishes it
// (org.freedesktop.appearance color-scheme): read once at start and followed through the portal's
// SettingChanged signal. Where no portal answers, the scheme stays unknown.
class DesktopAppearance : public QObject {
    Q_OBJECT
public:
    static constexpr char kPortalService[] = "org.freedesktop.portal.Desktop";
    static constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
    static constexpr char kSettingsInterface[] = "org.freedesktop.portal.Settings";
    static constexpr char kNamespace[] = "org.freedesktop.appearance";
    static constexpr char kKey[] = "color-scheme";

    explicit DesktopAppearance(const QDBusConnection& bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    // Subscribes to changes and asks for the current value; the answer arrives as schemeChanged.
    void start();

    // True for dark, false for light, none while unknown.
    std::optional<bool> dark() const { return m_dark; }

    // The portal's value: 1 asks for dark; 2 (light) and 0 (no preference, the desktop's default
    // look) for light. None for anything else.
    static std::optional<bool> darkFromValue(const QVariant& value);

signals:
    void schemeChanged(bool dark);

private slots:
    void onSettingChanged(const QString& ns, const QString& key, const QDBusVariant& value);

private:
    void read(const QString& method);
    void apply(std::optional<bool> dark);

    QDBusConnection m_bus;
    std::optional<bool> m_dark;
    // A change seen before the first answer wins over that answer.
    bool m_changed = false;
};

} // namespace lumenvane
