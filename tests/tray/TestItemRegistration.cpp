// How an item gets into the tray when the watcher is slow, fails, or is not there: with a watcher
// present the item asks again until it is taken, and never stands in with a second tray icon; only
// without any watcher does the XEmbed icon stand in. Runs on a private session bus.
#include "ui/tray/StatusItem.h"

#include "common/BusDelivery.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>

#include <memory>

using namespace lumenvane;

namespace {

// A watcher that fails its first `failures` registrations, each by `failure`, then takes the items.
class FlakyWatcher : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registered)
public:
    enum class Failure { error, late };

    FlakyWatcher(const QString& connection, int failures, Failure failure)
        : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connection)), m_failures(failures),
          m_failure(failure) {
        m_bus.registerObject("/StatusNotifierWatcher", this,
                             QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties |
                                 QDBusConnection::ExportAllSignals);
        m_ok = m_bus.registerService("org.kde.StatusNotifierWatcher");
    }
    ~FlakyWatcher() override {
        const QString name = m_bus.name();
        m_bus.unregisterService("org.kde.StatusNotifierWatcher");
        QDBusConnection::disconnectFromBus(name);
    }

    bool isValid() const { return m_ok; }
    QStringList registered() const { return m_registered; }
    QDBusConnection& bus() { return m_bus; }
    int calls = 0;
    int lateReplies = 0;

public slots:
    void RegisterStatusNotifierItem(const QString& service) {
        ++calls;
        if (calls <= m_failures) {
            if (m_failure == Failure::error) {
                sendErrorReply(QDBusError::Failed, "not now");
                return;
            }
            // Answered after the caller has given up.
            setDelayedReply(true);
            const QDBusMessage call = message();
            QTimer::singleShot(600, this, [this, call] {
                m_bus.send(call.createReply());
                ++lateReplies;
            });
            return;
        }
        // Keyed as watchers key them: a bus name with the item's usual path, an object path with the caller.
        const QString entry =
            service.startsWith('/') ? message().service() + service : service + QStringLiteral("/StatusNotifierItem");
        if (!m_registered.contains(entry))
            m_registered.append(entry);
    }

signals:
    void StatusNotifierItemUnregistered(const QString& service);

private:
    QDBusConnection m_bus;
    int m_failures;
    Failure m_failure;
    bool m_ok = false;
    QStringList m_registered;
};

} // namespace

class TestItemRegistration : public QObject {
    Q_OBJECT

    std::unique_ptr<StatusItem> makeItem(const QString& connection) {
        auto item =
            std::make_unique<StatusItem>(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connection), 1);
        item->notifierItem().setCallTimeout(200);
        item->notifierItem().setFirstRetryDelay(50);
        return item;
    }

