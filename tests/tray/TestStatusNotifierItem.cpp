#include "platform/StatusNotifierItem.h"
#include "platform/dbus/ServedObject.h"

#include "common/BusDelivery.h"
#include "common/Stranger.h"
#include "tray/StandInWatcher.h"
#include "tray/TrayModel.h"
#include "ui/menu/MenuPanel.h"
#include "ui/tray/StatusItem.h"
#include "ui/tray/StatusItemController.h"

#include <QCursor>
#include <QDBusConnection>
#include <QDebug>
#include <QDBusConnectionInterface>
#include <QDBusArgument>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QCryptographicHash>
#include <QDBusReply>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QMenu>
#include <QSemaphore>
#include <QSystemTrayIcon>
#include <QThread>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <QtEndian>

#include <dbus/dbus.h>

#include <algorithm>
#include <atomic>

#include <map>
#include <memory>

using namespace lumenvane;
using traytest::Model;
using traytest::StandInWatcher;

namespace {

// Counts the change signals the item sends on the bus.
class SignalRecorder : public QObject {
    Q_OBJECT
public:
    int icons = 0;
    int toolTips = 0;
    int titles = 0;
    QStringList labels;

public slots:
    void newIcon() { ++icons; }
    void newToolTip() { ++toolTips; }
    void newTitle() { ++titles; }
    void newLabel(const QString& label, const QString&) { labels.append(label); }
};

// A tray host as GNOME's extension and MATE's notification area are: it reads an item's properties
// when it first hears of it (by connection and object path), and after that only what a change
// signal names; a signal that carries a value gives that value, unread. An item registering again
// under a known connection and path is the item it knows.
class CachingHost : public QObject {
    Q_OBJECT
public:
    explicit CachingHost(const QDBusConnection& bus) : m_bus(bus) {}

    // The properties as the host holds them, by entry, flattened so that they compare.
    QMap<QString, QVariantMap> cache;

    void add(const QString& entry) {
        const auto [service, path] = split(entry);
        // Signals come from the connection that holds the name; a name held by another connection than
        // before is another item.
        const QString owner = m_bus.interface()->serviceOwner(service).value() + path;
        if (m_entries.contains(owner))
            return;
        const bool known = cache.contains(entry);
        cache.insert(entry, {});
        m_entries.removeIf([&](const auto& e) { return e.value() == entry; });
        m_entries.insert(owner, entry);
        if (!known)
            for (const char* name : {"NewIcon", "NewToolTip", "NewTitle", "NewStatus", "XAyatanaNewLabel"})
                m_bus.connect(service, path, "org.kde.StatusNotifierItem", name, this, SLOT(changed(QDBusMessage)));
        QDBusMessage call = QDBusMessage::createMethodCall(service, path, "org.freedesktop.DBus.Properties", "GetAll");
        call << QStringLiteral("org.kde.StatusNotifierItem");
        auto* pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 5000), this);
        connect(pending, &QDBusPendingCallWatcher::finished, this, [this, entry](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            const QDBusPendingReply<QVariantMap> reply = *w;
            if (!reply.isError())
                for (const auto& [name, value] : reply.value().asKeyValueRange())
                    if (kShown.contains(name))
                        cache[entry][name] = flat(name, value);
        });
    }

    // What a host draws or reads of an item; pixmaps and tooltips as text, so that values compare.
    static inline const QStringList kShown = {
        "Title", "Status", "ToolTip", "IconPixmap", "IconAccessibleDesc", "XAyatanaLabel", "XAyatanaLabelGuide"};
    static QVariant flat(const QString& name, const QVariant& value) {
        if (name == "IconPixmap") {
            SniPixmaps icons;
            value.value<QDBusArgument>() >> icons;
            QByteArray all;
            for (const SniPixmap& icon : icons)
                all += QByteArray::number(icon.width) + 'x' + QByteArray::number(icon.height) + icon.argb;
            return QCryptographicHash::hash(all, QCryptographicHash::Sha1).toHex();
        }
        if (name == "ToolTip") {
            SniToolTip tip;
            value.value<QDBusArgument>() >> tip;
            return QString(tip.title + '|' + tip.description);
        }
        return value.toString();
    }

private slots:
    void changed(const QDBusMessage& signal) {
        const QString entry = m_entries.value(signal.service() + signal.path());
        const QString member = signal.member();
        if (member == "XAyatanaNewLabel" && signal.arguments().size() == 2) {
            cache[entry]["XAyatanaLabel"] = signal.arguments().at(0).toString();
            cache[entry]["XAyatanaLabelGuide"] = signal.arguments().at(1).toString();
        } else if (member == "NewStatus" && signal.arguments().size() == 1)
            cache[entry]["Status"] = signal.arguments().at(0).toString();
        else if (member == "NewIcon")
            read(entry, {"IconPixmap", "IconAccessibleDesc"});
        else if (member == "NewToolTip")
            read(entry, {"ToolTip"});
        else if (member == "NewTitle")
            read(entry, {"Title"});
    }

private:
    static std::pair<QString, QString> split(const QString& entry) {
        const qsizetype slash = entry.indexOf('/');
        return {entry.left(slash), entry.mid(slash)};
    }

    void read(const QString& entry, const QStringList& names) {
        const auto [service, path] = split(entry);
        for (const QString& name : names) {
            QDBusMessage call = QDBusMessage::createMethodCall(service, path, "org.freedesktop.DBus.Properties", "Get");
            call << QStringLiteral("org.kde.StatusNotifierItem") << name;
            auto* pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 5000), this);
            connect(pending, &QDBusPendingCallWatcher::finished, this, [this, entry, name](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                const QDBusPendingReply<QDBusVariant> reply = *w;
                if (!reply.isError())
                    cache[entry][name] = flat(name, reply.value().variant());
            });
        }
    }

    QDBusConnection m_bus;
    // The unique name and path signals come from, to the entry the host keeps.
    QMap<QString, QString> m_entries;
};

} // namespace

class TestStatusNotifierItem : public QObject {
    Q_OBJECT

