/*
 * Answers a tray's D-Bus reads and calls for one status item from a set of values kept under a
 * mutex, which another thread may replace meanwhile. Getters copy one field and count the answer,
 * while the tray's calls pass through tell to the receiver's thread. Icon and tooltip reads first
 * check how many bytes wait to leave the connection; past a limit they come back empty until a
 * timer finds the queue drained and announces both as changed.
 */
#include "platform/StatusNotifierItemFace.h"

#include "statusnotifieritemadaptor.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QMutexLocker>
#include <QTimer>

#include <dbus/dbus.h>

#include <utility>

namespace lumenvane {

// The order of the fields is the layout on the wire, so the reading operator must take them in the
// same order.
QDBusArgument& operator<<(QDBusArgument& argument, const SniPixmap& pixmap) {
    argument.beginStructure();
    argument << pixmap.width << pixmap.height << pixmap.argb;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, SniPixmap& pixmap) {
    argument.beginStructure();
    argument >> pixmap.width >> pixmap.height >> pixmap.argb;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const SniToolTip& tip) {
    argument.beginStructure();
    argument << tip.iconName << tip.pixmaps << tip.title << tip.description;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, SniToolTip& tip) {
    argument.beginStructure();
    argument >> tip.iconName >> tip.pixmaps >> tip.title >> tip.description;
    argument.endStructure();
    return argument;
}

void registerSniTypes() {
    static const bool done = [] {
        qDBusRegisterMetaType<SniPixmap>();
        qDBusRegisterMetaType<SniPixmaps>();
        qDBusRegisterMetaType<SniToolTip>();
        qRegisterMetaType<StatusNotifierItemFace::Call>();
        return true;
    }();
    (void)done;
}

StatusNotifierItemFace::StatusNotifierItemFace(Values values, QObject* receiver, OnCall onCall)
    : m_values(std::move(values)), m_onCall(std::move(onCall)), m_calls(receiver) {
    registerSniTypes();
    // Made as a child of the face: QtDBus looks for adaptors among an object's children, and the
    // face deletes it.
    new StatusNotifierItemAdaptor(this);
}

void StatusNotifierItemFace::setValues(Values values) {
    const QMutexLocker locker(&m_lock);
    // The whole set changes under one lock, but a tray reading two properties may still get them
    // from different sets.
    m_values = std::move(values);
}

QString StatusNotifierItemFace::id() const {
    return read(&Values::id);
}

QString StatusNotifierItemFace::title() const {
    return read(&Values::title);
}

SniPixmaps StatusNotifierItemFace::iconPixmap() const {
    return backlogged() ? served(SniPixmaps()) : read(&Values::icon);
}

SniToolTip StatusNotifierItemFace::toolTip() const {
    return backlogged() ? served(SniToolTip()) : read(&Values::toolTip);
}

void StatusNotifierItemFace::serveOn(const QDBusConnection& bus) {
    const QMutexLocker locker(&m_lock);
    m_bus = bus;
}

long StatusNotifierItemFace::backlog() const {
    // QDBusConnection has no default constructor, hence the placeholder; copying under the lock
    // lets it go before libdbus is asked.
    QDBusConnection bus(QString{});
    {
        const QMutexLocker locker(&m_lock);
        bus = m_bus;
    }
    auto* connection = static_cast<DBusConnection*>(bus.internalPointer());
    return connection ? dbus_connection_get_outgoing_size(connection) : 0;
}

bool StatusNotifierItemFace::backlogged() const {
    if (m_shedding)
        return true;
    // 2097151 waiting bytes still get the picture; 2097152 start the shedding.
    if (backlog() < kMaxBacklogBytes)
        return false;
    // Set along with the timer, so later reads return above and start no second one.
    m_shedding = true;
    QTimer::singleShot(kBacklogCheckMs, const_cast<StatusNotifierItemFace*>(this),
                       &StatusNotifierItemFace::checkBacklog);
    return true;
}

void StatusNotifierItemFace::checkBacklog() {
    // Waits for an empty queue, not just one under the limit: falling from 3 MiB to 1 MiB only
    // rearms the timer.
    if (backlog() > 0) {
        QTimer::singleShot(kBacklogCheckMs, this, &StatusNotifierItemFace::checkBacklog);
        return;
    }
    // Cleared before the signals, so that the reads they prompt get the pictures again.
    m_shedding = false;
    QDBusConnection bus(QString{});
    {
        const QMutexLocker locker(&m_lock);
        bus = m_bus;
    }
    announce(bus, QStringLiteral("NewIcon"));
    announce(bus, QStringLiteral("NewToolTip"));
}

void StatusNotifierItemFace::announce(const QDBusConnection& bus, const QString& member,
                                      const QVariantList& arguments) {
    QDBusMessage signal =
        QDBusMessage::createSignal(QString::fromLatin1(kPath), QString::fromLatin1(kInterface), member);
    signal.setArguments(arguments);
    bus.send(signal);
}

QString StatusNotifierItemFace::label() const {
    return read(&Values::label);
}

QString StatusNotifierItemFace::labelGuide() const {
    return read(&Values::labelGuide);
}

QString StatusNotifierItemFace::accessibleDescription() const {
    return read(&Values::accessibleDescription);
}

QDBusObjectPath StatusNotifierItemFace::menuPath() const {
    return QDBusObjectPath(read(&Values::menuPath));
}

void StatusNotifierItemFace::ProvideXdgActivationToken(const QString& token) {
    {
        // Stored before the call is told, and even when that call is dropped: after tokens A and B
        // in quick succession the receiver may hear once, and token() gives B.
        const QMutexLocker locker(&m_lock);
        m_token = token;
    }
    tell(Call::activationToken, {});
}

QString StatusNotifierItemFace::token() const {
    const QMutexLocker locker(&m_lock);
    return m_token;
}

void StatusNotifierItemFace::tell(Call call, QPoint at) {
    // Counts the call as answered even if the hand-off drops it.
    served(0);
    // Without the face: the receiver may drop it while acting.
    m_calls.tell(call, [onCall = m_onCall, call, at] { onCall(call, at); });
}

} // namespace lumenvane
