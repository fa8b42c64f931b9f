// Following a D-Bus service through starts, restarts and quits, on a private session bus with a stand-in
// service on a connection of its own.

#include "platform/dbus/ServiceTracker.h"
#include "common/Stranger.h"

#include <QDBusAbstractInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <optional>

using namespace lumenvane;

namespace {

const QString kService = QStringLiteral("org.example.Tracked");

// Owns the service's name on a connection of its own; each one made is a new owner, as after a restart.
class StandInService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.example.Tracked")
public:
    explicit StandInService(int generation)
        : m_name(QStringLiteral("stand-in-tracked-%1").arg(generation)),
          m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_name)) {
        m_bus.registerObject(QStringLiteral("/"), this, QDBusConnection::ExportAllSlots);
        m_ok = m_bus.registerService(kService);
    }
    ~StandInService() override {
        m_bus.unregisterService(kService);
        QDBusConnection::disconnectFromBus(m_name);
    }
    bool isValid() const { return m_ok; }
    QString uniqueName() const { return m_bus.baseService(); }
    QDBusConnection& bus() { return m_bus; }

public slots:
    QString Hello() { return QStringLiteral("hello"); }

private:
    QString m_name;
    QDBusConnection m_bus;
    bool m_ok = false;
};

// A proxy as the generated ones are made.
class HelloProxy : public QDBusAbstractInterface {
public:
    HelloProxy(const QString& service, const QString& path, const QDBusConnection& bus, QObject* parent = nullptr)
        : QDBusAbstractInterface(service, path, "org.example.Tracked", bus, parent) {}
};

// The reply to a call to where the tracker sends calls; the event loop runs meanwhile, since the stand-in
// answers from this process.
QDBusMessage callWellKnown(const ServiceTracker& tracker) {
    QDBusPendingCall call = QDBusConnection::sessionBus().asyncCall(
        QDBusMessage::createMethodCall(tracker.destination(), QStringLiteral("/"), kService, QStringLiteral("Hello")));
    (void)QTest::qWaitFor([&] { return call.isFinished(); }, 20000);
    return call.reply();
}

} // namespace

