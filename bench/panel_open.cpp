// The tray under a real X server and session bus: time from the tray's Activate call to the panel
// being exposed (the first open, which builds the panel, and later ones), time from a store change
// to every item's new properties (both providers shown), what a burst of 5,000 posts sends over the
// bus, and the timers that fire while the tray sits idle. A watcher of the bench's own stands for the
// tray, which items register with and which is then called back where they registered. Re-runs
// itself under dbus-run-session and xvfb-run when it has no display.
#include "model/AppSettings.h"
#include "model/UsageNotifications.h"
#include "model/UsageStore.h"
#include "platform/Defaults.h"
#include "platform/StatusNotifierItem.h"
#include "ui/menu/MenuContentView.h"
#include "ui/menu/MenuPanel.h"
#include "ui/tray/StatusItem.h"
#include "ui/tray/StatusItemController.h"
#include "support/ManualClock.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QElapsedTimer>
#include <QMap>
#include <QTemporaryDir>
#include <QTimerEvent>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <unistd.h>

using namespace lumenvane;

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Notes the moment a top-level window is exposed, and every timer event with its receiver.
class Watch : public QObject {
public:
    bool exposed = false;
    bool countTimers = false;
    QMap<QString, int> timers;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose) {
            if (auto* window = qobject_cast<QWindow*>(watched); window && window->isExposed())
                exposed = true;
        } else if (countTimers && event->type() == QEvent::Timer) {
            timers[QString::fromLatin1(watched->metaObject()->className())]++;
        }
        return false;
    }
};

// Real time, moved on at will: the reopen guard is passed without waiting, and the item updates are
// timed as they would be in use.
class BenchClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc().addMSecs(m_offset); }
    void advance(double seconds) { m_offset += qint64(seconds * 1000); }

private:
    qint64 m_offset = 0;
};

// The tray's side of the burst: each change signal noted with its time, and answered as trays do,
// by reading all the item's properties, whose size is added up.
class TrayListener : public QObject {
    Q_OBJECT
public:
    explicit TrayListener(QDBusConnection bus) : m_bus(bus) {}
    QMap<QString, QList<qint64>> signalTimes; // by signal name
    int reads = 0;
    qint64 bytes = 0;
    QElapsedTimer clock;
    QString lastLabel;
    qint64 lastLabelAt = 0;

    void follow(const QString& service, const QString& path) {
        for (const char* name : {"NewIcon", "NewToolTip", "XAyatanaNewLabel", "NewTitle", "NewStatus"})
            m_bus.connect(service, path, "org.kde.StatusNotifierItem", name, this, SLOT(changed(QDBusMessage)));
    }

public slots:
    void changed(const QDBusMessage& message) {
        signalTimes[message.member() + " from " + message.service()].append(clock.elapsed());
        QDBusMessage get = QDBusMessage::createMethodCall(message.service(), message.path(),
                                                          "org.freedesktop.DBus.Properties", "GetAll");
        get << QStringLiteral("org.kde.StatusNotifierItem");
        auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(get), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            ++reads;
            const QVariantMap all = qdbus_cast<QVariantMap>(w->reply().arguments().value(0).value<QDBusArgument>());
            // Texts and the icon's pixels: what weighs.
            for (const QVariant& value : all)
                bytes += value.toString().toUtf8().size();
            bytes += pixelBytes(all.value("IconPixmap"));
            const QString label = all.value("XAyatanaLabel").toString();
            if (label != lastLabel) {
                lastLabel = label;
                lastLabelAt = clock.elapsed();
            }
        });
    }

private:
    static qint64 pixelBytes(const QVariant& icons) {
        qint64 total = 0;
        const QDBusArgument arg = icons.value<QDBusArgument>();
        arg.beginArray();
        while (!arg.atEnd()) {
            int w = 0, h = 0;
            QByteArray data;
            arg.beginStructure();
            arg >> w >> h >> data;
            arg.endStructure();
            total += data.size();
        }
        arg.endArray();
        return total;
    }

    QDBusConnection m_bus;
};

// The tray's watcher, on a connection of its own: it takes every item that registers, and says where
// each can be reached (the caller's connection when an item registers by object path, as ours do).
class StandInWatcher : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
public:
    struct Item {
        QString service;
        QString path;
    };
    QList<Item> items;

    StandInWatcher() : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, kName)) {
        m_bus.registerObject("/StatusNotifierWatcher", this,
                             QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties |
                                 QDBusConnection::ExportAllSignals);
        m_ok = m_bus.registerService("org.kde.StatusNotifierWatcher");
    }
    ~StandInWatcher() override {
        m_bus.unregisterService("org.kde.StatusNotifierWatcher");
        QDBusConnection::disconnectFromBus(kName);
    }
    bool isValid() const { return m_ok; }

    QStringList registeredItems() const {
        QStringList names;
        for (const Item& item : items)
            names.append(item.service + item.path);
        return names;
    }
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

