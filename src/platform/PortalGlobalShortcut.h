#pragma once

#include "platform/GlobalShortcut.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QHash>
#include <QObject>
#include <QVariantMap>

namespace lumenvane {

// Global shortcuts through the XDG desktop portal (org.freedesktop.portal.GlobalShortcuts), where the
// desktop offers it on Wayland: one session for the application, its shortcuts bound in it with the keys
// asked for as the preferred trigger. The desktop may ask the user and bind other keys; it describes the
// keys it bound, signals each activation, and signals the keys the user binds in its settings later.
// Every call is asynchronous.
class PortalGlobalShortcut final : public QObject, public GlobalShortcut {
    Q_OBJECT
public:
    static constexpr char kService[] = "org.freedesktop.portal.Desktop";
    static constexpr char kPath[] = "/org/freedesktop/portal/desktop";
    static constexpr char kInterface[] = "org.freedesktop.portal.GlobalShortcuts";

    // `description` is what the desktop shows for the shortcut.
    PortalGlobalShortcut(const QDBusConnection& bus, const QString& description, QObject* parent = nullptr);
    ~PortalGlobalShortcut() override;

    Id grab(Qt::Key key, Qt::KeyboardModifiers modifiers, std::function<void()> pressed) override;
    void ungrab(Id id) override;
    std::optional<ShortcutBinding> binding(Id id) const override;

    // The trigger as the portal reads it (modifiers, then the key's name): "CTRL+ALT+u"; empty for a key
    // it cannot name.
    static QString trigger(Qt::Key key, Qt::KeyboardModifiers modifiers);

private slots:
    void activated(const QDBusObjectPath& session, const QString& shortcut, qulonglong timestamp,
                   const QVariantMap& options);
    void requestAnswered(uint response, const QVariantMap& results);
    void shortcutsChanged(const QDBusMessage& message);

private:
    struct Shortcut {
        QString name;
        QString trigger;
        ShortcutBinding binding;
        std::function<void()> pressed;
    };
    enum class Step { none, creating, binding, done, failed };

    // Calls `method` with a request handle of our own; the Response comes to requestAnswered.
    void request(const QString& method, QList<QVariant> arguments, QVariantMap options);
    void bindAll();
    void refuseAll();
    void applyBound(const QVariantMap& results);

    QDBusConnection m_bus;
    QString m_description;
    Id m_nextId = 1;
    QHash<Id, Shortcut> m_shortcuts;
    Step m_step = Step::none;
    QString m_session;
    QString m_requestPath;
    bool m_rebind = false;
};

} // namespace lumenvane
