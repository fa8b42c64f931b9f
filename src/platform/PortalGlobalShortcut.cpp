/*
 * Binds global shortcuts through the desktop portal, entirely with asynchronous D-Bus calls. The
 * first grab() starts a chain that finds the portal, creates a session and binds the stored
 * shortcuts; m_step records how far it has come and decides what a further grab() does.
 * CreateSession and BindShortcuts are answered by a Response signal on a request object, so each
 * call is preceded by listen(). m_generation grows whenever a search starts or the portal goes
 * away, which makes replies from before that count for nothing. Outcomes are stored per shortcut
 * and announced through bindingChanged().
 */
#include "platform/PortalGlobalShortcut.h"

#include "platform/dbus/ServiceTracker.h"

#include "portalglobalshortcutsproxy.h"
#include "portalsessionproxy.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QRandomGenerator>
#include <QTimer>

namespace lumenvane {

namespace {

const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
// Limits the wait for a method's reply. The Response signal that follows has no timer here, so the
// user may take longer over a dialog.
constexpr int kTimeoutMs = 10000;

// The token becomes the last element of an object path, where only letters, digits and underscores
// are allowed. The random number keeps one request's path apart from another's.
QString token() {
    return QStringLiteral("lumenvane%1").arg(QRandomGenerator::global()->generate());
}

// The shortcuts of a Response's results; none where the portal sent something else.
PortalGlobalShortcut::PortalShortcuts shortcutList(const QVariant& value) {
    if (!value.canConvert<QDBusArgument>())
        return {};
    const QDBusArgument argument = value.value<QDBusArgument>();
    // Demarshalling trusts the layout it is told to expect, so the signature is compared first: an
    // array of pairs, each a shortcut's name and its dictionary of properties.
    if (argument.currentSignature() != QLatin1String("a(sa{sv})"))
        return {};
    return qdbus_cast<PortalGlobalShortcut::PortalShortcuts>(argument);
}

} // namespace

PortalGlobalShortcut::PortalGlobalShortcut(const QDBusConnection& bus, const QString& description, QObject* parent)
    : QObject(parent), m_bus(bus), m_description(description),
      m_tracker(new ServiceTracker(bus, QString::fromLatin1(kService), this)) {
    static const bool registered = [] {
        // QtDBus finds a slot's parameter types by name, which only registered types have.
        qRegisterMetaType<QDBusObjectPath>();
        qRegisterMetaType<QDBusMessage>();
        // Both the pair and the list need registering, because writing or reading the list goes
        // through its elements. This has to be done before bindAll() or shortcutList() handles
        // one.
        qDBusRegisterMetaType<PortalShortcuts::value_type>();
        qDBusRegisterMetaType<PortalShortcuts>();
        return true;
    }();
    (void)registered;
    // Subscribed without a sender, which QtDBus would look up on the bus with a blocking call (for a
    // unique name too); the slots check it against the portal's unique name instead.
    m_bus.connect(QString(), QString::fromLatin1(kPath), QString::fromLatin1(kInterface), QStringLiteral("Activated"),
                  this, SLOT(activated(QDBusObjectPath, QString, qulonglong, QVariantMap, QDBusMessage)));
    // The user may bind other keys in the desktop's settings at any time.
    m_bus.connect(QString(), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                  QStringLiteral("ShortcutsChanged"), this, SLOT(shortcutsChanged(QDBusMessage)));
    connect(m_tracker, &ServiceTracker::ownerChanged, this, &PortalGlobalShortcut::portalChanged);
}

// The bus connection was passed in and may outlive this object, so the session is closed
// explicitly. The tracker is a child object and still exists while this body runs.
PortalGlobalShortcut::~PortalGlobalShortcut() {
    if (!m_session.isEmpty() && !m_tracker->owner().isEmpty())
        PortalSessionProxy(m_tracker->owner(), m_session, m_bus).Close(); // nothing here waits for the reply
}

// Writes a key combination in the portal's trigger syntax, modifiers first and in a fixed order.
// Control and Shift with Key_K give 'a' + 10, so "CTRL+SHIFT+k"; Key_F12 alone gives 11 + 1, so
// "F12". A key outside letters, digits and F1 to F24 gives an empty string, which grab() turns
// down.
QString PortalGlobalShortcut::trigger(Qt::Key key, Qt::KeyboardModifiers modifiers) {
    QString name;
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        name = QChar(u'a' + (key - Qt::Key_A));
    else if (key >= Qt::Key_0 && key <= Qt::Key_9)
        name = QChar(u'0' + (key - Qt::Key_0));
    else if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        name = QStringLiteral("F%1").arg(key - Qt::Key_F1 + 1);
    else
        return {};
    QStringList parts;
    if (modifiers & Qt::ControlModifier)
        parts << QStringLiteral("CTRL");
    if (modifiers & Qt::AltModifier)
        parts << QStringLiteral("ALT");
    if (modifiers & Qt::ShiftModifier)
        parts << QStringLiteral("SHIFT");
    if (modifiers & Qt::MetaModifier)
        parts << QStringLiteral("LOGO");
    parts << name;
    return parts.join(u'+');
}

// Returns 0 when there is no bus or the key has no trigger name. Another id means only that the
// shortcut is stored and being asked for; whether it was bound is known later, through binding().
GlobalShortcut::Id PortalGlobalShortcut::grab(Qt::Key key, Qt::KeyboardModifiers modifiers,
                                              std::function<void()> pressed) {
    const QString preferred = trigger(key, modifiers);
    if (!m_bus.isConnected() || preferred.isEmpty())
        return 0;
    const Id id = m_nextId++;
    Shortcut shortcut;
    // The portal refers to a shortcut by this name in its lists and in Activated, so it must
    // differ for each one: id 2 becomes "toggle-panel-2".
    shortcut.name = id == 1 ? QStringLiteral("toggle-panel") : QStringLiteral("toggle-panel-%1").arg(id);
    shortcut.trigger = preferred;
    shortcut.pressed = std::move(pressed);
    m_shortcuts.insert(id, shortcut);
    // While the portal is still being sought nothing more is needed, since bindAll() reads
    // m_shortcuts when it runs. The refusal is put off to the event loop so that the caller has
    // its id before bindingChanged() is heard.
    if (m_step == Step::none) {
        findPortal();
    } else if (m_step == Step::done) {
        bindAll();
    } else if (m_step == Step::failed) {
        // No portal binds shortcuts now; one that comes later binds this one too.
        QTimer::singleShot(0, this, [this] { refuseAll(); });
    } else if (m_step != Step::finding) {
        m_rebind = true; // after the call under way
    }
    return id;
}

void PortalGlobalShortcut::findPortal() {
    // A plain call to the well-known name while no owner is known (a proxy made on that name would ask the
    // bus for its owner and wait for the answer); a portal without global shortcuts answers an error.
    m_step = Step::finding;
    // Replies still on their way carry the old number and are dropped when they arrive. Clearing
    // the session also makes activated() ignore signals until a new one exists.
    ++m_generation;
    m_portal.reset();
    m_session.clear();
    QDBusMessage get =
        QDBusMessage::createMethodCall(m_tracker->destination(), QString::fromLatin1(kPath),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QString::fromLatin1(kInterface) << QStringLiteral("version");
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(get, kTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, generation = m_generation](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                if (generation != m_generation)
                    return;
                const QDBusPendingReply<QDBusVariant> version = *w;
                if (version.isError()) {
                    refuseAll();
                    return;
                }
                m_tracker->heardFrom(w->reply(), [this, generation](const QString& owner) {
                    // Checked again because the owner may be reported later than the reply, and
                    // the portal may have changed in between.
                    if (generation != m_generation)
                        return;
                    if (owner.isEmpty()) {
                        refuseAll();
                        return;
                    }
                    // The proxy is made only now that the owner is known, which is what avoids the
                    // blocking lookup.
                    m_portal =
                        m_tracker->proxy<PortalGlobalShortcutsProxy>(QString::fromLatin1(kPath), kTimeoutMs);
                    createSession();
                });
            });
}

// Follows the portal's name on the bus. During the search, a change from no owner to ":1.40" is
// just the service starting and is ignored; a change from ":1.40" to ":1.52" starts over. A failed
// state is not final either: a portal that appears later sets off a new search.
void PortalGlobalShortcut::portalChanged(const QString& owner, const QString& previous) {
    // The portal our first call started (or one that started meanwhile) answers that call.
    if (m_step == Step::none || (m_step == Step::finding && previous.isEmpty()))
        return;
    if (owner.isEmpty()) {
        // Gone, and its session with it; nothing runs the shortcuts until a portal comes back.
        ++m_generation;
        m_portal.reset();
        m_session.clear();
        m_step = Step::failed;
        setAll({ShortcutBinding::State::refused, std::nullopt, {}});
        return;
    }
    // A new portal knows nothing of us: a new session, the shortcuts bound again.
    setAll({});
    findPortal();
}

void PortalGlobalShortcut::createSession() {
    m_step = Step::creating;
    // Two different tokens: this one names the session object, the one from listen() names the
    // request object that answers this single call.
    QVariantMap options{{QStringLiteral("session_handle_token"), token()}};
    options.insert(QStringLiteral("handle_token"), listen());
    expect(m_portal->CreateSession(options));
}

// Returns the token that the caller must pass as handle_token in its very next call, or the
// Response will come on a path nobody listens to.
QString PortalGlobalShortcut::listen() {
    // The Response comes on a path made of our unique name and the token; listening before the call
    // means it cannot come first.
    const QString handle = token();
    // A unique name such as ":1.42" loses its colon and has its dot replaced, giving "1_42" as the
    // path element.
    QString sender = m_bus.baseService().mid(1);
    sender.replace(u'.', u'_');
    const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, handle);
    // Only one request is followed at a time, so a late answer to the previous one is no longer
    // delivered.
    if (!m_requestPath.isEmpty())
        m_bus.disconnect(QString(), m_requestPath, kRequestInterface, QStringLiteral("Response"), this,
                         SLOT(requestAnswered(uint, QVariantMap, QDBusMessage)));
    m_requestPath = path;
    m_bus.connect(QString(), path, kRequestInterface, QStringLiteral("Response"), this,
                  SLOT(requestAnswered(uint, QVariantMap, QDBusMessage)));
    return handle;
}

