#pragma once

#include "platform/GlobalShortcut.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>
#include <QObject>
#include <QStringList>

#include <memory>

class KGlobalAccelProxy;

namespace lumenvane {

class ServiceTracker;

// Global shortcuts through KDE's shortcut service (org.kde.kglobalaccel), which Plasma runs on Wayland
// and on X11 alike: the service, not the application, sees the keys. Each registration is an action of
// the application's component; the service answers with the keys it bound (none when another action
// holds them, others when the user chose others in the desktop's settings), signals each press, and
// signals the keys the user binds in the desktop's settings later.
// Every call is asynchronous: the service's unique name is asked for first; the calls go there and the
// signals must come from there. When the service restarts, every action is registered again with the new
// one, whose presses and changes are then the ones heard.
class KGlobalAccelShortcut final : public QObject, public GlobalShortcut {
    Q_OBJECT
public:
    static constexpr char kService[] = "org.kde.kglobalaccel";

    // `component` names the application to the service, `componentName` and `actionName` are what the
    // desktop's shortcut settings show.
    KGlobalAccelShortcut(const QDBusConnection& bus, const QString& component, const QString& componentName,
                         const QString& actionName, QObject* parent = nullptr);
    ~KGlobalAccelShortcut() override;

    Id grab(Qt::Key key, Qt::KeyboardModifiers modifiers, std::function<void()> pressed) override;
    void ungrab(Id id) override;
    std::optional<ShortcutBinding> binding(Id id) const override;

private slots:
    // Each hears the service alone: the trailing message names the sender.
    void shortcutPressed(const QString& component, const QString& action, qlonglong timestamp,
                         const QDBusMessage& message);
    void shortcutChanged(const QStringList& actionId, const QList<int>& keys, const QDBusMessage& message);
    // yourShortcutsChanged(as actionId, a(ai) keys): the same news as key sequences, which the service's
    // settings send instead of or beside the one above.
    void shortcutsChanged(const QDBusMessage& message);

private:
    struct Action {
        QStringList actionId;
        int keys = 0;
        ShortcutBinding binding;
        std::function<void()> pressed;
    };

    void serviceFound(const QString& owner);
    void registerAction(Id id);
    void bound(Id id, const QList<int>& keys);
    void setBinding(Id id, const ShortcutBinding& binding);
    void keysChanged(const QStringList& actionId, const QList<int>& keys);
    void refused(Id id);
    void listen();
    void stopListening();

    QDBusConnection m_bus;
    QString m_component;
    QString m_componentName;
    QString m_actionName;
    Id m_nextId = 1;
    QHash<Id, Action> m_actions;
    ServiceTracker* m_tracker = nullptr;
    enum class Lookup { none, asking, done } m_lookup = Lookup::none;
    std::unique_ptr<KGlobalAccelProxy> m_service; // on the owner's unique name, once found
    // Bumped with each owner: answers of an earlier one are no longer news.
    quint64 m_generation = 0;
    QString m_componentPath;
};

} // namespace lumenvane