class TestServiceTracker : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "needs a session bus (run under dbus-run-session)");
    }

    void lookUpNamesTheOwner_data() {
        QTest::addColumn<bool>("running");
        QTest::newRow("a running service") << true;
        QTest::newRow("no one owns the name") << false;
    }
    void lookUpNamesTheOwner() {
        QFETCH(bool, running);
        std::optional<StandInService> service;
        if (running) {
            service.emplace(1);
            QVERIFY(service->isValid());
        }
        ServiceTracker tracker(QDBusConnection::sessionBus(), kService);
        QCOMPARE(tracker.destination(), kService);
        std::optional<QString> found;
        tracker.lookUp([&](const QString& owner) { found = owner; });
        QVERIFY(!found); // never inside the call
        QTRY_VERIFY(found);
        QCOMPARE(*found, running ? service->uniqueName() : QString());
        QCOMPARE(tracker.owner(), *found);
        QCOMPARE(tracker.destination(), running ? service->uniqueName() : kService);
        const auto proxy = tracker.proxy<HelloProxy>(QStringLiteral("/"), 1000);
        QCOMPARE(bool(proxy), running);
        if (proxy) {
            QCOMPARE(proxy->service(), service->uniqueName());
            QCOMPARE(proxy->timeout(), 1000);
        }
    }

    // A restart is a new owner: it is followed, its messages are the service's, the old owner's and a
    // stranger's are not.
    void followsRestartsAndTellsTheServiceFromStrangers() {
        auto first = std::make_unique<StandInService>(1);
        QVERIFY(first->isValid());
        const QString firstName = first->uniqueName();
        ServiceTracker tracker(QDBusConnection::sessionBus(), kService);
        QSignalSpy changed(&tracker, &ServiceTracker::ownerChanged);
        bool looked = false;
        tracker.lookUp([&](const QString&) { looked = true; });
        QTRY_VERIFY(looked);
        QCOMPARE(tracker.owner(), firstName);
        QVERIFY(changed.isEmpty()); // the caller of lookUp was told

        first.reset();
        QTRY_COMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(0).toString(), QString());
        QCOMPARE(changed.at(0).at(1).toString(), firstName);
        QVERIFY(tracker.owner().isEmpty());
        QVERIFY(!tracker.proxy<HelloProxy>(QStringLiteral("/"), 1000));

        StandInService second(2);
        QVERIFY(second.isValid());
        QTRY_COMPARE(changed.size(), 2);
        QCOMPARE(changed.at(1).at(0).toString(), second.uniqueName());
        QCOMPARE(tracker.owner(), second.uniqueName());

        // What the service sends is its own; the same signal from another connection is not.
        const QDBusMessage signal =
            QDBusMessage::createSignal(QStringLiteral("/"), kService, QStringLiteral("Changed"));
        QVERIFY(QDBusConnection::sessionBus().connect(QString(), QStringLiteral("/"), kService,
                                                      QStringLiteral("Changed"), this, SLOT(record(QDBusMessage))));
        QVERIFY(sendAsStranger({signal}));
        second.bus().send(signal);
        QTRY_COMPARE(m_heard.size(), 2);
        QVERIFY(!tracker.isFrom(m_heard.at(0)));
        QVERIFY(tracker.isFrom(m_heard.at(1)));
        QVERIFY(QDBusConnection::sessionBus().disconnect(QString(), QStringLiteral("/"), kService,
                                                         QStringLiteral("Changed"), this, SLOT(record(QDBusMessage))));
        m_heard.clear();
    }

    // The owner is named by the bus once a call to the well-known name was answered, also for a service
    // that ran before the tracker (no change of owner is heard then): the reply's own sender is not relied
    // on, since Qt 6.8 leaves it empty. The bus's own error for a name no one owns names no one.
    void aReplyLeadsToTheOwnerWhileNoneIsKnown_data() {
        QTest::addColumn<bool>("withoutSender");
        QTest::newRow("reply as delivered") << false;
        QTest::newRow("reply without its sender") << true;
    }
    void aReplyLeadsToTheOwnerWhileNoneIsKnown() {
        QFETCH(bool, withoutSender);
        {
            ServiceTracker tracker(QDBusConnection::sessionBus(), kService);
            std::optional<QString> named;
            tracker.heardFrom(callWellKnown(tracker), [&](const QString& owner) { named = owner; });
            QVERIFY(!named); // the bus is asked first
            QTRY_VERIFY(named);
            QCOMPARE(*named, QString());
            QVERIFY(tracker.owner().isEmpty());
        }

        ServiceTracker tracker(QDBusConnection::sessionBus(), kService);
        StandInService service(1); // as if started by the call
        QVERIFY(service.isValid());
        QDBusMessage reply = callWellKnown(tracker);
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        if (withoutSender) {
            // A reply made here carries no sender, as Qt 6.8 delivers the service's.
            reply = QDBusMessage::createMethodCall(kService, QStringLiteral("/"), kService, QStringLiteral("Hello"))
                        .createReply(reply.arguments());
            QVERIFY(reply.service().isEmpty());
        }
        std::optional<QString> named;
        tracker.heardFrom(reply, [&](const QString& owner) { named = owner; });
        QTRY_VERIFY(named);
        QCOMPARE(*named, service.uniqueName());
        QCOMPARE(tracker.owner(), service.uniqueName());
        QCOMPARE(tracker.destination(), service.uniqueName());

        // Known now: told at once, with no question to the bus.
        named.reset();
        tracker.heardFrom(reply, [&](const QString& owner) { named = owner; });
        QVERIFY(named);
        QCOMPARE(*named, service.uniqueName());
    }

    // A service that ran before the tracker is known without a call to it, so that the first signal it
    // sends (a notice's button, a changed colour scheme) is told from a stranger's.
    void aRunningServiceIsKnownFromTheStart() {
        StandInService service(1);
        QVERIFY(service.isValid());
        ServiceTracker tracker(QDBusConnection::sessionBus(), kService);
        QSignalSpy changed(&tracker, &ServiceTracker::ownerChanged);
        QTRY_COMPARE(tracker.owner(), service.uniqueName());
        QVERIFY(changed.isEmpty());

        const QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/"), kService, QStringLiteral("Changed"));
        QVERIFY(QDBusConnection::sessionBus().connect(QString(), QStringLiteral("/"), kService,
                                                      QStringLiteral("Changed"), this, SLOT(record(QDBusMessage))));
        service.bus().send(signal);
        QTRY_COMPARE(m_heard.size(), 1);
        QVERIFY(tracker.isFrom(m_heard.at(0)));
        QVERIFY(QDBusConnection::sessionBus().disconnect(QString(), QStringLiteral("/"), kService,
                                                         QStringLiteral("Changed"), this, SLOT(record(QDBusMessage))));
        m_heard.clear();
    }

    // Told of an owner only while the tracker lives: the answer of a tracker deleted meanwhile runs nothing.
    void noAnswerAfterTheTrackerIsGone() {
        StandInService service(1);
        QVERIFY(service.isValid());
        const QDBusMessage reply = callWellKnown(ServiceTracker(QDBusConnection::sessionBus(), kService));
        bool told = false;
        {
            ServiceTracker tracker(QDBusConnection::sessionBus(), kService);
            tracker.heardFrom(reply, [&](const QString&) { told = true; });
        }
        ServiceTracker witness(QDBusConnection::sessionBus(), kService);
        bool looked = false;
        witness.lookUp([&](const QString&) { looked = true; }); // answered after the first question
        QTRY_VERIFY(looked);
        QVERIFY(!told);
    }

public slots:
    void record(const QDBusMessage& message) { m_heard.append(message); }

private:
    QList<QDBusMessage> m_heard;
};

QTEST_GUILESS_MAIN(TestServiceTracker)
#include "TestServiceTracker.moc"