private slots:
    void watcherThatFailsIsAskedAgain_data() {
        QTest::addColumn<int>("failures");
        QTest::addColumn<FlakyWatcher::Failure>("failure");
        QTest::newRow("takes it at once") << 0 << FlakyWatcher::Failure::error;
        QTest::newRow("answers an error twice") << 2 << FlakyWatcher::Failure::error;
        QTest::newRow("answers too late") << 1 << FlakyWatcher::Failure::late;
    }
    void watcherThatFailsIsAskedAgain() {
        QFETCH(int, failures);
        QFETCH(FlakyWatcher::Failure, failure);
        FlakyWatcher watcher(QString("watcher-%1").arg(QTest::currentDataTag()), failures, failure);
        QVERIFY(watcher.isValid());
        std::unique_ptr<StatusItem> item = makeItem(QString("item-%1").arg(QTest::currentDataTag()));
        bool fellBack = false;
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] { fellBack = fellBack || item->usesFallback(); });
        poll.start(10);
        item->publish();
        QTRY_VERIFY_WITH_TIMEOUT(item->notifierItem().listed(), 5000);
        QCOMPARE(watcher.calls, failures + 1);
        QCOMPARE(watcher.registered().size(), 1);
        // Never a second icon while the watcher was there, only slow or failing.
        QVERIFY(!fellBack);
        QVERIFY(!item->usesFallback());
        // Taken: nothing more is asked, also once the late answers have reached the item.
        QTRY_COMPARE_WITH_TIMEOUT(watcher.lateReplies, failure == FlakyWatcher::Failure::late ? failures : 0, 5000);
        QVERIFY(delivered(watcher.bus(), item->notifierItem().bus().baseService()));
        QVERIFY(delivered(item->notifierItem().bus(), watcher.bus().baseService()));
        QCOMPARE(watcher.calls, failures + 1);
    }

    void withoutAWatcherTheXEmbedIconStandsIn() {
        std::unique_ptr<StatusItem> item = makeItem("item-alone");
        item->publish();
        QTRY_VERIFY(item->usesFallback());
        QVERIFY(item->notifierItem().noWatcher());
        // A watcher that comes later takes the item over.
        FlakyWatcher watcher("watcher-late", 0, FlakyWatcher::Failure::error);
        QVERIFY(watcher.isValid());
        QTRY_VERIFY_WITH_TIMEOUT(item->notifierItem().listed(), 5000);
        QVERIFY(!item->usesFallback());
    }

    void aWatcherThatRestartsRightAwayIsHeard() {
        // The watcher changes hands while the item is still learning who owns the name.
        auto first = std::make_unique<FlakyWatcher>("watcher-first", 0, FlakyWatcher::Failure::error);
        QVERIFY(first->isValid());
        std::unique_ptr<StatusItem> item = makeItem("item-restart");
        item->publish();
        first.reset();
        FlakyWatcher second("watcher-second", 0, FlakyWatcher::Failure::error);
        QVERIFY(second.isValid());
        QTRY_VERIFY_WITH_TIMEOUT(second.registered().size() == 1, 5000);
        QTRY_VERIFY(item->notifierItem().listed());
        QVERIFY(!item->usesFallback());
    }

    // Items after the first open a connection of their own without waiting for it; what they were
    // asked to do meanwhile happens once it stands, and the connection closes with the item, also
    // when the item is gone before it stands.
    void anItemOnAConnectionOfItsOwn() {
        FlakyWatcher watcher("watcher-own", 0, FlakyWatcher::Failure::error);
        QVERIFY(watcher.isValid());
        const int connections = connectionCount();
        auto item = std::make_unique<StatusItem>(StatusNotifierItem::OwnConnection{}, 2);
        item->publish();
        QTRY_VERIFY_WITH_TIMEOUT(item->notifierItem().listed(), 5000);
        const QString own = item->notifierItem().bus().baseService();
        QVERIFY(!own.isEmpty());
        QVERIFY(own != QDBusConnection::sessionBus().baseService());
        // By its own bus name, held by its own connection.
        QCOMPARE(watcher.registered(), QStringList{item->notifierItem().serviceName() + "/StatusNotifierItem"});
        QCOMPARE(QDBusConnection::sessionBus().interface()->serviceOwner(item->notifierItem().serviceName()).value(),
                 own);
        QCOMPARE(connectionCount(), connections + 1);
        item.reset();
        QTRY_COMPARE(connectionCount(), connections);

        // Gone before its connection stood.
        item = std::make_unique<StatusItem>(StatusNotifierItem::OwnConnection{}, 3);
        item->publish();
        item.reset();
        QThreadPool::globalInstance()->waitForDone();
        QTRY_COMPARE(connectionCount(), connections);
        QCOMPARE(watcher.registered().size(), 1);
    }

private:
    // Connections on the test's bus, as the bus counts them.
    static int connectionCount() {
        const QStringList names = QDBusConnection::sessionBus().interface()->registeredServiceNames().value();
        return int(std::count_if(names.cbegin(), names.cend(), [](const QString& n) { return n.startsWith(':'); }));
    }
};

QTEST_MAIN(TestItemRegistration)
#include "TestItemRegistration.moc"
