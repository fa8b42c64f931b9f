#include "platform/PortalGlobalShortcut.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QRandomGenerator>

namespace lumenvane {

namespace {

const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");
constexpr int kTimeoutMs = 10000;

QString token() {
    return QStringLiteral("lumenvane%1").arg(QRandomGenerator::global()->generate());
}

// a(sa{sv}), the shortcuts' list in both directions.
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

QList<PortalShortcut> shortcutList(const QVariant& value) {
    QList<PortalShortcut> list;
    if (value.canConvert<QDBusArgument>())
        value.value<QDBusArgument>() >> list;
    return list;
}

} // namespace

} // namespace lumenvane

Q_DECLARE_METATYPE(lumenvane::PortalShortcut)

namespace lumenvane {

PortalGlobalShortcut::PortalGlobalShortcut(const QDBusConnection& bus, const QString& description, QObject* parent)
    : QObject(parent), m_bus(bus), m_description(description) {
    static const bool registered = [] {
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<QList<PortalShortcut>>();
        return true;
    }();
    (void)registered;
    m_bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                  QStringLiteral("Activated"), this,
                  SLOT(activated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    // The user may bind other keys in the desktop's settings at any time.
    m_bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                  QStringLiteral("ShortcutsChanged"), this, SLOT(shortcutsChanged(QDBusMessage)));
}

PortalGlobalShortcut::~PortalGlobalShortcut() {
    if (!m_session.isEmpty())
        m_bus.send(QDBusMessage::createMethodCall(QString::fromLatin1(kService), m_session, kSessionInterface,
                                                  QStringLiteral("Close")));
}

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

GlobalShortcut::Id PortalGlobalShortcut::grab(Qt::Key key, Qt::KeyboardModifiers modifiers,
                                              std::function<void()> pressed) {
    const QString preferred = trigger(key, modifiers);
    if (!m_bus.isConnected() || preferred.isEmpty() || m_step == Step::failed)
        return 0;
    const Id id = m_nextId++;
    Shortcut shortcut;
    shortcut.name = id == 1 ? QStringLiteral("toggle-panel") : QStringLiteral("toggle-panel-%1").arg(id);
    shortcut.trigger = preferred;
    shortcut.pressed = std::move(pressed);
    m_shortcuts.insert(id, shortcut);
    if (m_step == Step::none) {
        m_step = Step::creating;
        request(QStringLiteral("CreateSession"), {}, {{QStringLiteral("session_handle_token"), token()}});
    } else if (m_step == Step::done) {
        bindAll();
    } else {
        m_rebind = true; // after the call under way
    }
    return id;
}

void PortalGlobalShortcut::request(const QString& method, QList<QVariant> arguments, QVariantMap options) {
    // The Response comes on a path made of our unique name and the token; listening before the call
    // means it cannot come first.
    const QString handle = token();
    QString sender = m_bus.baseService().mid(1);
    sender.replace(u'.', u'_');
    const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, handle);
    if (!m_requestPath.isEmpty())
        m_bus.disconnect(QString::fromLatin1(kService), m_requestPath, kRequestInterface, QStringLiteral("Response"),
                         this, SLOT(requestAnswered(uint, QVariantMap)));
    m_requestPath = path;
    m_bus.connect(QString::fromLatin1(kService), path, kRequestInterface, QStringLiteral("Response"), this,
                  SLOT(requestAnswered(uint, QVariantMap)));
    options.insert(QStringLiteral("handle_token"), handle);
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                       QString::fromLatin1(kInterface), method);
    arguments.append(options);
    call.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, kTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        if (w->isError())
            refuseAll();
    });
}

void PortalGlobalShortcut::bindAll() {
    QList<PortalShortcut> list;
    for (auto it = m_shortcuts.cbegin(); it != m_shortcuts.cend(); ++it)
        list.append(
            {it->name,
             {{QStringLiteral("description"), m_description}, {QStringLiteral("preferred_trigger"), it->trigger}}});
    m_step = Step::binding;
    m_rebind = false;
    request(QStringLiteral("BindShortcuts"),
            {QVariant::fromValue(QDBusObjectPath(m_session)), QVariant::fromValue(list), QString()}, {});
}

void PortalGlobalShortcut::requestAnswered(uint response, const QVariantMap& results) {
    if (m_step == Step::creating) {
        // 0 success, 1 the user cancelled, 2 anything else.
        const QString session = results.value(QStringLiteral("session_handle")).toString();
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
    m_step = Step::done;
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

void PortalGlobalShortcut::applyBound(const QVariantMap& results) {
    const QList<PortalShortcut> bound = shortcutList(results.value(QStringLiteral("shortcuts")));
    for (Shortcut& shortcut : m_shortcuts) {
        shortcut.binding = {ShortcutBinding::State::refused, std::nullopt, {}};
        for (const PortalShortcut& entry : std::as_const(bound))
            if (entry.id == shortcut.name) {
                const QString keys = entry.properties.value(QStringLiteral("trigger_description")).toString();
                shortcut.binding = {ShortcutBinding::State::bound, std::nullopt, keys};
            }
    }
    bindingChanged();
}

void PortalGlobalShortcut::shortcutsChanged(const QDBusMessage& message) {
    // ShortcutsChanged(o session_handle, a(sa{sv}) shortcuts): the session's shortcuts as now bound.
    const QList<QVariant> arguments = message.arguments();
    if (m_session.isEmpty() || arguments.size() != 2 || arguments.at(0).value<QDBusObjectPath>().path() != m_session)
        return;
    const QList<PortalShortcut> changed = shortcutList(arguments.at(1));
    bool any = false;
    for (Shortcut& shortcut : m_shortcuts)
        for (const PortalShortcut& entry : changed)
            if (entry.id == shortcut.name) {
                const QString keys = entry.properties.value(QStringLiteral("trigger_description")).toString();
                shortcut.binding = {ShortcutBinding::State::bound, std::nullopt, keys};
                any = true;
            }
    if (any)
        bindingChanged();
}

void PortalGlobalShortcut::refuseAll() {
    m_step = Step::failed;
    for (Shortcut& shortcut : m_shortcuts)
        shortcut.binding = {ShortcutBinding::State::refused, std::nullopt, {}};
    bindingChanged();
}

void PortalGlobalShortcut::ungrab(Id id) {
    m_shortcuts.remove(id);
}

std::optional<ShortcutBinding> PortalGlobalShortcut::binding(Id id) const {
    const auto it = m_shortcuts.constFind(id);
    if (it == m_shortcuts.cend())
        return std::nullopt;
    return it->binding;
}

void PortalGlobalShortcut::activated(const QDBusObjectPath& session, const QString& shortcut, qulonglong timestamp,
                                     const QVariantMap& options) {
    Q_UNUSED(timestamp);
    Q_UNUSED(options);
    if (session.path() != m_session)
        return;
    for (const Shortcut& s : std::as_const(m_shortcuts))
        if (s.name == shortcut && s.pressed) {
            s.pressed();
            return;
        }
}

} // namespace lumenvane
