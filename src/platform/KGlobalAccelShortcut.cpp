#include "platform/KGlobalAccelShortcut.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace lumenvane {

namespace {

const QString kPath = QStringLiteral("/kglobalaccel");
const QString kInterface = QStringLiteral("org.kde.KGlobalAccel");
const QString kComponentInterface = QStringLiteral("org.kde.kglobalaccel.Component");
// setShortcut's flags: the keys are the action's default; the action is present (its keys are live).
constexpr uint kIsDefault = 8;
constexpr uint kSetPresent = 2;
constexpr int kTimeoutMs = 10000;

} // namespace

KGlobalAccelShortcut::KGlobalAccelShortcut(const QDBusConnection& bus, const QString& component,
                                           const QString& componentName, const QString& actionName, QObject* parent)
    : QObject(parent), m_bus(bus), m_component(component), m_componentName(componentName), m_actionName(actionName) {
    // The user may bind other keys (or none) in the desktop's settings at any time.
    m_bus.connect(QString::fromLatin1(kService), kPath, kInterface, QStringLiteral("yourShortcutGotChanged"), this,
                  SLOT(shortcutChanged(QStringList, QList<int>)));
}

KGlobalAccelShortcut::~KGlobalAccelShortcut() {
    for (auto it = m_actions.cbegin(); it != m_actions.cend(); ++it) {
        QDBusMessage inactive = call(QStringLiteral("setInactive"));
        inactive << it->actionId;
        m_bus.send(inactive);
    }
}

QDBusMessage KGlobalAccelShortcut::call(const QString& method) const {
    return QDBusMessage::createMethodCall(QString::fromLatin1(kService), kPath, kInterface, method);
}

GlobalShortcut::Id KGlobalAccelShortcut::grab(Qt::Key key, Qt::KeyboardModifiers modifiers,
                                              std::function<void()> pressed) {
    if (!m_bus.isConnected())
        return 0;
    const Id id = m_nextId++;
    Action action;
    const QString unique = id == 1 ? QStringLiteral("toggle-panel") : QStringLiteral("toggle-panel-%1").arg(id);
    action.actionId = {m_component, unique, m_componentName, m_actionName};
    action.keys = QKeyCombination(modifiers, key).toCombined();
    action.pressed = std::move(pressed);
    m_actions.insert(id, action);

    // In order: the action, its default keys, then the keys made live; the last answer names the keys
    // the service bound. Calls on one connection arrive in the order they were sent.
    QDBusMessage registerAction = call(QStringLiteral("doRegister"));
    registerAction << action.actionId;
    m_bus.send(registerAction);
    QDBusMessage defaults = call(QStringLiteral("setShortcut"));
    defaults << action.actionId << QVariant::fromValue(QList<int>{action.keys}) << kIsDefault;
    m_bus.send(defaults);
    QDBusMessage live = call(QStringLiteral("setShortcut"));
    live << action.actionId << QVariant::fromValue(QList<int>{action.keys}) << kSetPresent;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(live, kTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, id](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QList<int>> reply = *w;
        if (reply.isError())
            refused(id);
        else
            bound(id, reply.value());
    });
    listen();
    return id;
}

void KGlobalAccelShortcut::listen() {
    if (!m_componentPath.isEmpty())
        return;
    m_componentPath = QStringLiteral("?"); // asked
    QDBusMessage component = call(QStringLiteral("getComponent"));
    component << m_component;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(component, kTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *w;
        if (reply.isError()) {
            m_componentPath.clear();
            for (auto it = m_actions.cbegin(); it != m_actions.cend(); ++it)
                refused(it.key());
            return;
        }
        m_componentPath = reply.value().path();
        m_bus.connect(QString::fromLatin1(kService), m_componentPath, kComponentInterface,
                      QStringLiteral("globalShortcutPressed"), this,
                      SLOT(shortcutPressed(QString, QString, qlonglong)));
    });
}

void KGlobalAccelShortcut::bound(Id id, const QList<int>& keys) {
    auto it = m_actions.find(id);
    if (it == m_actions.end())
        return;
    // No keys: another action holds them.
    if (keys.isEmpty() || keys.first() == 0)
        it->binding = {ShortcutBinding::State::refused, std::nullopt, {}};
    else
        it->binding = {ShortcutBinding::State::bound, QKeyCombination::fromCombined(keys.first()), {}};
    bindingChanged();
}

void KGlobalAccelShortcut::refused(Id id) {
    auto it = m_actions.find(id);
    if (it == m_actions.end() || it->binding.state == ShortcutBinding::State::refused)
        return;
    it->binding = {ShortcutBinding::State::refused, std::nullopt, {}};
    bindingChanged();
}

void KGlobalAccelShortcut::ungrab(Id id) {
    const auto it = m_actions.constFind(id);
    if (it == m_actions.cend())
        return;
    QDBusMessage inactive = call(QStringLiteral("setInactive"));
    inactive << it->actionId;
    m_bus.send(inactive);
    m_actions.erase(it);
}

std::optional<ShortcutBinding> KGlobalAccelShortcut::binding(Id id) const {
    const auto it = m_actions.constFind(id);
    if (it == m_actions.cend())
        return std::nullopt;
    return it->binding;
}

void KGlobalAccelShortcut::shortcutPressed(const QString& component, const QString& action, qlonglong timestamp) {
    Q_UNUSED(timestamp);
    if (component != m_component)
        return;
    for (auto it = m_actions.cbegin(); it != m_actions.cend(); ++it)
        if (it->actionId.value(1) == action && it->pressed) {
            it->pressed();
            return;
        }
}

void KGlobalAccelShortcut::shortcutChanged(const QStringList& actionId, const QList<int>& keys) {
    for (auto it = m_actions.cbegin(); it != m_actions.cend(); ++it)
        if (it->actionId.value(0) == actionId.value(0) && it->actionId.value(1) == actionId.value(1)) {
            bound(it.key(), keys);
            return;
        }
}

} // namespace lumenvane
