#include "platform/KGlobalAccelShortcut.h"

#include "kglobalaccelcomponentproxy.h"
#include "kglobalaccelproxy.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QTimer>

namespace lumenvane {

namespace {

const QString kPath = QStringLiteral("/kglobalaccel");
const QString kInterface = QString::fromLatin1(KGlobalAccelProxy::staticInterfaceName());
const QString kComponentInterface = QString::fromLatin1(KGlobalAccelComponentProxy::staticInterfaceName());
// setShortcut's flags: the keys are the action's default; the action is present (its keys are live).
constexpr uint kIsDefault = 8;
constexpr uint kSetPresent = 2;
constexpr int kTimeoutMs = 10000;

} // namespace

KGlobalAccelShortcut::KGlobalAccelShortcut(const QDBusConnection& bus, const QString& component,
                                           const QString& componentName, const QString& actionName, QObject* parent)
    : QObject(parent), m_bus(bus), m_component(component), m_componentName(componentName), m_actionName(actionName) {
    // QtDBus finds a slot's parameter types by name, which only registered types have.
    qRegisterMetaType<QList<int>>();
    qRegisterMetaType<QDBusMessage>();
    // The user may bind other keys (or none) in the desktop's settings at any time. Subscribed without a
    // sender, which QtDBus would look up on the bus with a blocking call; the slot checks it instead.
    m_bus.connect(QString(), kPath, kInterface, QStringLiteral("yourShortcutGotChanged"), this,
                  SLOT(shortcutChanged(QStringList, QList<int>, QDBusMessage)));
}

KGlobalAccelShortcut::~KGlobalAccelShortcut() {
    if (!m_service)
        return; // nothing was registered yet
    for (auto it = m_actions.cbegin(); it != m_actions.cend(); ++it)
        m_service->setInactive(it->actionId); // no one waits for the replies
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
    if (m_service)
        registerAction(id);
    else if (!m_finding)
        findService(); // registers every action once found
    return id;
}

void KGlobalAccelShortcut::findService() {
    // A proxy made on the well-known name would ask the bus for its owner and wait for the answer.
    QDBusConnectionInterface* daemon = m_bus.interface();
    if (!daemon) {
        QTimer::singleShot(0, this, [this] {
            for (auto it = m_actions.cbegin(); it != m_actions.cend(); ++it)
                refused(it.key());
        });
        return;
    }
    m_finding = true;
    auto* watcher = new QDBusPendingCallWatcher(
        daemon->asyncCall(QStringLiteral("GetNameOwner"), QString::fromLatin1(kService)), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        m_finding = false;
        const QDBusPendingReply<QString> owner = *w;
        if (owner.isError() || owner.value().isEmpty()) {
            for (auto it = m_actions.cbegin(); it != m_actions.cend(); ++it)
                refused(it.key());
            return;
        }
        m_owner = owner.value();
        m_service = new KGlobalAccelProxy(m_owner, kPath, m_bus, this);
        m_service->setTimeout(kTimeoutMs);
        for (auto it = m_actions.cbegin(); it != m_actions.cend(); ++it)
            registerAction(it.key());
    });
}

void KGlobalAccelShortcut::registerAction(Id id) {
    const Action action = m_actions.value(id);
    // In order: the action, its default keys, then the keys made live; the last answer names the keys
    // the service bound. Calls on one connection arrive in the order they were sent.
    m_service->doRegister(action.actionId);
    m_service->setShortcut(action.actionId, {action.keys}, kIsDefault);
    auto* watcher =
        new QDBusPendingCallWatcher(m_service->setShortcut(action.actionId, {action.keys}, kSetPresent), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, id](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QList<int>> reply = *w;
        if (reply.isError())
            refused(id);
        else
            bound(id, reply.value());
    });
    listen();
}

void KGlobalAccelShortcut::listen() {
    if (!m_componentPath.isEmpty())
        return;
    m_componentPath = QStringLiteral("?"); // asked
    auto* watcher = new QDBusPendingCallWatcher(m_service->getComponent(m_component), this);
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
        m_bus.connect(QString(), m_componentPath, kComponentInterface, QStringLiteral("globalShortcutPressed"), this,
                      SLOT(shortcutPressed(QString, QString, qlonglong, QDBusMessage)));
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
    if (m_service)
        m_service->setInactive(it->actionId); // no one waits for the reply
    m_actions.erase(it);
}

std::optional<ShortcutBinding> KGlobalAccelShortcut::binding(Id id) const {
    const auto it = m_actions.constFind(id);
    if (it == m_actions.cend())
        return std::nullopt;
    return it->binding;
}

void KGlobalAccelShortcut::shortcutPressed(const QString& component, const QString& action, qlonglong timestamp,
                                           const QDBusMessage& message) {
    Q_UNUSED(timestamp);
    if (message.service() != m_owner || component != m_component)
        return;
    for (auto it = m_actions.cbegin(); it != m_actions.cend(); ++it)
        if (it->actionId.value(1) == action && it->pressed) {
            it->pressed();
            return;
        }
}

void KGlobalAccelShortcut::shortcutChanged(const QStringList& actionId, const QList<int>& keys,
                                           const QDBusMessage& message) {
    if (m_owner.isEmpty() || message.service() != m_owner)
        return;
    for (auto it = m_actions.cbegin(); it != m_actions.cend(); ++it)
        if (it->actionId.value(0) == actionId.value(0) && it->actionId.value(1) == actionId.value(1)) {
            bound(it.key(), keys);
            return;
        }
}

} // namespace lumenvane
