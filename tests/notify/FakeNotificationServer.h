#pragma once

// A notification server of the test's own on the session bus, on a connection apart from the
// center's, sending its signals only to the connection that called Notify, as real servers do.
// A test including this header also includes "moc_FakeNotificationServer.cpp".

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QTest>

#include <memory>

class FakeNotificationServer : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
        uint id = 0;
        QString sender;
    };

    QList<Call> calls;
    QList<uint> closed;
    QStringList capabilities{QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("sound")};
    // Off: a notice the server does not know goes to whoever called last. On: that fails the test.
    bool unknownIdFails = false;

    bool start() {
        static int serial = 0;
        m_name = QStringLiteral("fake-notification-server-%1").arg(++serial);
        m_bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_name));
        return m_bus->isConnected() &&
               m_bus->registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                     QDBusConnection::ExportAllSlots) &&
               m_bus->registerService(QStringLiteral("org.freedesktop.Notifications"));
    }

    // The server process goes away: its connection closes and the bus drops the name. The close
    // happens on Qt's D-Bus thread, so a call made right after could still reach the old owner; wait
    // until the bus itself no longer lists it.
    void stop() {
        if (!m_bus)
            return;
        m_bus.reset();
        QDBusConnection::disconnectFromBus(m_name);
        QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
        const bool gone = QTest::qWaitFor(
            [bus] { return !bus || !bus->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")); }, 5000);
        if (!gone)
            QFAIL("the stopped notification server is still on the bus");
    }

    ~FakeNotificationServer() override { stop(); }

    void invokeAction(uint id, const QString& key) { send(id, QStringLiteral("ActionInvoked"), {id, key}); }
    void closeByServer(uint id, uint reason) { send(id, QStringLiteral("NotificationClosed"), {id, reason}); }

public slots:
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout) {
        const uint id = replacesId != 0 ? replacesId : ++m_lastId;
        calls.append(
            {appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout, id, message().service()});
        return id;
    }

    void CloseNotification(uint id) {
        closed.append(id);
        send(id, QStringLiteral("NotificationClosed"), {id, uint(3)});
    }

    QStringList GetCapabilities() { return capabilities; }

    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion) {
        vendor = QStringLiteral("Test");
        version = QStringLiteral("1.0");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("fake");
    }

private:
    void send(uint id, const QString& member, const QVariantList& arguments) {
        // A call that was already on its way when the server stopped gets no signal back.
        if (!m_bus)
            return;
        QString target;
        for (const Call& c : std::as_const(calls)) {
            if (c.id == id)
                target = c.sender;
        }
        if (target.isEmpty()) {
            QVERIFY2(!unknownIdFails, "no such notice");
            QVERIFY2(!calls.isEmpty(), "nobody to send to");
            target = calls.last().sender;
        }
        QDBusMessage signal =
            QDBusMessage::createTargetedSignal(target, QStringLiteral("/org/freedesktop/Notifications"),
                                               QStringLiteral("org.freedesktop.Notifications"), member);
        signal.setArguments(arguments);
        QVERIFY(m_bus->send(signal));
    }

    QString m_name;
    std::unique_ptr<QDBusConnection> m_bus;
    uint m_lastId = 0;
};
