#include "platform/DBusMenu.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QSignalSpy>
#include <QTest>

#include <memory>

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
        const QDBusMessage group = call("AboutToShowGroup", {QVariant::fromValue(QList<int>{0, 7})});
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

    // New rows: trays showing the menu hear that the layout changed.
    void newRowsAreAnnounced() {
        QSignalSpy spy(m_menu.get(), &DBusMenu::layoutUpdated);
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