    std::unique_ptr<Model> m_model;
    std::unique_ptr<StandInWatcher> m_watcher;
    StatusItem* m_item = nullptr;
    std::unique_ptr<StatusItemController> m_controller;
    int m_watchers = 0;
    QStringList m_ran;
    QList<QDBusMessage> m_heard; // the item's PropertiesChanged notices
    // Tasks handed to the controller's scheduler, by when they are due on the manual clock.
    std::multimap<QDateTime, std::function<void()>> m_due;
    bool m_manualScheduler = false;

    void startWatcher() {
        m_watcher = std::make_unique<StandInWatcher>(QStringLiteral("watcher-%1").arg(++m_watchers));
        QVERIFY(m_watcher->isValid());
    }

    static std::unique_ptr<StatusItem> makeItem(int number) { return StatusItem::forNumber(number); }

    void startItem() {
        MenuActions actions;
        actions.refresh = [this] { m_ran.append("refresh"); };
        actions.openUsage = [this] { m_ran.append("openUsage"); };
        actions.openSettings = [this] { m_ran.append("openSettings"); };
        actions.quit = [this] { m_ran.append("quit"); };
        m_controller = std::make_unique<StatusItemController>(
            m_model->store, m_model->settings, actions,
            [](const MenuActions&, QWidget* parent) {
                auto* w = new QWidget(parent);
                w->setFixedSize(300, 200);
                return w;
            },
            m_model->clock, &TestStatusNotifierItem::makeItem);
        if (m_manualScheduler)
            m_controller->setScheduler([this](int msec, std::function<void()> fn) {
                m_due.emplace(m_model->clock.now().addMSecs(msec), std::move(fn));
            });
        QVERIFY(!m_controller->items().isEmpty());
        m_item = m_controller->items().constFirst();
    }

    // How a watcher lists the item.
    static QString entry(StatusItem* item) {
        return item->notifierItem().serviceName() + QStringLiteral("/StatusNotifierItem");
    }

    static bool holdsName(StatusItem* item) {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(item->notifierItem().serviceName());
    }

    // A new watcher has every item, in order, once.
    void registeredAgain() {
        QTRY_VERIFY_WITH_TIMEOUT(m_watcher->registered.size() >= allEntries().size(), 5000);
        // What the bus told the items by now has reached them, and what they sent in answer has reached
        // the watcher: a registration that should not come would be there.
        for (StatusItem* item : m_controller->items())
            QVERIFY(delivered(item->notifierItem().bus(), QStringLiteral("org.freedesktop.DBus")));
        for (StatusItem* item : m_controller->items())
            QVERIFY(delivered(item->notifierItem().bus(), m_watcher->bus().baseService()));
        QCOMPARE(m_watcher->registered, allEntries());
    }

    // How a watcher lists all the items (one per shown provider), in their order.
    QStringList allEntries() const {
        QStringList names;
        for (StatusItem* item : m_controller->items())
            names.append(entry(item));
        return names;
    }

    // Moves the manual clock on by `ms`, running what falls due on the way, in order.
    void advance(int ms) {
        const QDateTime end = m_model->clock.now().addMSecs(ms);
        while (!m_due.empty() && m_due.begin()->first <= end) {
            auto task = m_due.extract(m_due.begin());
            if (task.key() > m_model->clock.now())
                m_model->clock.set(task.key());
            task.mapped()();
        }
        m_model->clock.set(end);
    }

    // The item's signals so far have reached the watcher's connection and been handed on.
    bool signalsDelivered() { return delivered(m_item->notifierItem().bus(), m_watcher->bus().baseService()); }

    // The item answers on this thread, so the call must not block the event loop.
    QDBusMessage callItem(const QDBusMessage& call) {
        QDBusPendingCall pending = m_watcher->bus().asyncCall(call, 5000);
        (void)QTest::qWaitFor([&] { return pending.isFinished(); }, 6000);
        return pending.reply();
    }

    QVariantMap properties(StatusItem* item = nullptr) {
        // By the item's connection: an item holds its bus name only while a watcher has it.
        item = item ? item : m_item;
        QDBusMessage call =
            QDBusMessage::createMethodCall(item->notifierItem().bus().baseService(), "/StatusNotifierItem",
                                           "org.freedesktop.DBus.Properties", "GetAll");
        call << QStringLiteral("org.kde.StatusNotifierItem");
        const QDBusReply<QVariantMap> reply = callItem(call);
        return reply.isValid() ? reply.value() : QVariantMap();
    }

public slots:
    void heard(const QDBusMessage& message) { m_heard.append(message); }

private slots:
    void init() {
        m_model = std::make_unique<Model>();
        m_ran.clear();
        m_due.clear();
        m_manualScheduler = false;
    }
    void cleanup() {
        m_controller.reset();
        m_item = nullptr;
        m_due.clear();
        m_watcher.reset();
        m_model.reset();
    }

