#pragma once

#include "platform/GlobalShortcut.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>
#include <QObject>
#include <QStringList>

class KGlobalAccelProxy;

namespace lumenvane {

// Global shortcuts through KDE's shortcut service (org.kde.kglobalaccel), which Plasma runs on Wayland
// and on X11 alike: the service, not the application, sees the keys. Each registration is an action of
// the application's component; the service answers with the keys it bound (none when another action
// holds them, others when the user chose others in the desktop's settings), signals each press, and
// signals the keys the user binds in the desktop's settings later.
// Every call is asynchronous: the service's unique name is asked for first; the calls go there and the
// signals must come from there.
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

private:
    struct Action {
        QStringList actionId;
        int keys = 0;
        ShortcutBinding binding;
        std::function<void()> pressed;
    };

    void findService();
    void registerAction(Id id);
    void bound(Id id, const QList<int>& keys);
    void refused(Id id);
    void listen();

    QDBusConnection m_bus;
    QString m_component;
    QString m_componentName;
    QString m_actionName;
    Id m_nextId = 1;
    QHash<Id, Action> m_actions;
    bool m_finding = false;
    QString m_owner; // the service's unique name, once found
    KGlobalAccelProxy* m_service = nullptr;
    QString m_componentPath;
};

} // namespace lumenvane