// Handles only a call that fails outright, where no Response is to be expected. A successful reply
// is passed over, because the result arrives in requestAnswered().
void PortalGlobalShortcut::expect(const QDBusPendingCall& call) {
    auto* watcher = new QDBusPendingCallWatcher(call, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, generation = m_generation](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                if (generation == m_generation && w->isError())
                    refuseAll();
            });
}

// Needs m_portal and m_session to be set. It sends every stored shortcut rather than just the new
// ones, which is why m_rebind can be cleared here: whatever was grabbed so far is in this list.
void PortalGlobalShortcut::bindAll() {
    PortalShortcuts list;
    for (auto it = m_shortcuts.cbegin(); it != m_shortcuts.cend(); ++it)
        list.append(
            {it->name,
             {{QStringLiteral("description"), m_description}, {QStringLiteral("preferred_trigger"), it->trigger}}});
    m_step = Step::binding;
    m_rebind = false;
    const QVariantMap options{{QStringLiteral("handle_token"), listen()}};
    expect(m_portal->BindShortcuts(QDBusObjectPath(m_session), list, QString(), options));
}

void PortalGlobalShortcut::requestAnswered(uint response, const QVariantMap& results, const QDBusMessage& message) {
    // The subscription names no sender, so the sender is checked here, and the path ties the
    // answer to the latest request.
    if (!m_tracker->isFrom(message) || message.path() != m_requestPath)
        return;
    if (m_step == Step::creating) {
        // 0 success, 1 the user cancelled, 2 anything else.
        const QString session = results.value(QStringLiteral("session_handle")).toString();
        // Success without a session handle counts as failure, since binding and the checks on
        // later signals both depend on the handle.
        if (response != 0 || session.isEmpty()) {
            refuseAll();
            return;
        }
        m_session = session;
        bindAll();
        return;
    }
    if (m_step != Step::binding)
        return;
    // Set before bindingChanged() is called, so a directly connected slot that grabs another
    // shortcut binds at once. bindAll() then clears m_rebind, and the check at the end does not
    // bind a second time.
    m_step = Step::done;
    // A refused binding leaves the session open and the step at done, so a later grab() asks again
    // in the same session.
    if (response != 0) {
        for (Shortcut& shortcut : m_shortcuts)
            shortcut.binding = {ShortcutBinding::State::refused, std::nullopt, {}};
        bindingChanged();
    } else {
        applyBound(results);
    }
    if (m_rebind)
        bindAll();
}

