#include "platform/SingleInstance.h"

#include "platform/dbus/HandOff.h"
#include "platform/dbus/ServedObject.h"

#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusReply>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

namespace lumenvane {

namespace {

const QString kInterface = QStringLiteral("org.freedesktop.Application");

} // namespace

// The exported object, served from the connection's own thread (see dbus/ServedObject.h). Requests arrive
// from other processes of the same user on the session bus; none carries anything but the action's name,
// which is checked against the accepted ones. Each request reaches the receiver once while it waits there:
// a flood of them is answered, and acted on once.
class ApplicationInterface : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    // Activation (`action` empty) or an accepted action, told on the receiver's thread.
    using OnRequest = std::function<void(const QString& action)>;

    // The interface goes after `receiver`.
    ApplicationInterface(QStringList actions, QObject* receiver, OnRequest onRequest)
        : m_actions(std::move(actions)), m_onRequest(std::move(onRequest)), m_requests(receiver) {}

public slots:
    Q_SCRIPTABLE void Activate(const QVariantMap& platformData) {
        Q_UNUSED(platformData);
        tell({});
    }
    // There are no documents to open: opening activates.
    Q_SCRIPTABLE void Open(const QStringList& uris, const QVariantMap& platformData) {
        Q_UNUSED(uris);
        Q_UNUSED(platformData);
        tell({});
    }
    Q_SCRIPTABLE void ActivateAction(const QString& name, const QVariantList& parameter,
                                     const QVariantMap& platformData) {
        Q_UNUSED(parameter);
        Q_UNUSED(platformData);
        if (!m_actions.contains(name)) {
            sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("There is no action named “%1”.").arg(name));
            return;
        }
        tell(name);
    }

private:
    void tell(const QString& action) {
        m_requests.tell(action, [onRequest = m_onRequest, action] { onRequest(action); });
    }

    const QStringList m_actions;
    const OnRequest m_onRequest;
    HandOff<QString> m_requests;
};

SingleInstance::SingleInstance(QDBusConnection bus, QString serviceName, QStringList actions, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_service(std::move(serviceName)), m_path(objectPathOf(m_service)),
      m_actions(std::move(actions)) {}

SingleInstance::~SingleInstance() {
    if (m_primary)
        m_bus.unregisterService(m_service);
    if (m_registeredObject)
        m_bus.unregisterObject(m_path);
    disposeServed(m_interface);
}

QString SingleInstance::objectPathOf(const QString& serviceName) {
    QString path = u'/' + serviceName;
    path.replace(u'.', u'/');
    path.replace(u'-', u'_');
    return path;
}

SingleInstance::Role SingleInstance::claim(const QString& action, int timeoutMs) {
    if (!m_bus.isConnected() || !m_bus.interface())
        return Role::noBus;
    if (!m_interface) {
        m_interface = new ApplicationInterface(m_actions, this, [this](const QString& requested) {
            if (requested.isEmpty())
                emit activateRequested();
            else
                emit actionRequested(requested);
        });
        serveFromBusThread(m_interface, m_bus);
        // The object answers before the name is visible, so no caller ever finds the name without it.
        m_registeredObject =
            m_bus.registerObject(m_path, kInterface, m_interface, QDBusConnection::ExportScriptableSlots);
        if (!m_registeredObject) {
            m_error = QStringLiteral("Cannot serve %1 on the session bus: %2").arg(m_path, m_bus.lastError().message());
            return Role::failed;
        }
    }
    // Twice: the owner may quit between our failed claim and our call, leaving the name free.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (owns()) {
            m_primary = true;
            return Role::primary;
        }
        if (!m_error.isEmpty())
            return Role::failed;
        bool ownerGone = false;
        if (handOver(action, timeoutMs, &ownerGone)) {
            m_bus.unregisterObject(m_path);
            m_registeredObject = false;
            return Role::handedOver;
        }
        if (!ownerGone)
            return Role::failed;
    }
    return Role::failed;
}

bool SingleInstance::owns() {
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = m_bus.interface()->registerService(
        m_service, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid()) {
        m_error = QStringLiteral("Cannot register %1 on the session bus: %2").arg(m_service, reply.error().message());
        return false;
    }
    m_error.clear();
    return reply.value() == QDBusConnectionInterface::ServiceRegistered;
}

bool SingleInstance::handOver(const QString& action, int timeoutMs, bool* ownerGone) {
    QDBusMessage call = QDBusMessage::createMethodCall(m_service, m_path, kInterface,
                                                       action.isEmpty() ? QStringLiteral("Activate")
                                                                        : QStringLiteral("ActivateAction"));
    if (action.isEmpty())
        call << QVariantMap();
    else
        call << action << QVariantList() << QVariantMap();
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, timeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    *ownerGone = reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown") ||
                 reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner");
    m_error = QStringLiteral("The running instance did not answer: %1").arg(reply.errorMessage());
    return false;
}

} // namespace lumenvane

#include "SingleInstance.moc"