    void registersAndPublishesItsProperties() {
        startWatcher();
        startItem();
        const QString service = m_item->notifierItem().serviceName();
        QCOMPARE(service, QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(QCoreApplication::applicationPid()));
        QTRY_COMPARE_WITH_TIMEOUT(m_watcher->registered, allEntries(), 5000);
        QTRY_VERIFY(m_item->notifierItem().hostAvailable());
        QVERIFY(!m_item->usesFallback());

        const QVariantMap p = properties();
        QCOMPARE(p.value("Category").toString(), QStringLiteral("ApplicationStatus"));
        QCOMPARE(p.value("Id").toString(), QStringLiteral("lumenvane"));
        QCOMPARE(p.value("Title").toString(), QStringLiteral("Lumenvane"));
        QCOMPARE(p.value("Status").toString(), QStringLiteral("Active"));
        QCOMPARE(p.value("ItemIsMenu").toBool(), false);
        QCOMPARE(p.value("Menu").value<QDBusObjectPath>().path(), QStringLiteral("/MenuBar"));
        QCOMPARE(p.value("XAyatanaLabel").toString(), QStringLiteral("C \u2014 "));
        QCOMPARE(p.value("XAyatanaLabelGuide").toString(), QStringLiteral("C 100% "));

        SniToolTip tip;
        p.value("ToolTip").value<QDBusArgument>() >> tip;
        QCOMPARE(tip.title, QStringLiteral("Claude: Waiting for data"));
        QVERIFY(tip.description.startsWith(QStringLiteral("Claude\nWaiting for data")));
        // For screen readers (GNOME's extension asks for both): the tooltip's one-line summary.
        QCOMPARE(p.value("IconAccessibleDesc").toString(), tip.title);
        QCOMPARE(p.value("AttentionAccessibleDesc").toString(), tip.title);
        m_model->post(Provider::claude, 42);
        QTRY_VERIFY(properties().value("IconAccessibleDesc").toString().contains("42%"));
        QCOMPARE(properties().value("IconAccessibleDesc").toString(), m_item->notifierItem().toolTip().title);

        SniPixmaps icons;
        p.value("IconPixmap").value<QDBusArgument>() >> icons;
        QList<int> sizes;
        for (const SniPixmap& icon : icons) {
            QCOMPARE(icon.width, icon.height);
            QCOMPARE(icon.argb.size(), qsizetype(icon.width) * icon.height * 4);
            sizes.append(icon.width);
        }
        QCOMPARE(sizes, (QList<int>{16, 22, 24, 32, 48}));
        // Network byte order: alpha first. The icon's background is opaque.
        const QImage drawn = m_controller->content().icons.last();
        const int x = 24, y = 3;
        const quint32 argb = qFromBigEndian<quint32>(icons.last().argb.constData() + (y * 48 + x) * 4);
        QCOMPARE(argb, drawn.pixel(x, y));
        QVERIFY(qAlpha(argb) > 0);
    }