// Starts each shortcut as refused and marks it bound only if the portal lists its name. A reply
// without a readable list therefore refuses them all.
void PortalGlobalShortcut::applyBound(const QVariantMap& results) {
    const PortalShortcuts bound = shortcutList(results.value(QStringLiteral("shortcuts")));
    for (Shortcut& shortcut : m_shortcuts) {
        shortcut.binding = {ShortcutBinding::State::refused, std::nullopt, {}};
        for (const auto& [name, properties] : std::as_const(bound))
            if (name == shortcut.name) {
                const QString keys = properties.value(QStringLiteral("trigger_description")).toString();
                shortcut.binding = {ShortcutBinding::State::bound, std::nullopt, keys};
            }
    }
    bindingChanged();
}

void PortalGlobalShortcut::shortcutsChanged(const QDBusMessage& message) {
    // ShortcutsChanged(o session_handle, a(sa{sv}) shortcuts): the session's shortcuts as now bound.
    const QList<QVariant> arguments = message.arguments();
    if (m_session.isEmpty() || !m_tracker->isFrom(message) || arguments.size() != 2 ||
        arguments.at(0).value<QDBusObjectPath>().path() != m_session)
        return;
    // Shortcuts missing from this list keep the binding they had, unlike in applyBound().
    const PortalShortcuts changed = shortcutList(arguments.at(1));
    bool any = false;
    for (Shortcut& shortcut : m_shortcuts)
        for (const auto& [name, properties] : changed)
            if (name == shortcut.name) {
                const QString keys = properties.value(QStringLiteral("trigger_description")).toString();
                shortcut.binding = {ShortcutBinding::State::bound, std::nullopt, keys};
                any = true;
            }
    if (any)
        bindingChanged();
}

