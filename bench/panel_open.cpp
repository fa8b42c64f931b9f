// The tray under a real X server and session bus: time from the tray's Activate call to the panel
// being exposed (the first open, which builds the panel, and later ones), time from a store change
// to the item's new properties, and the timers that fire while the tray sits idle. Re-runs itself
// under dbus-run-session and xvfb-run when it has no display.
#include "model/AppSettings.h"
#include "model/UsageNotifications.h"
#include "model/UsageStore.h"
#include "platform/Defaults.h"
#include "platform/StatusNotifierItem.h"
#include "ui/menu/MenuContentView.h"
#include "ui/menu/MenuPanel.h"
#include "ui/menu/StatusItem.h"
#include "ui/menu/StatusItemController.h"
#include "support/ManualClock.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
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

    QTemporaryDir dir;
    Defaults defaults(dir.filePath("defaults.json"));
    ManualClock clock;
    AppSettings settings(defaults, clock);
    settings.setEnabled(Provider::claude, true);
    settings.setEnabled(Provider::chatgpt, true);
    SilentUsageNotifications notes;
    UsageStore store(settings, notes, defaults, clock);

    StatusItem item(QDBusConnection::sessionBus());
    StatusItemController controller(
        store, settings, MenuActions{},
        [&](const MenuActions& actions, QWidget* parent) -> QWidget* {
            return new MenuContentView(store, settings, actions, parent);
        },
        clock, &item);
    Watch watch;
    app.installEventFilter(&watch);

    // The tray's side: a connection of its own calling Activate.
    QDBusConnection tray = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "tray");
    const QString service = item.notifierItem().serviceName();
    const auto activate = [&] {
        QDBusMessage call =
            QDBusMessage::createMethodCall(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate");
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
            UsageUpdate u;
            u.provider = Provider::claude;
            u.windows[LimitKind::fiveHour] = LimitWindow{10 + step % 80, std::nullopt, std::nullopt};
            u.observedAt = clock.now();
            const QString before = item.notifierItem().label();
            store.ingest({u});
            const double inStore = sinceChange.nsecsElapsed() / 1e6;
            waitFor([&] { return item.notifierItem().label() != before; }, 1000);
            changes.push_back(sinceChange.nsecsElapsed() / 1e6);
            stored.push_back(inStore);
        }
        std::printf("%-34s %8.2f ms (median of %d)\n", label, median(changes), kChanges);
        std::printf("%-34s %8.2f ms\n", "  of which the store's own work", median(stored));
    };
    // Before the panel exists, and after: its content follows the store while closed, too.
    storeChanges("store change to item, no panel");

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

    storeChanges("store change to item, panel built");

    // Of that, what the item's content costs to make: the icon at every size, the text and the tooltip.
    std::vector<double> builds;
    for (int i = 0; i < kChanges; ++i) {
        QElapsedTimer t;
        t.start();
        const StatusItemContent content = StatusItemContent::build(store, settings, i % 2 == 0);
        builds.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf("%-34s %8.2f ms (median of %d)\n", "  of which the item's own content", median(builds), kChanges);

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
