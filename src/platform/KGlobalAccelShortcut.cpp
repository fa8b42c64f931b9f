#include "platform/KGlobalAccelShortcut.h"

#include "platform/dbus/ServiceTracker.h"

#include "kglobalaccelcomponentproxy.h"
#include "kglobalaccelproxy.h"

#include <QDBusArgument>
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

// The first key of each sequence in a(ai); none where the service sent something else.
std::optional<QList<int>> firstKeys(const QVariant& value) {
    if (!value.canConvert<QDBusArgument>())
        return std::nullopt;
    const QDBusArgument argument = value.value<QDBusArgument>();
    if (argument.currentSignature() != QLatin1String("a(ai)"))
        return std::nullopt;
    QList<int> keys;
    argument.beginArray();
    while (!argument.atEnd()) {
        QList<int> sequence;
        argument.beginStructure();
        argument >> sequence;
        argument.endStructure();
        keys.append(sequence.value(0));
    }
    argument.endArray();
    return keys;
}

} // namespace

KGlobalAccelShortcut::KGlobalAccelShortcut(const QDBusConnection& bus, const QString& component,
                                           const QString& componentName, const QString& actionName, QObject* parent)
    : QObject(parent), m_bus(bus), m_component(component), m_componentName(componentName), m_actionName(actionName),
      m_tracker(new ServiceTracker(bus, QString::fromLatin1(kService), this)) {
    // QtDBus finds a slot's parameter types by name, which only registered types have.
    qRegisterMetaType<QList<int>>();
    qRegisterMetaType<QDBusMessage>();
    // The user may bind other keys (or none) in the desktop's settings at any time. Subscribed without a
    // sender, which QtDBus would look up on the bus with a blocking call; the slots check it instead.
    m_bus.connect(QString(), kPath, kInterface, QStringLiteral("yourShortcutGotChanged"), this,
                  SLOT(shortcutChanged(QStringList, QList<int>, QDBusMessage)));
    m_bus.connect(QString(), kPath, kInterface, QStringLiteral("yourShortcutsChanged"), this,
                  SLOT(shortcutsChanged(QDBusMessage)));
    // A restarted service knows nothing of us: everything is registered again with the new one.
    connect(m_tracker, &ServiceTracker::ownerChanged, this, [this](const QString& owner) {
        if (m_lookup != Lookup::done)
            return; // the lookup under way answers
        serviceFound(owner);
    });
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
    if (m_service) {
        registerAction(id);
    } else if (m_lookup == Lookup::none) {
        // Running, not merely installed: a service started on demand outside Plasma sees no keys.
        m_lookup = Lookup::asking;
        m_tracker->lookUp([this](const QString& owner) {
            m_lookup = Lookup::done;
            serviceFound(owner);
        });
    } else if (m_lookup == Lookup::done) {
        QTimer::singleShot(0, this, [this, id] { refused(id); }); // no service now; registered once one comes
    }
    return id;
}

void KGlobalAccelShortcut::serviceFound(const QString& owner) {
    ++m_generation;
    stopListening();
    m_service.reset();
    if (owner.isEmpty()) {
        // Gone, or never there: nothing runs the keys until a service comes.
        for (auto it = m_actions.cbegin(); it != m_actions.cend(); ++it)
            refused(it.key());
        return;
    }
    m_service = m_tracker->proxy<KGlobalAccelProxy>(kPath, kTimeoutMs);
    for (auto it = m_actions.cbegin(); it != m_actions.cend(); ++it)
        registerAction(it.key());
}

void KGlobalAccelShortcut::registerAction(Id id) {
    const Action action = m_actions.value(id);
    // In order: the action, its default keys, then the keys made live; the last answer names the keys
    // the service bound. Calls on one connection arrive in the order they were sent.
    m_service->doRegister(action.actionId);
    m_service->setShortcut(action.actionId, {action.keys}, kIsDefault);
    auto* watcher =
        new QDBusPendingCallWatcher(m_service->setShortcut(action.actionId, {action.keys}, kSetPresent), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, id, generation = m_generation](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                if (generation != m_generation)
                    return;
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
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, generation = m_generation](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                if (generation != m_generation)
                    return;
                const QDBusPendingReply<QDBusObjectPath> reply = *w;
                if (reply.isError()) {
                    m_componentPath.clear();
                    for (auto it = m_actions.cbegin(); it != m_actions.cend(); ++it)
                        refused(it.key());
                    return;
                }
                m_componentPath = reply.value().path();
                m_bus.connect(QString(), m_componentPath, kComponentInterface, QStringLiteral("globalShortcutPressed"),
                              this, SLOT(shortcutPressed(QString, QString, qlonglong, QDBusMessage)));
            });
}

void KGlobalAccelShortcut::stopListening() {
    if (m_componentPath.startsWith(u'/'))
        m_bus.disconnect(QString(), m_componentPath, kComponentInterface, QStringLiteral("globalShortcutPressed"), this,
                         SLOT(shortcutPressed(QString, QString, qlonglong, QDBusMessage)));
    m_componentPath.clear();
}

void KGlobalAccelShortcut::bound(Id id, const QList<int>& keys) {
    // No keys: another action holds them.
    if (keys.isEmpty() || keys.first() == 0)
        setBinding(id, {ShortcutBinding::State::refused, std::nullopt, {}});
    else
        setBinding(id, {ShortcutBinding::State::bound, QKeyCombination::fromCombined(keys.first()), {}});
}

void KGlobalAccelShortcut::refused(Id id) {
    setBinding(id, {ShortcutBinding::State::refused, std::nullopt, {}});
}

void KGlobalAccelShortcut::setBinding(Id id, const ShortcutBinding& binding) {
    auto it = m_actions.find(id);
    // The service tells a change both ways; once is news.
    if (it == m_actions.end() || it->binding == binding)
        return;
    it->binding = binding;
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
    if (!m_service || !m_tracker->isFrom(message) || component != m_component)
        return;
    for (auto it = m_actions.cbegin(); it != m_actions.cend(); ++it)
        if (it->actionId.value(1) == action && it->pressed) {
            it->pressed();
            return;
        }
}

void KGlobalAccelShortcut::shortcutChanged(const QStringList& actionId, const QList<int>& keys,
                                           const QDBusMessage& message) {
    if (m_service && m_tracker->isFrom(message))
        keysChanged(actionId, keys);
}

void KGlobalAccelShortcut::shortcutsChanged(const QDBusMessage& message) {
    const QList<QVariant> arguments = message.arguments();
    if (!m_service || !m_tracker->isFrom(message) || arguments.size() != 2 ||
        arguments.at(0).metaType() != QMetaType::fromType<QStringList>())
        return;
    if (const std::optional<QList<int>> keys = firstKeys(arguments.at(1)))
        keysChanged(arguments.at(0).toStringList(), *keys);
}

void KGlobalAccelShortcut::keysChanged(const QStringList& actionId, const QList<int>& keys) {
    for (auto it = m_actions.cbegin(); it != m_actions.cend(); ++it)
        if (it->actionId.value(0) == actionId.value(0) && it->actionId.value(1) == actionId.value(1)) {
            bound(it.key(), keys);
            return;
        }
}

} // namespace lumenvane
