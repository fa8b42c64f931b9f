#pragma once

#include "platform/GlobalShortcut.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QVariantMap>

#include <memory>

class PortalGlobalShortcutsProxy;

namespace lumenvane {

class ServiceTracker;

// Global shortcuts through the XDG desktop portal (org.freedesktop.portal.GlobalShortcuts), where the
// desktop offers it on Wayland: one session for the application, its shortcuts bound in it with the keys
// asked for as the preferred trigger. The desktop may ask the user and bind other keys; it describes the
// keys it bound, signals each activation, and signals the keys the user binds in its settings later.
// Every call is asynchronous: the first goes to the portal's well-known name (the bus starts the portal on
// demand) and its reply names the portal's unique connection, which every later call goes to and every
// signal must come from. A portal that restarts has forgotten the session: a new one is made with the new
// portal and the shortcuts bound in it again.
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

    // a(sa{sv}): each shortcut's id and properties.
    using PortalShortcuts = QList<QPair<QString, QVariantMap>>;

private slots:
    // Each hears the portal alone: the trailing message names the sender.
    void activated(const QDBusObjectPath& session, const QString& shortcut, qulonglong timestamp,
                   const QVariantMap& options, const QDBusMessage& message);
    void requestAnswered(uint response, const QVariantMap& results, const QDBusMessage& message);
    void shortcutsChanged(const QDBusMessage& message);

private:
    struct Shortcut {
        QString name;
        QString trigger;
        ShortcutBinding binding;
        std::function<void()> pressed;
    };
    enum class Step { none, finding, creating, binding, done, failed };

    void findPortal();
    void portalChanged(const QString& owner, const QString& previous);
    void createSession();
    // Listens on a new request object of our own and returns its handle token; the Response comes to
    // requestAnswered.
    QString listen();
    void expect(const QDBusPendingCall& call);
    void bindAll();
    void refuseAll();
    void setAll(const ShortcutBinding& binding);
    void applyBound(const QVariantMap& results);

    QDBusConnection m_bus;
    QString m_description;
    Id m_nextId = 1;
    QHash<Id, Shortcut> m_shortcuts;
    Step m_step = Step::none;
    ServiceTracker* m_tracker = nullptr;
    std::unique_ptr<PortalGlobalShortcutsProxy> m_portal; // on the portal's unique name
    // Bumped with each portal: answers of an earlier one are no longer news.
    quint64 m_generation = 0;
    QString m_requestPath;
    QString m_session;
    bool m_rebind = false;
};

} // namespace lumenvane