// Staying at failed makes later grabs refused as well, until portalChanged() sees a new owner.
void PortalGlobalShortcut::refuseAll() {
    m_step = Step::failed;
    setAll({ShortcutBinding::State::refused, std::nullopt, {}});
}

void PortalGlobalShortcut::setAll(const ShortcutBinding& binding) {
    for (Shortcut& shortcut : m_shortcuts)
        shortcut.binding = binding;
    bindingChanged();
}

// Forgets the shortcut here without telling the portal. An Activated for its name then finds no
// entry, and the next bindAll() leaves it out.
void PortalGlobalShortcut::ungrab(Id id) {
    m_shortcuts.remove(id);
}

// An id that is unknown or was ungrabbed gives nullopt, which is different from a stored binding
// that was refused.
std::optional<ShortcutBinding> PortalGlobalShortcut::binding(Id id) const {
    const auto it = m_shortcuts.constFind(id);
    if (it == m_shortcuts.cend())
        return std::nullopt;
    return it->binding;
}

void PortalGlobalShortcut::activated(const QDBusObjectPath& session, const QString& shortcut, qulonglong timestamp,
                                     const QVariantMap& options, const QDBusMessage& message) {
    Q_UNUSED(timestamp);
    Q_UNUSED(options);
    // Activated is heard from any sender and for any session, so both are compared before a
    // callback runs; with no session open nothing can match.
    if (m_session.isEmpty() || !m_tracker->isFrom(message) || session.path() != m_session)
        return;
    for (const Shortcut& s : std::as_const(m_shortcuts))
        if (s.name == shortcut && s.pressed) {
            s.pressed();
            return;
        }
}

} // namespace lumenvane