public slots:
    void RegisterStatusNotifierItem(const QString& service) {
        Item item = service.startsWith('/') ? Item{message().service(), service}
                                            : Item{service, QStringLiteral("/StatusNotifierItem")};
        for (const Item& known : items)
            if (known.service == item.service && known.path == item.path)
                return;
        items.append(item);
        emit StatusNotifierItemRegistered(item.service + item.path);
    }

signals:
    void StatusNotifierItemRegistered(const QString& service);

private:
    static inline const QString kName = QStringLiteral("stand-in-watcher");
    QDBusConnection m_bus;
    bool m_ok = false;
};

bool waitFor(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("LUMENVANE_BENCH_DESKTOP")) {
        setenv("LUMENVANE_BENCH_DESKTOP", "1", 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        execlp("dbus-run-session", "dbus-run-session", "--", "xvfb-run", "-a", "-s",
               "-screen 0 1280x800x24 -nolisten tcp", argv[0], static_cast<char*>(nullptr));
        std::perror("dbus-run-session");
        return 1;
    }
    QApplication app(argc, argv);

    // Before the items exist, as a tray runs before the applications of a session start.
    StandInWatcher watcher;
    if (!watcher.isValid()) {
        std::fprintf(stderr, "the stand-in watcher could not take its name\n");
        return 1;
    }

    QTemporaryDir dir;
    Defaults defaults(dir.filePath("defaults.json"));
    BenchClock clock;
    AppSettings settings(defaults, clock);
    settings.setEnabled(Provider::claude, true);
    settings.setEnabled(Provider::chatgpt, true);
    SilentUsageNotifications notes;
    UsageStore store(settings, notes, defaults, clock);

    StatusItemController controller(
        store, settings, MenuActions{},
        [&](const MenuActions& actions, QWidget* parent) -> QWidget* {
            return new MenuContentView(store, settings, actions, parent);
        },
        clock, [](int number) { return StatusItem::forNumber(number); });
    // Both providers with data, so that both are shown.
    for (const Provider p : {Provider::claude, Provider::chatgpt}) {
        UsageUpdate u;
        u.provider = p;
        u.windows[LimitKind::fiveHour] = LimitWindow{50, std::nullopt, std::nullopt};
        u.observedAt = clock.now();
        store.ingest({u});
    }
    clock.advance(1);
    waitFor([&] { return controller.items().size() >= 1 && controller.items().constLast()->content(); }, 2000);
    const QList<StatusItem*> items = controller.items();
    // Every item with the tray.
    if (!waitFor([&] { return watcher.items.size() >= items.size(); }, 5000)) {
        std::fprintf(stderr, "the items did not register with the watcher (%lld of %lld)\n",
                     static_cast<long long>(watcher.items.size()), static_cast<long long>(items.size()));
        return 1;
    }
    std::printf("%-34s %8lld\n", "tray items", static_cast<long long>(items.size()));
    // Every item's properties, as a tray reads them.
    const auto allLabels = [&] {
        QStringList labels;
        for (StatusItem* i : controller.items())
            labels.append(i->notifierItem().label() + '|' + i->notifierItem().toolTip().description);
        return labels;
    };
    Watch watch;
    app.installEventFilter(&watch);

    // The tray's side: a connection of its own calling Activate where the first item (the one on the
    // application's own connection) registered.
    QDBusConnection tray = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "tray");
    StandInWatcher::Item clicked = watcher.items.constFirst();
    for (const StandInWatcher::Item& registered : std::as_const(watcher.items))
        if (registered.service == QDBusConnection::sessionBus().baseService())
            clicked = registered;
    const auto activate = [&] {
        QDBusMessage call =
            QDBusMessage::createMethodCall(clicked.service, clicked.path, "org.kde.StatusNotifierItem", "Activate");
        call << 1200 << 12;
        tray.asyncCall(call);
    };

    constexpr int kChanges = 200;
    int step = 0;
    // Timed from the store's change signal: the store's own saving is not the tray's to answer for.
    QElapsedTimer sinceChange;
    QObject::connect(&store, &UsageStore::usageChanged, [&] { sinceChange.start(); });
    const auto storeChanges = [&](const char* label) {
        std::vector<double> changes;
        std::vector<double> stored;
        for (int i = 0; i < kChanges; ++i, ++step) {
            clock.advance(1);
            // Both providers' numbers in one change: it reaches every item.
            QList<UsageUpdate> updates;
            for (const Provider p : {Provider::claude, Provider::chatgpt}) {
                UsageUpdate u;
                u.provider = p;
                u.windows[LimitKind::fiveHour] = LimitWindow{10 + step % 80, std::nullopt, std::nullopt};
                u.observedAt = clock.now();
                updates.append(u);
            }
            const QStringList before = allLabels();
            store.ingest(updates);
            const double inStore = sinceChange.nsecsElapsed() / 1e6;
            // Every item's text and tooltip have changed.
            const auto everyItemChanged = [&] {
                const QStringList now = allLabels();
                if (now.size() != before.size())
                    return false;
                for (qsizetype i = 0; i < now.size(); ++i)
                    if (now.at(i) == before.at(i))
                        return false;
                return true;
            };
            waitFor(everyItemChanged, 1000);
            changes.push_back(sinceChange.nsecsElapsed() / 1e6);
            stored.push_back(inStore);
        }
        std::printf("%-34s %8.2f ms (median of %d)\n", label, median(changes), kChanges);
        std::printf("%-34s %8.2f ms\n", "  of which the store's own work", median(stored));
    };
    // Before the panel exists, and after: its content follows the store while closed, too.
    storeChanges("store change to every item, no panel");

    constexpr int kOpens = 40;
    std::vector<double> opens;
    double first = 0;
    for (int i = 0; i <= kOpens; ++i) {
        watch.exposed = false;
        QElapsedTimer t;
        t.start();
        activate();
        if (!waitFor([&] { return watch.exposed && controller.isOpen(); }, 5000)) {
            std::fprintf(stderr, "the panel did not open\n");
            return 1;
        }
        const double ms = t.nsecsElapsed() / 1e6;
        if (i == 0)
            first = ms;
        else
            opens.push_back(ms);
        controller.close();
        waitFor([&] { return !controller.isOpen(); }, 1000);
        clock.advance(1); // past the reopen guard
    }
    std::printf("%-34s %8.2f ms\n", "Activate to exposed, first open", first);
    std::printf("%-34s %8.2f ms (median of %d)\n", "Activate to exposed, later opens", median(opens), kOpens);

    storeChanges("store change to every item, panel");

    // Of that, what the item's content costs to make: the icon at every size, the text and the tooltip.
    std::vector<double> builds;
    for (int i = 0; i < kChanges; ++i) {
        QElapsedTimer t;
        t.start();
        const StatusItemContent content = StatusItemContent::build(store, settings, i % 2 == 0);
        builds.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf("%-34s %8.2f ms (median of %d)\n", "  of which the item's own content", median(builds), kChanges);

    // A burst: 5,000 posts as fast as they come, the event loop turning between them as it does
    // between webhook requests. What the tray hears and reads meanwhile.
    {
        QDBusConnection trayBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "tray-listener");
        TrayListener listener(trayBus);
        for (const StandInWatcher::Item& registered : std::as_const(watcher.items))
            listener.follow(registered.service, registered.path);
        waitFor([] { return false; }, 300); // the match rules are in place
        clock.advance(1);
        listener.clock.start();
        constexpr int kPosts = 5000;
        QString finalLabel;
        for (int i = 0; i < kPosts; ++i) {
            UsageUpdate u;
            u.provider = i % 2 ? Provider::claude : Provider::chatgpt;
            u.windows[LimitKind::fiveHour] = LimitWindow{1 + i % 97, std::nullopt, std::nullopt};
            u.observedAt = clock.now();
            store.ingest({u});
            QCoreApplication::processEvents();
        }
        const qint64 burstMs = listener.clock.elapsed();
        // The final state as the items will send it: what the content is now.
        const StatusItemContent last = StatusItemContent::buildAll(store, settings, controller.iconDark()).constFirst();
        waitFor([&] { return listener.lastLabel == last.label; }, 3000);
        const qint64 finalAt = listener.lastLabelAt;
        waitFor([] { return false; }, 500); // stragglers
        std::printf("%-34s %8lld ms for %d posts\n", "burst", static_cast<long long>(burstMs), kPosts);
        for (auto it = listener.signalTimes.cbegin(); it != listener.signalTimes.cend(); ++it) {
            // The most in any one second of the burst.
            int most = 0;
            for (const qint64 start : it.value()) {
                const auto inSecond = std::count_if(it.value().cbegin(), it.value().cend(),
                                                    [&](qint64 t) { return t >= start && t < start + 1000; });
                most = std::max(most, int(inSecond));
            }
            std::printf("  %-40s %6lld sent, at most %d in one second\n", qPrintable(it.key()),
                        static_cast<long long>(it.value().size()), most);
        }
        std::printf("%-34s %8d (%.1f kB read)\n", "tray reads (GetAll)", listener.reads, listener.bytes / 1024.0);
        std::printf("%-34s %8lld ms after the last post\n", "final label on the bus",
                    static_cast<long long>(finalAt - burstMs));
        QDBusConnection::disconnectFromBus("tray-listener");
    }

    // Idle: nothing but the store's own timer (20 s) may fire.
    watch.countTimers = true;
    QElapsedTimer idle;
    idle.start();
    while (idle.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    int total = 0;
    for (auto it = watch.timers.cbegin(); it != watch.timers.cend(); ++it) {
        std::printf("  idle timer: %s x%d\n", qPrintable(it.key()), it.value());
        total += it.value();
    }
    std::printf("%-34s %8d in 3 s\n", "timer events while idle", total);
    return 0;
}

#include "panel_open.moc"
