#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>

#include <memory>
#include <optional>

class PortalSettingsProxy;

namespace lumenvane {

class ServiceTracker;

// The desktop's light or dark preference, as the XDG desktop portal publishes it
// (org.freedesktop.appearance color-scheme): read once at start and followed through the portal's
// SettingChanged signal, from the portal's owner only. Where no portal answers, the scheme stays
// unknown. Nothing here waits on the bus: the first read goes to the portal's well-known name (which
// starts a portal that starts on demand) and its answer names the portal's unique name, for which a
// proxy is made; owner changes are followed, and the signal is subscribed to from any sender and
// checked in the slot.
//
// Windows and the tray panel read it differently: "no preference" is the desktop's default look,
// light for windows, but the panels desktops ship by default are dark (GNOME's top bar, Xfce,
// Cinnamon, Plasma's Breeze), so only an explicit light preference makes the panel light.
class DesktopAppearance : public QObject {
    Q_OBJECT
public:
    static constexpr char kPortalService[] = "org.freedesktop.portal.Desktop";
    static constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
    static constexpr char kSettingsInterface[] = "org.freedesktop.portal.Settings";
    static constexpr char kNamespace[] = "org.freedesktop.appearance";
    static constexpr char kKey[] = "color-scheme";

    // The portal's values, in its numbering.
    enum class ColorScheme { noPreference = 0, dark = 1, light = 2 };

    explicit DesktopAppearance(const QDBusConnection& bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~DesktopAppearance() override;

    // Subscribes to changes and asks for the current value; the answer arrives as schemeChanged
    // (and panelSchemeChanged when it makes the panel light).
    void start();

    // The preference as the portal last gave it; none while unknown.
    std::optional<ColorScheme> scheme() const { return m_scheme; }
    // Windows: true for dark, false for light, none while unknown.
    std::optional<bool> dark() const { return windowsDark(m_scheme); }
    // The tray panel: dark unless the desktop explicitly prefers light.
    bool panelDark() const { return panelDark(m_scheme); }

    // The portal's value (0, 1 or 2, possibly wrapped in variants); none for anything else.
    static std::optional<ColorScheme> schemeFromValue(const QVariant& value);
    // 1 asks for dark; 2 (light) and 0 (no preference, the desktop's default look) for light.
    static std::optional<bool> windowsDark(std::optional<ColorScheme> scheme);
    static bool panelDark(std::optional<ColorScheme> scheme) { return scheme != ColorScheme::light; }
    static std::optional<bool> darkFromValue(const QVariant& value) { return windowsDark(schemeFromValue(value)); }

signals:
    // The windows' appearance, once known and on every change.
    void schemeChanged(bool dark);
    // The panel's appearance, on every change (it starts dark while the preference is unknown).
    void panelSchemeChanged(bool dark);

private slots:
    // Takes the whole message: a slot with a QDBusVariant argument connects only once that type is
    // registered with the meta-type system, and nothing guarantees that has happened by then.
    void onSettingChanged(const QDBusMessage& message);

private:
    void read(const QString& method);
    void apply(std::optional<ColorScheme> scheme);

    QDBusConnection m_bus;
    ServiceTracker* m_portal = nullptr;
    std::optional<ColorScheme> m_scheme;
    // A change seen before the first answer wins over that answer.
    bool m_changed = false;
};

} // namespace lumenvane
