#include "platform/dbus/ServiceTracker.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QPointer>
#include <QTimer>

namespace lumenvane {

ServiceTracker::ServiceTracker(const QDBusConnection& bus, const QString& service, QObject* parent)
    : QObject(parent), m_bus(bus), m_service(service) {
    if (!m_bus.isConnected())
        return;
    // Subscribed before anything is asked: every change after the first answer is heard.
    m_watcher = new QDBusServiceWatcher(m_service, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& owner) {
                if (owner == m_owner)
                    return;
                const QString previous = m_owner;
                m_owner = owner;
                emit ownerChanged(owner, previous);
            });
    // A service that already runs is known before its first message: its signals are told from a
    // stranger's from the start. A bus that does not answer leaves the owner to the calls that follow.
    lookUp({}, [](const QString&) {});
}

ServiceTracker::~ServiceTracker() = default;

void ServiceTracker::lookUp(std::function<void(const QString&)> done, std::function<void(const QString&)> failed) {
    QDBusConnectionInterface* daemon = m_bus.isConnected() ? m_bus.interface() : nullptr;
    if (!daemon) {
        // Answered from the event loop all the same, so that callers see one order of events.
        QTimer::singleShot(0, this, [done = std::move(done)] {
            if (done)
                done(QString());
        });
        return;
    }
    auto* watcher = new QDBusPendingCallWatcher(daemon->asyncCall(QStringLiteral("GetNameOwner"), m_service), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, done = std::move(done), failed = std::move(failed)](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                const QDBusPendingReply<QString> reply = *w;
                if (failed && reply.isError() &&
                    reply.error().name() != QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")) {
                    failed(reply.error().message());
                    return;
                }
                // An error is the bus's "no one owns it". The answer is newer than any change heard before.
                m_owner = reply.isError() ? QString() : reply.value();
                if (done)
                    done(m_owner);
            });
}

void ServiceTracker::heardFrom(const QDBusMessage& reply, std::function<void(const QString&)> known) {
    if (reply.type() != QDBusMessage::ReplyMessage && reply.type() != QDBusMessage::ErrorMessage)
        return;
    if (!m_owner.isEmpty()) {
        if (known)
            known(m_owner);
        return;
    }
    // A service started by the call took its name before it answered, so the bus names it now; a later
    // owner is heard of from the bus, after the old one's last answers.
    lookUp(std::move(known));
}

bool ServiceTracker::isFrom(const QDBusMessage& message) const {
    return !m_owner.isEmpty() && message.service() == m_owner;
}

} // namespace lumenvane
