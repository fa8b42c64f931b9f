#include "platform/DBusMenu.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <memory>
#include <optional>

using namespace lumenvane;

// The menu on a private session bus, asked as a tray asks, from a connection of the test's own.
class TestDBusMenu : public QObject {
    Q_OBJECT

    std::unique_ptr<DBusMenu> m_menu;
    QDBusConnection m_tray = QDBusConnection(QString());
    QStringList m_ran;

    QDBusMessage call(const QString& method, const QVariantList& arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(QDBusConnection::sessionBus().baseService(), "/MenuBar",
                                                              "com.canonical.dbusmenu", method);
        message.setArguments(arguments);
        QDBusPendingCall pending = m_tray.asyncCall(message, 5000);
        (void)QTest::qWaitFor([&] { return pending.isFinished(); }, 6000);
        return pending.reply();
    }

    static DBusMenuLayout node(const QVariant& v) { return qdbus_cast<DBusMenuLayout>(v.value<QDBusArgument>()); }

private slots:
    void initTestCase() {
        m_tray = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "tray");
        QVERIFY(m_tray.isConnected());
    }

    void init() {
        m_ran.clear();
        m_menu = std::make_unique<DBusMenu>();
        m_menu->setRows({{"Refresh now", [this] { m_ran.append("refresh"); }},
                         {"Save_as", [this] { m_ran.append("save"); }},
                         {"Quit", [this] { m_ran.append("quit"); }}});
        QVERIFY(
            QDBusConnection::sessionBus().registerObject("/MenuBar", m_menu.get(), QDBusConnection::ExportAdaptors));
    }
    void cleanup() {
        if (m_menu)
            QDBusConnection::sessionBus().unregisterObject("/MenuBar");
        m_menu.reset();
    }

    // The depth asked for: the node alone, one level, all levels; the property names filter.
    void layout_data() {
        QTest::addColumn<int>("parent");
        QTest::addColumn<int>("depth");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<int>("children");
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("whole menu") << 0 << -1 << QStringList() << 3 << QStringList{"children-display"};
        QTest::newRow("root alone") << 0 << 0 << QStringList() << 0 << QStringList{"children-display"};
        QTest::newRow("one level, labels only") << 0 << 1 << QStringList{"label"} << 3 << QStringList();
        QTest::newRow("a row") << 2 << -1 << QStringList() << 0 << QStringList{"enabled", "label", "visible"};
        QTest::newRow("a row, its type (the default, not sent)")
            << 2 << -1 << QStringList{"type"} << 0 << QStringList();
    }
    void layout() {
        QFETCH(int, parent);
        QFETCH(int, depth);
        QFETCH(QStringList, names);
        QFETCH(int, children);
        QFETCH(QStringList, keys);
        const QDBusMessage reply = call("GetLayout", {parent, depth, names});
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
        QCOMPARE(reply.arguments().at(0).toUInt(), m_menu->revision());
        const DBusMenuLayout root = node(reply.arguments().at(1));
        QCOMPARE(root.id, parent);
        QCOMPARE(root.properties.keys(), keys);
        QCOMPARE(root.children.size(), children);
        for (int i = 0; i < root.children.size(); ++i) {
            const DBusMenuLayout row = node(root.children.at(i).variant());
            QCOMPARE(row.id, i + 1);
            QVERIFY(row.children.isEmpty());
        }
        if (children == 3) {
            // A real underscore is doubled: a single one would mark a mnemonic.
            QCOMPARE(node(root.children.at(1).variant()).properties.value("label").toString(),
                     QStringLiteral("Save__as"));
        }
    }

    void groupProperties() {
        QDBusMessage reply =
            call("GetGroupProperties", {QVariant::fromValue(QList<int>{3, 1, 9}), QStringList{"label"}});
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        const auto items = qdbus_cast<DBusMenuItems>(reply.arguments().at(0).value<QDBusArgument>());
        QCOMPARE(items.size(), 2); // the unknown id is left out
        QCOMPARE(items.at(0).id, 3);
        QCOMPARE(items.at(0).properties, (QVariantMap{{"label", "Quit"}}));
        QCOMPARE(items.at(1).properties, (QVariantMap{{"label", "Refresh now"}}));

        reply = call("GetGroupProperties", {QVariant::fromValue(QList<int>{}), QStringList{}});
        QCOMPARE(qdbus_cast<DBusMenuItems>(reply.arguments().at(0).value<QDBusArgument>()).size(), 4);
    }

    // Unknown ids are errors for the calls about one item.
    void unknownIds() {
        QCOMPARE(call("GetLayout", {7, -1, QStringList()}).type(), QDBusMessage::ErrorMessage);
        QCOMPARE(call("AboutToShow", {7}).type(), QDBusMessage::ErrorMessage);
        QCOMPARE(call("Event", {-1, "clicked", QVariant::fromValue(QDBusVariant(0)), 0u}).type(),
                 QDBusMessage::ErrorMessage);
        const QDBusMessage group = call("AboutToShowGroup", {QVariant::fromValue(QList<int>{0, 7, 7, 0, 7})});
        QCOMPARE(group.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(qdbus_cast<QList<int>>(group.arguments().at(1).value<QDBusArgument>()), QList<int>{7});
        QVERIFY(m_ran.isEmpty());
    }

    void events() {
        QCOMPARE(call("AboutToShow", {0}).arguments().value(0).toBool(), false);
        QCOMPARE(call("Event", {0, "opened", QVariant::fromValue(QDBusVariant(0)), 0u}).type(),
                 QDBusMessage::ReplyMessage);
        QCOMPARE(call("Event", {1, "hovered", QVariant::fromValue(QDBusVariant(0)), 0u}).type(),
                 QDBusMessage::ReplyMessage);
        QCOMPARE(call("Event", {3, "clicked", QVariant::fromValue(QDBusVariant(0)), 0u}).type(),
                 QDBusMessage::ReplyMessage);
        QTRY_COMPARE(m_ran, QStringList{"quit"});

        m_ran.clear();
        DBusMenuEvents batch{{2, "clicked", QDBusVariant(0), 0}, {8, "clicked", QDBusVariant(0), 0}};
        const QDBusMessage reply = call("EventGroup", {QVariant::fromValue(batch)});
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(qdbus_cast<QList<int>>(reply.arguments().at(0).value<QDBusArgument>()), QList<int>{8});
        QTRY_COMPARE(m_ran, QStringList{"save"});
        QTest::qWait(20);
        QCOMPARE(m_ran, QStringList{"save"});
    }

    void menuProperties() {
        QDBusMessage get = QDBusMessage::createMethodCall(QDBusConnection::sessionBus().baseService(), "/MenuBar",
                                                          "org.freedesktop.DBus.Properties", "GetAll");
        get << QStringLiteral("com.canonical.dbusmenu");
        QDBusPendingCall pending = m_tray.asyncCall(get, 5000);
        QVERIFY(QTest::qWaitFor([&] { return pending.isFinished(); }, 6000));
        const QVariantMap all = qdbus_cast<QVariantMap>(pending.reply().arguments().at(0).value<QDBusArgument>());
        QCOMPARE(all.value("Version").toUInt(), 3u);
        QCOMPARE(all.value("TextDirection").toString(), QStringLiteral("ltr"));
        QCOMPARE(all.value("Status").toString(), QStringLiteral("normal"));
    }

    // A row clicked on a layout that has since been replaced is dropped: the same id now means another row.
    void clickOnAnOlderLayoutIsDropped() {
        m_menu->event(3, "clicked");
        m_menu->setRows({{"Refresh now", [this] { m_ran.append("refresh"); }},
                         {"Save_as", [this] { m_ran.append("save"); }},
                         {"Delete everything", [this] { m_ran.append("delete"); }}});
        QTest::qWait(0);
        QCoreApplication::processEvents();
        QVERIFY(m_ran.isEmpty());

        m_menu->event(3, "clicked");
        QTRY_COMPARE(m_ran, QStringList{"delete"});
    }

    // Whoever hears of the click may drop the menu, or rebuild its rows; the row's action then no longer runs.
    void clickHeardByWhoDropsOrRebuildsTheMenu_data() {
        QTest::addColumn<bool>("drop");
        QTest::newRow("menu dropped") << true;
        QTest::newRow("rows rebuilt") << false;
    }
    void clickHeardByWhoDropsOrRebuildsTheMenu() {
        QFETCH(bool, drop);
        QStringList heard;
        connect(m_menu.get(), &DBusMenu::triggered, this, [&](int row) {
            heard.append(QString::number(row));
            if (drop) {
                QDBusConnection::sessionBus().unregisterObject("/MenuBar");
                m_menu.reset();
            } else {
                m_menu->setRows({{"Quit", [this] { m_ran.append("other quit"); }}});
            }
        });
        m_menu->event(1, "clicked");
        QTRY_COMPARE(heard, QStringList{"0"});
        QCoreApplication::processEvents();
        QVERIFY(m_ran.isEmpty());
    }

    // Calls a tray would never send, with inputs that used to cost seconds on the UI thread, from a client
    // process of their own: the work done is bounded by the menu, and a property read is answered at once all
    // along. The reads are sent one after the other until the flood is answered.
    void floodsLeaveTheMenuResponsive_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("answer");
        QTest::newRow("GetGroupProperties, 100,000 ids x 1,001 names") << "GetGroupProperties"
                                                                       << "0: 1:label 2:label 3:label";
        QTest::newRow("EventGroup, 100,000 clicks") << "EventGroup"
                                                    << "";
        // As many unknown ids named as EventGroup reads events, not one per id sent.
        QTest::newRow("AboutToShowGroup, 100,000 unknown ids") << "AboutToShowGroup"
                                                               << "1000";
    }
    void floodsLeaveTheMenuResponsive() {
        QFETCH(QString, method);
        QFETCH(QString, answer);
        QDBusMessage read = QDBusMessage::createMethodCall(QDBusConnection::sessionBus().baseService(), "/MenuBar",
                                                           "org.freedesktop.DBus.Properties", "Get");
        read << QStringLiteral("com.canonical.dbusmenu") << QStringLiteral("Version");

        QProcess flood;
        flood.start(QStringLiteral(LUMENVANE_MENU_FLOOD), {QDBusConnection::sessionBus().baseService(), method});
        QVERIFY(flood.waitForStarted());
        // The UI thread runs the menu: each turn of its loop is timed, the longest being the longest a tray's call
        // could wait on it. The property reads are a tray's own view, which also includes the bus's time.
        qint64 longestTurn = 0;
        qint64 longestRead = 0;
        std::optional<QDBusPendingCall> answered;
        QElapsedTimer sinceRead;
        while (flood.state() != QProcess::NotRunning) {
            if (!answered || answered->isFinished()) {
                if (answered) {
                    QVERIFY2(answered->reply().type() == QDBusMessage::ReplyMessage,
                             qPrintable(answered->reply().errorMessage()));
                    longestRead = std::max(longestRead, sinceRead.elapsed());
                }
                answered = m_tray.asyncCall(read, 20000);
                sinceRead.start();
            }
            QElapsedTimer turn;
            turn.start();
            QCoreApplication::processEvents();
            longestTurn = std::max(longestTurn, turn.elapsed());
        }
        QCOMPARE(flood.exitStatus(), QProcess::NormalExit);
        QVERIFY2(flood.exitCode() == 0, flood.readAllStandardError().constData());
        QCOMPARE(QString::fromUtf8(flood.readAllStandardOutput()).trimmed(), answer);
        qDebug("longest turn of the UI thread %lld ms, longest property read %lld ms", longestTurn, longestRead);
        QVERIFY2(longestTurn < 100, qPrintable(QStringLiteral("the UI thread was busy for %1 ms").arg(longestTurn)));
        if (method == "EventGroup") {
            // One action per row, however many clicks the call carried.
            QTRY_COMPARE(m_ran.size(), 3);
            QTest::qWait(20);
            m_ran.sort();
            QCOMPARE(m_ran, (QStringList{"quit", "refresh", "save"}));
        }
    }

    // New rows: trays showing the menu hear that the layout changed.
    void newRowsAreAnnounced() {
        QSignalSpy spy(m_menu.get(), &DBusMenu::LayoutUpdated);
        const uint before = m_menu->revision();
        m_menu->setRows({{"Quit", {}}});
        QCOMPARE(spy.size(), 1);
        QVERIFY(m_menu->revision() > before);
        const QDBusMessage reply = call("GetLayout", {0, -1, QStringList()});
        QCOMPARE(node(reply.arguments().at(1)).children.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestDBusMenu)
#include "TestDBusMenu.moc"