    // Calls sent one after the other without waiting for answers, from a process of its own, as a broken or
    // hostile client on the session bus might: every one is answered, and the item still answers a tray with
    // its icons and takes a click afterwards. Enough menu calls to exceed what the bus library holds
    // unanswered before it stops reading the connection; icon reads far faster than the client takes them.
    void pipelinedFloodsLeaveTheItemAnswering_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<int>("count");
        QTest::newRow("menu's GetGroupProperties, 100,000 ids each") << "GetGroupProperties" << 400;
        QTest::newRow("Get IconPixmap") << "IconPixmap" << 20000;
        QTest::newRow("GetAll") << "GetAll" << 5000;
    }
    void pipelinedFloodsLeaveTheItemAnswering() {
        QFETCH(QString, method);
        QFETCH(int, count);
        startWatcher();
        startItem();
        QTRY_VERIFY(m_item->notifierItem().hostAvailable());
        QProcess flood;
        flood.start(QStringLiteral(LUMENVANE_MENU_FLOOD),
                    {m_item->notifierItem().bus().baseService(), method, QString::number(count)});
        QVERIFY(flood.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(flood.state() == QProcess::NotRunning, 90'000);
        QCOMPARE(flood.exitStatus(), QProcess::NormalExit);
        QCOMPARE(QString::fromUtf8(flood.readAllStandardOutput()).trimmed(),
                 QStringLiteral("answered %1 refused 0").arg(count));

        QCOMPARE(properties().value("Title").toString(), QStringLiteral("Lumenvane"));
        // Icons answered empty while the answers piled up are whole again.
        QTRY_VERIFY([this] {
            SniPixmaps icons;
            properties().value("IconPixmap").value<QDBusArgument>() >> icons;
            return icons.size() == 5;
        }());
        QSignalSpy clicks(&m_item->notifierItem(), &StatusNotifierItem::activated);
        QDBusMessage click =
            QDBusMessage::createMethodCall(m_item->notifierItem().bus().baseService(), "/StatusNotifierItem",
                                           "org.kde.StatusNotifierItem", "SecondaryActivate");
        click << 5 << 5;
        QCOMPARE(callItem(click).type(), QDBusMessage::ReplyMessage);
        QTRY_COMPARE(clicks.size(), 1);
    }

    // An item whose connection is no longer read (here the bus library is told to hold no unanswered message,
    // so it stops reading after the next one) notices that its pings to itself go unanswered, and comes back
    // on a new connection: registered again with the watcher, answering a tray and taking clicks.
    void anItemWhoseConnectionStopsBeingReadComesBack() {
        startWatcher();
        startItem();
        QTRY_COMPARE_WITH_TIMEOUT(m_watcher->registered, allEntries(), 5000);
        StatusNotifierItem& item = m_item->notifierItem();
        const QString before = item.bus().baseService();
        QStringList registrations;
        m_watcher->onRegister = [&](const QString& entry) { registrations.append(entry); };
        item.setHealthCheck(50, 500);
        dbus_connection_set_max_received_size(static_cast<DBusConnection*>(item.bus().internalPointer()), 0);

        QTRY_VERIFY_WITH_TIMEOUT(item.bus().isConnected() && item.bus().baseService() != before, 10'000);
        // By its name, as before, and first: the items after it register again to keep their order.
        QTRY_VERIFY_WITH_TIMEOUT(!registrations.isEmpty(), 10'000);
        QCOMPARE(registrations.first(), entry(m_item));
        QTRY_VERIFY(item.hostAvailable());
        QCOMPARE(properties().value("Title").toString(), QStringLiteral("Lumenvane"));
        QSignalSpy clicks(&item, &StatusNotifierItem::activated);
        QDBusMessage click = QDBusMessage::createMethodCall(item.bus().baseService(), "/StatusNotifierItem",
                                                            "org.kde.StatusNotifierItem", "Activate");
        click << 5 << 5;
        QCOMPARE(callItem(click).type(), QDBusMessage::ReplyMessage);
        QTRY_COMPARE(clicks.size(), 1);
        // The old connection is closed: nothing answers on its name.
        QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(before).value());
    }

    // Opening the new connection fails at first (the bus refuses, or is not there for a moment): the item
    // tries again at its next check, and comes back.
    void aReplacementThatCannotConnectIsTriedAgain() {
        startWatcher();
        startItem();
        QTRY_COMPARE_WITH_TIMEOUT(m_watcher->registered, allEntries(), 5000);
        StatusNotifierItem& item = m_item->notifierItem();
        const QString before = item.bus().baseService();
        auto opened = std::make_shared<std::atomic<int>>(0);
        item.setConnectionOpener([opened](const QString& name) {
            // The first one goes to a bus that is not there.
            if (opened->fetch_add(1) == 0)
                return QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/lumenvane-bus"), name);
            return QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
        });
        QStringList registrations;
        m_watcher->onRegister = [&](const QString& entry) { registrations.append(entry); };
        item.setHealthCheck(50, 300);
        dbus_connection_set_max_received_size(static_cast<DBusConnection*>(item.bus().internalPointer()), 0);

        QTRY_VERIFY_WITH_TIMEOUT(item.bus().isConnected() && item.bus().baseService() != before, 15'000);
        QCOMPARE(opened->load(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(registrations.value(0), entry(m_item), 10'000);
        QTRY_VERIFY(item.hostAvailable());
        QCOMPARE(properties().value("Title").toString(), QStringLiteral("Lumenvane"));
    }

    // The items of a process share the thread that reads their connections. While it is busy (a flood to one
    // item, or one long task), questions wait, and the health check must not take that for a connection that
    // is no longer read: replacing one would refuse the calls on their way and change nothing.
    void aBusyConnectionIsNotReplaced_data() {
        QTest::addColumn<int>("flooded"); // which item the flood goes to; -1: the thread is held instead
        QTest::newRow("a flood to this item") << 0;
        QTest::newRow("a flood to the other item") << 1;
        QTest::newRow("the reading thread held by one long task") << -1;
    }
    void aBusyConnectionIsNotReplaced() {
        QFETCH(int, flooded);
        m_model->settings.setEnabled(Provider::claude, true);
        m_model->settings.setEnabled(Provider::chatgpt, true);
        startWatcher();
        startItem();
        QTRY_COMPARE(m_controller->items().size(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(m_watcher->registered, allEntries(), 5000);
        const auto connections = [this] {
            QStringList names;
            for (StatusItem* item : m_controller->items())
                names.append(item->notifierItem().bus().baseService());
            return names;
        };
        const QStringList before = connections();
        constexpr int kWaitMs = 200;
        for (StatusItem* item : m_controller->items())
            item->notifierItem().setHealthCheck(50, kWaitMs);

        if (flooded >= 0) {
            // Far longer than the wait: 400 calls of 100,000 ids each, pipelined.
            QProcess flood;
            flood.start(QStringLiteral(LUMENVANE_MENU_FLOOD),
                        {m_controller->items().at(flooded)->notifierItem().bus().baseService(),
                         QStringLiteral("GetGroupProperties"), QStringLiteral("400")});
            QVERIFY(flood.waitForStarted());
            QTRY_VERIFY_WITH_TIMEOUT(flood.state() == QProcess::NotRunning, 90'000);
            QCOMPARE(QString::fromUtf8(flood.readAllStandardOutput()).trimmed(),
                     QStringLiteral("answered 400 refused 0"));
        } else {
            // Held for several waits, as one call that takes long would hold it.
            QThread* reader = busThreadOf(m_item->notifierItem().bus());
            QVERIFY(reader);
            auto held = std::make_shared<QSemaphore>();
            auto released = std::make_shared<std::atomic<bool>>(false);
            auto* onReader = new QObject;
            onReader->moveToThread(reader);
            QMetaObject::invokeMethod(onReader, [held, released, onReader] {
                (void)held->tryAcquire(1, 8 * kWaitMs);
                released->store(true);
                delete onReader;
            });
            QTRY_VERIFY_WITH_TIMEOUT(released->load(), 10'000);
        }
        // The load lasted many waits: a check that took it for a deaf connection would have replaced it by now.
        QCOMPARE(connections(), before);
        for (StatusItem* item : m_controller->items())
            QCOMPARE(properties(item).value("Title").toString(), QStringLiteral("Lumenvane"));
    }

    // A store change reaches the bus within a turn of the event loop, each form once; a change that
    // alters nothing shown sends nothing.
    void changeSignalsFollowTheStore() {
        m_manualScheduler = true;
        startWatcher();
        startItem();
        QTRY_VERIFY(m_item->notifierItem().hostAvailable());
        advance(10'000);
        SignalRecorder recorder;
        const QString service = m_item->notifierItem().serviceName();
        for (const char* name : {"NewIcon", "NewToolTip"})
            QVERIFY(m_watcher->bus().connect(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", name,
                                             &recorder,
                                             name == QByteArray("NewIcon") ? SLOT(newIcon()) : SLOT(newToolTip())));
        QVERIFY(m_watcher->bus().connect(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                         "XAyatanaNewLabel", &recorder, SLOT(newLabel(QString, QString))));

        m_model->post(Provider::claude, 42);
        advance(StatusItemController::kItemUpdateIntervalMs);
        QVERIFY(signalsDelivered());
        QCOMPARE(recorder.labels, QStringList{"C 42% "});
        QCOMPARE(recorder.icons, 1);
        QCOMPARE(recorder.toolTips, 1);
        QCOMPARE(properties().value("XAyatanaLabel").toString(), QStringLiteral("C 42% "));

        // The same numbers observed again: the store changes, what is shown does not.
        advance(5000);
        m_model->post(Provider::claude, 42);
        advance(StatusItemController::kItemUpdateIntervalMs);
        QVERIFY(signalsDelivered());
        QCOMPARE(recorder.icons, 1);
        QCOMPARE(recorder.toolTips, 1);
        QCOMPARE(recorder.labels.size(), 1);

        // Only the plan changes: the tooltip does, the icon and the label stay.
        advance(5000);
        m_model->post(Provider::claude, 42, 80, std::nullopt, QStringLiteral("Max"));
        advance(StatusItemController::kItemUpdateIntervalMs);
        QVERIFY(signalsDelivered());
        QCOMPARE(recorder.toolTips, 2);
        QCOMPARE(recorder.icons, 1);
        QCOMPARE(recorder.labels.size(), 1);
    }

    void activateOpensThePanelAtThePoint() {
        startWatcher();
        startItem();
        QTRY_VERIFY(m_item->notifierItem().hostAvailable());
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        const QPoint at(available.right() - 100, available.top() + 12);
        QCursor::setPos(at);
        QDBusMessage call = QDBusMessage::createMethodCall(m_item->notifierItem().serviceName(), "/StatusNotifierItem",
                                                           "org.kde.StatusNotifierItem", "Activate");
        call << at.x() << at.y();
        QVERIFY(callItem(call).type() == QDBusMessage::ReplyMessage);
        QTRY_VERIFY(m_controller->isOpen());
        QCOMPARE(m_controller->panel()->geometry().right() + 1, at.x());

        // The secondary click and the context-menu request are clicks as well: this one closes it.
        QDBusMessage context = QDBusMessage::createMethodCall(
            m_item->notifierItem().serviceName(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ContextMenu");
        context << at.x() << at.y();
        QVERIFY(callItem(context).type() == QDBusMessage::ReplyMessage);
        QTRY_VERIFY(!m_controller->isOpen());

        // A point far from the pointer is not where the click was (MATE sends (0, 25) relative to its
        // applet): the panel opens at the pointer. One near it is taken as it stands.
        const QPoint pointer(available.right() - 300, available.top() + 10);
        QCursor::setPos(pointer);
        m_model->clock.advance(1);
        QDBusMessage relative = QDBusMessage::createMethodCall(
            m_item->notifierItem().serviceName(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate");
        relative << 0 << 25;
        QVERIFY(callItem(relative).type() == QDBusMessage::ReplyMessage);
        QTRY_VERIFY(m_controller->isOpen());
        QCOMPARE(m_controller->panel()->geometry().right() + 1, pointer.x());
        m_controller->close();
        m_model->clock.advance(1);
        QDBusMessage near = QDBusMessage::createMethodCall(m_item->notifierItem().serviceName(), "/StatusNotifierItem",
                                                           "org.kde.StatusNotifierItem", "Activate");
        near << pointer.x() - 20 << pointer.y() + 6;
        QVERIFY(callItem(near).type() == QDBusMessage::ReplyMessage);
        QTRY_VERIFY(m_controller->isOpen());
        QCOMPARE(m_controller->panel()->geometry().right() + 1, pointer.x() - 20);
    }

    // Some trays read the tooltip's body as markup, others as plain text: text from outside reads
    // the same on both.
    void toolTipBodyIsEscaped() {
        startWatcher();
        startItem();
        m_model->post(Provider::claude, 42, 80, std::nullopt, QStringLiteral("Team & <b>Co</b>"));
        QTRY_VERIFY(m_item->notifierItem().toolTip().description.startsWith(
            QStringLiteral("Claude  Team + \u2039b\u203aCo\u2039/b\u203a\n5-hour  42%")));
    }

    // A tray that restarts forgets its items: the item registers again with the new watcher, and in
    // between the XEmbed icon stands in.
    void registersAgainAfterTheWatcherRestarts() {
        startWatcher();
        startItem();
        QTRY_VERIFY(m_item->notifierItem().hostAvailable());
        QTRY_COMPARE(m_watcher->registered, allEntries());
        QVERIFY(holdsName(m_item));

        // The item keeps its bus name: watchers know it by that name, whoever watches.
        m_watcher.reset();
        QTRY_VERIFY(!m_item->notifierItem().hostAvailable());
        QVERIFY(m_item->usesFallback());
        QVERIFY(holdsName(m_item));

        startWatcher();
        registeredAgain();
        QTRY_VERIFY(m_item->notifierItem().hostAvailable());
        QVERIFY(!m_item->usesFallback());
        QVERIFY(holdsName(m_item));
    }

    // A watcher that stays while its host restarts may lose items on the way without a word
    // (xapp-sn-watcher when Cinnamon restarts); it says that a host registered, and every item
    // registers again, in order. Such a signal from anyone else is no news.
    void registersAgainWhenAHostAppears() {
        m_model->settings.setEnabled(Provider::chatgpt, true);
        startWatcher();
        startItem();
        QTRY_COMPARE_WITH_TIMEOUT(m_controller->items().size(), 2, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(m_watcher->registered, allEntries(), 5000);

        int registrations = 0;
        m_watcher->onRegister = [&registrations](const QString&) { ++registrations; };
        m_watcher->registered.clear();
        QVERIFY(sendAsStranger({QDBusMessage::createSignal("/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                                           "StatusNotifierHostRegistered")}));
        QCoreApplication::processEvents();
        // A pass the stranger started would register some items before the watcher's own pass does.
        emit m_watcher->StatusNotifierHostRegistered();
        registeredAgain();
        QCOMPARE(registrations, allEntries().size());
    }

    void withoutAWatcherTheFallbackStandsIn() {
        startItem();
        QTRY_VERIFY(m_item->usesFallback());
        // Its right click opens the item's menu (XEmbed trays such as tint2 show it), not the panel.
        auto* icon = m_item->findChild<QSystemTrayIcon*>();
        QVERIFY(icon && icon->contextMenu());
        QStringList titles;
        for (const QAction* action : icon->contextMenu()->actions())
            titles.append(action->text());
        QStringList rows;
        for (int id = 1; m_item->notifierItem().menu().hasItem(id); ++id)
            rows.append(m_item->notifierItem().menu().GetProperty(id, "label").variant().toString());
        QCOMPARE(titles, rows);
        QVERIFY(titles.contains("Refresh now"));
        emit icon->activated(QSystemTrayIcon::Context);
        QCoreApplication::processEvents();
        QVERIFY(!m_controller->isOpen());
        icon->contextMenu()->actions().at(titles.indexOf("Refresh now"))->trigger();
        QTRY_COMPARE(m_ran, QStringList{"refresh"});
        emit icon->activated(QSystemTrayIcon::Trigger);
        QTRY_VERIFY(m_controller->isOpen());
        m_controller->close();
        startWatcher();
        QTRY_VERIFY(!m_item->usesFallback());
        // The items register one after the other: the last may still be on its way.
        QTRY_COMPARE(m_watcher->registered, allEntries());
        for (StatusItem* item : m_controller->items())
            QTRY_VERIFY(!item->usesFallback());
    }

    // The item names its menu; the menu holds Show usage and the panel's footer rows, and a click in
    // the tray's menu runs the row's action once the tray has its answer.
    void menuCarriesTheFooterRows() {
        startWatcher();
        startItem();
        QTRY_VERIFY(m_item->notifierItem().hostAvailable());
        const QString service = m_item->notifierItem().serviceName();
        QDBusMessage layoutCall =
            QDBusMessage::createMethodCall(service, "/MenuBar", "com.canonical.dbusmenu", "GetLayout");
        layoutCall << 0 << -1 << QStringList();
        const QDBusMessage reply = callItem(layoutCall);
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(reply.signature(), QStringLiteral("u(ia{sv}av)"));
        const auto root = qdbus_cast<DBusMenuLayout>(reply.arguments().at(1).value<QDBusArgument>());
        QCOMPARE(root.id, 0);
        QStringList labels;
        QList<int> ids;
        for (const QDBusVariant& child : root.children) {
            const auto row = qdbus_cast<DBusMenuLayout>(child.variant().value<QDBusArgument>());
            labels.append(row.properties.value("label").toString());
            ids.append(row.id);
        }
        QCOMPARE(labels, (QStringList{"Show usage", "Refresh now", "Open usage page", "Settings…", "Quit"}));

        for (const auto& [index, action] : {std::pair{3, "openSettings"}, {1, "refresh"}, {4, "quit"}}) {
            m_ran.clear();
            QDBusMessage event = QDBusMessage::createMethodCall(service, "/MenuBar", "com.canonical.dbusmenu", "Event");
            event << ids.at(index) << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
            QCOMPARE(callItem(event).type(), QDBusMessage::ReplyMessage);
            QTRY_COMPARE(m_ran, QStringList{action});
        }
        // Opening the menu is no click.
        m_ran.clear();
        QDBusMessage opened = QDBusMessage::createMethodCall(service, "/MenuBar", "com.canonical.dbusmenu", "Event");
        opened << 0 << QStringLiteral("opened") << QVariant::fromValue(QDBusVariant(0)) << 0u;
        QCOMPARE(callItem(opened).type(), QDBusMessage::ReplyMessage);
        QTest::qWait(50);
        QVERIFY(m_ran.isEmpty());
        QVERIFY(!m_controller->isOpen());
    }

    // A withheld menu: the item names an empty menu instead, says so as GDBus proxies hear it (the standard
    // PropertiesChanged), and names its own again when given back; the rows stay where they were.
    void aWithheldMenuIsAnotherEmptyOne() {
        startWatcher();
        startItem();
        QTRY_VERIFY(m_item->notifierItem().hostAvailable());
        const QString service = m_item->notifierItem().serviceName();
        const auto rowsAt = [&](const QString& path) {
            QDBusMessage call = QDBusMessage::createMethodCall(service, path, "com.canonical.dbusmenu", "GetLayout");
            call << 0 << -1 << QStringList();
            const QDBusMessage reply = callItem(call);
            return reply.type() == QDBusMessage::ReplyMessage
                       ? qdbus_cast<DBusMenuLayout>(reply.arguments().at(1).value<QDBusArgument>()).children.size()
                       : qsizetype(-1);
        };
        const auto named = [&] { return properties().value("Menu").value<QDBusObjectPath>().path(); };
        QCOMPARE(named(), QStringLiteral("/MenuBar"));
        QVERIFY(m_watcher->bus().connect(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties",
                                         "PropertiesChanged", this, SLOT(heard(QDBusMessage))));
        m_heard.clear();

        m_item->notifierItem().setMenuWithheld(true);
        QTRY_COMPARE(m_heard.size(), 1);
        QCOMPARE(m_heard.at(0).arguments().at(0).toString(), QStringLiteral("org.kde.StatusNotifierItem"));
        const QVariantMap changed = qdbus_cast<QVariantMap>(m_heard.at(0).arguments().at(1).value<QDBusArgument>());
        QCOMPARE(changed.keys(), QStringList{"Menu"});
        const QString empty = changed.value("Menu").value<QDBusObjectPath>().path();
        QVERIFY(empty != QStringLiteral("/MenuBar"));
        QCOMPARE(named(), empty);
        QCOMPARE(rowsAt(empty), qsizetype(0));
        QCOMPARE(rowsAt("/MenuBar"), qsizetype(5));

        m_item->notifierItem().setMenuWithheld(true); // no change, no notice
        m_item->notifierItem().setMenuWithheld(false);
        QTRY_COMPARE(m_heard.size(), 2);
        QCOMPARE(qdbus_cast<QVariantMap>(m_heard.at(1).arguments().at(1).value<QDBusArgument>())
                     .value("Menu")
                     .value<QDBusObjectPath>()
                     .path(),
                 QStringLiteral("/MenuBar"));
        QCOMPARE(named(), QStringLiteral("/MenuBar"));
    }

    // GNOME's extension shows the menu on a single click and sends no point with it: "Show usage"
    // opens the panel under the item, where the pointer was when the menu opened, and never closes it.
    void menuRowShowsThePanelAtTheItem() {
        startWatcher();
        startItem();
        QTRY_VERIFY(m_item->notifierItem().hostAvailable());
        const QString service = m_item->notifierItem().serviceName();
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        const QPoint onItem(available.right() - 150, available.top() + 10);
        QCursor::setPos(onItem);
        QDBusMessage opened = QDBusMessage::createMethodCall(service, "/MenuBar", "com.canonical.dbusmenu", "Event");
        opened << 0 << QStringLiteral("opened") << QVariant::fromValue(QDBusVariant(0)) << 0u;
        QCOMPARE(callItem(opened).type(), QDBusMessage::ReplyMessage);
        // The pointer moves down onto the row.
        QCursor::setPos(onItem + QPoint(-60, 40));
        const auto clickRow = [&] {
            QDBusMessage event = QDBusMessage::createMethodCall(service, "/MenuBar", "com.canonical.dbusmenu", "Event");
            event << 1 << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
            QCOMPARE(callItem(event).type(), QDBusMessage::ReplyMessage);
        };
        clickRow();
        QTRY_VERIFY(m_controller->isOpen());
        QCOMPARE(m_controller->panel()->geometry().right() + 1, onItem.x());
        QCOMPARE(m_item->notifierItem().toolTip().title, QString());
        clickRow();
        QTest::qWait(100);
        QVERIFY(m_controller->isOpen());
        QVERIFY(m_ran.isEmpty());
    }

    // While the panel is open the tray has no tooltip to show over it, nor the title or the icon's
    // description some trays show in its place (Xfce, Cinnamon); all come back on close.
    void toolTipIsEmptyWhileThePanelIsOpen() {
        startWatcher();
        startItem();
        QTRY_VERIFY(m_item->notifierItem().hostAvailable()); // and so holds its bus name
        m_model->post(Provider::claude, 42);
        QTRY_VERIFY(m_item->notifierItem().toolTip().description.contains("42%"));
        const SniToolTip shown = m_item->notifierItem().toolTip();
        SignalRecorder recorder;
        QVERIFY(m_watcher->bus().connect(m_item->notifierItem().serviceName(), "/StatusNotifierItem",
                                         "org.kde.StatusNotifierItem", "NewToolTip", &recorder, SLOT(newToolTip())));
        QVERIFY(m_watcher->bus().connect(m_item->notifierItem().serviceName(), "/StatusNotifierItem",
                                         "org.kde.StatusNotifierItem", "NewTitle", &recorder, SLOT(newTitle())));
        QCOMPARE(properties().value("Title").toString(), QStringLiteral("Lumenvane"));

        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        m_controller->clicked(QPoint(available.right() - 40, available.top() + 10));
        QVERIFY(m_controller->isOpen());
        QCOMPARE(m_item->notifierItem().toolTip().title, QString());
        QCOMPARE(m_item->notifierItem().toolTip().description, QString());
        QTRY_COMPARE(recorder.toolTips, 1);
        SniToolTip onBus;
        const QVariantMap open = properties();
        open.value("ToolTip").value<QDBusArgument>() >> onBus;
        QCOMPARE(onBus.title, QString());
        QTRY_COMPARE(recorder.titles, 1);
        QCOMPARE(open.value("Title").toString(), QString());
        QCOMPARE(open.value("Id").toString(), QStringLiteral("lumenvane"));
        QCOMPARE(open.value("IconAccessibleDesc").toString(), QString());

        // A change while open is kept for later, not shown.
        m_model->clock.advance(5);
        m_model->post(Provider::claude, 30);
        QTRY_COMPARE(m_item->content()->label, QStringLiteral("C 30% "));
        QCOMPARE(m_item->notifierItem().toolTip().description, QString());

        m_controller->close();
        QTRY_COMPARE(recorder.toolTips, 2);
        QTRY_COMPARE(recorder.titles, 2);
        QCOMPARE(properties().value("Title").toString(), QStringLiteral("Lumenvane"));
        QCOMPARE(properties().value("Id").toString(), QStringLiteral("lumenvane"));
        // Back, with the change made while it was away.
        QVERIFY(!shown.title.contains("30%"));
        QCOMPARE(m_item->notifierItem().toolTip().title, QString(shown.title).replace("42%", "30%"));
        QVERIFY(m_item->notifierItem().toolTip().description.contains("30%"));
        QCOMPARE(properties().value("IconAccessibleDesc").toString(), m_item->notifierItem().toolTip().title);
    }

    // A watcher that takes the item and then drops it, or does not list it: the item knows it is not
    // shown, and registers again with the next watcher.
    void noticesWhenTheTrayDropsIt_data() {
        QTest::addColumn<bool>("dropSignal");
        QTest::newRow("dropped after registering") << true;
        QTest::newRow("never on the watcher's list") << false;
    }
    void noticesWhenTheTrayDropsIt() {
        QFETCH(bool, dropSignal);
        startWatcher();
        m_watcher->lists = dropSignal;
        startItem();
        QTRY_VERIFY(m_item->notifierItem().hostAvailable());
        if (dropSignal) {
            QTRY_VERIFY(m_item->notifierItem().listed());
            m_watcher->drop(entry(m_item));
        }
        QTRY_VERIFY(!m_item->notifierItem().listed());
        // Still a watcher: no XEmbed icon, which Qt would hand to the same watcher.
        QVERIFY(m_item->notifierItem().hostAvailable());
        QVERIFY(!m_item->usesFallback());

        m_watcher.reset();
        startWatcher();
        registeredAgain();
        QTRY_VERIFY(m_item->notifierItem().listed());
    }

    // One item per entry of the label, in its order, each registered after the one before; a change
    // of the entries leaves no item behind twice.
    void oneItemPerEntryInOrder() {
        m_model->settings.setEnabled(Provider::claude, true);
        m_model->settings.setEnabled(Provider::chatgpt, true);
        startWatcher();
        startItem();
        const auto expected = [this] {
            QStringList keys;
            for (const StatusItemContent& c : StatusItemContent::buildAll(m_model->store, m_model->settings, true))
                keys.append(c.key);
            return keys;
        };
        const auto shown = [this] {
            QStringList keys;
            for (StatusItem* item : m_controller->items())
                keys.append(item->content() ? item->content()->key : QString());
            return keys;
        };
        const auto services = [this] {
            QStringList names;
            for (StatusItem* item : m_controller->items())
                names.append(item->notifierItem().serviceName());
            return names;
        };
        const auto entries = [this] {
            QStringList names;
            for (StatusItem* item : m_controller->items())
                names.append(entry(item));
            return names;
        };
        QTRY_COMPARE(shown(), expected());
        QTRY_COMPARE_WITH_TIMEOUT(m_watcher->registered, entries(), 5000);
        for (int i = 0; i < services().size(); ++i)
            QCOMPARE(
                services().at(i),
                QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(QCoreApplication::applicationPid()).arg(i + 1));

        m_model->settings.setEnabled(Provider::chatgpt, false);
        QTRY_COMPARE(shown(), expected());
        m_model->settings.setEnabled(Provider::chatgpt, true);
        QTRY_COMPARE(shown(), expected());
        // A restarted tray hears of every item once, in order.
        m_watcher.reset();
        startWatcher();
        registeredAgain();
    }

    // A burst of store changes reaches the tray at most four times a second, and the last state
    // always within a quarter of a second; a change after a quiet spell goes out at once.
    void updatesAreCoalesced() {
        // The store's bursts reach the file as in the application, paced, not as one synced write each.
        m_model->defaults.setMinimumWriteInterval(Defaults::applicationWriteInterval);
        m_manualScheduler = true;
        startWatcher();
        startItem();
        QTRY_VERIFY(m_item->notifierItem().hostAvailable());
        advance(10'000);

        m_model->post(Provider::claude, 50);
        advance(0);
        QCOMPARE(m_item->notifierItem().label(), QStringLiteral("C 50% "));

        // Three changes within the interval: only the last one is sent, when the interval ends.
        for (int percent : {51, 52, 53}) {
            advance(60);
            m_model->post(Provider::claude, percent);
        }
        QCOMPARE(m_item->notifierItem().label(), QStringLiteral("C 50% "));
        advance(69);
        QCOMPARE(m_item->notifierItem().label(), QStringLiteral("C 50% "));
        advance(1);
        QCOMPARE(m_item->notifierItem().label(), QStringLiteral("C 53% "));

        // 2,000 posts over 4 s: per second at most four updates, the last one 250 ms after the end at most.
        QList<QDateTime> sent;
        connect(&m_item->notifierItem(), &StatusNotifierItem::XAyatanaNewLabel, this,
                [&] { sent.append(m_model->clock.now()); });
        const QDateTime start = m_model->clock.now();
        for (int i = 0; i < 2000; ++i) {
            advance(2);
            m_model->post(Provider::claude, 1 + i % 99);
        }
        const QDateTime lastPost = m_model->clock.now();
        const QString final = QStringLiteral("C %1% ").arg(1 + 1999 % 99);
        advance(250);
        QCOMPARE(m_item->notifierItem().label(), final);
        QVERIFY(!sent.isEmpty());
        QVERIFY(sent.constLast() <= lastPost.addMSecs(250));
        for (int second = 0; second < 4; ++second) {
            const auto inSecond = std::count_if(sent.cbegin(), sent.cend(), [&](const QDateTime& t) {
                return t > start.addSecs(second) && t <= start.addSecs(second + 1);
            });
            QVERIFY2(inSecond <= 4, qPrintable(QStringLiteral("%1 updates in second %2").arg(inSecond).arg(second)));
        }
        QVERIFY(sent.size() >= 15); // and it keeps the tray current through the burst
    }

    // Every change reaches a host that caches the items' properties, an item made anew under a
    // connection and path the host knows too (its first values may equal the defaults, which alone
    // would send no signal): the host ends up holding what each item shows.
    void aCachingHostSeesEveryChange_data() {
        QTest::addColumn<QStringList>("changes");
        QTest::newRow("the number changes") << QStringList{"claude 10"};
        QTest::newRow("glyph only chosen live") << QStringList{"glyph"};
        QTest::newRow("glyph only, then a new number") << QStringList{"glyph", "claude 10"};
        QTest::newRow("glyph only and back") << QStringList{"glyph", "classic"};
        QTest::newRow("a provider hidden") << QStringList{"hide claude"};
        QTest::newRow("a provider hidden and shown again") << QStringList{"hide claude", "show claude"};
        QTest::newRow("the panel opens") << QStringList{"open"};
    }
    void aCachingHostSeesEveryChange() {
        QFETCH(QStringList, changes);
        m_model->settings.setEnabled(Provider::claude, true);
        m_model->settings.setEnabled(Provider::chatgpt, true);
        m_model->post(Provider::claude, 40);
        m_model->post(Provider::chatgpt, 15);
        startWatcher();
        CachingHost host(m_watcher->bus());
        m_watcher->onRegister = [&host](const QString& entry) { host.add(entry); };
        startItem();
        QString mismatch;
        const auto held = [&] {
            mismatch.clear();
            QList<QVariantMap> shown, cached;
            for (StatusItem* item : m_controller->items()) {
                QVariantMap mine;
                for (const auto& [name, value] : properties(item).asKeyValueRange())
                    if (CachingHost::kShown.contains(name))
                        mine[name] = CachingHost::flat(name, value);
                shown.append(mine);
                cached.append(host.cache.value(entry(item)));
            }
            if (cached != shown)
                QDebug(&mismatch) << "the host holds" << cached << "\nthe items show" << shown;
            return cached == shown;
        };
        QTRY_COMPARE_WITH_TIMEOUT(m_watcher->registered.size(), 2, 5000);
        QTRY_VERIFY2_WITH_TIMEOUT(held(), qPrintable(mismatch), 5000);
        QCOMPARE(host.cache.value(entry(m_item)).value("XAyatanaLabel").toString(), QStringLiteral("C 40% "));

        for (const QString& change : changes) {
            m_model->clock.advance(5);
            if (change == "glyph")
                m_model->settings.setBarStyle(BarStyle::glyph);
            else if (change == "classic")
                m_model->settings.setBarStyle(BarStyle::classic);
            else if (change == "hide claude")
                m_model->settings.setShowClaude(false);
            else if (change == "show claude")
                m_model->settings.setShowClaude(true);
            else if (change == "claude 10")
                m_model->post(Provider::claude, 10);
            else if (change == "open") {
                const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
                m_controller->clicked(QPoint(available.right() - 40, available.top() + 10));
            }
            // Past the coalescing interval: each change goes out on its own.
            QTest::qWait(StatusItemController::kItemUpdateIntervalMs + 50);
            QTRY_VERIFY2_WITH_TIMEOUT(held(), qPrintable(change + ": " + mismatch), 5000);
        }
        if (changes.contains("glyph") && !changes.contains("classic"))
            QCOMPARE(host.cache.value(entry(m_controller->items().constFirst())).value("XAyatanaLabel").toString(),
                     QString());
    }
};

QTEST_MAIN(TestStatusNotifierItem)
#include "TestStatusNotifierItem.moc"
