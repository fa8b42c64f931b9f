// Pipelined floods at a tray item from another process, on a session bus with Debian's session limits: the
// longest the UI thread is held while each runs, and the memory the process keeps after it. A flood is a
// client that sends thousands of calls without waiting for answers (tray_menu_flood): the menu's
// GetGroupProperties with 100,000 ids each, icon reads, GetAll. Re-runs itself under dbus-run-session.
#include "Targets.h"
#include "platform/DBusMenu.h"
#include "platform/StatusNotifierItem.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

using namespace lumenvane;

namespace {

// What the UI thread may be held for, and what a flood may leave behind.
constexpr qint64 kMostHeldMs = 100;
constexpr double kMostKeptMiB = 10;

double residentMiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    return 0;
}

// Runs the event loop for `ms`, while a timer every 10 ms notes how late it fires: the longest lateness is
// the longest the UI thread was held.
qint64 spin(int ms, const std::function<bool()>& done = {}) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 held = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        held = std::max(held, clock.elapsed() - last - 10);
        last = clock.elapsed();
    });
    tick.start(10);
    while (clock.elapsed() < ms && !(done && done()))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    return held;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("LUMENVANE_BENCH_BUS")) {
        setenv("LUMENVANE_BENCH_BUS", "1", 1);
        execlp("dbus-run-session", "dbus-run-session", "--config-file=" LUMENVANE_SESSION_BUS_CONF, "--", argv[0],
               static_cast<char*>(nullptr));
        std::perror("dbus-run-session");
        return 1;
    }
    QCoreApplication app(argc, argv);

    StatusNotifierItem item(StatusNotifierItem::OwnConnection{}, QStringLiteral("lumenvane"),
                            QStringLiteral("Lumenvane"));
    SniPixmaps icons;
    for (int size : {16, 22, 24, 32, 48})
        icons.append(SniPixmap{size, size, QByteArray(size * size * 4, '\x7f')});
    item.setIcon(icons, QStringLiteral("Claude: 5-hour 40%"));
    item.setToolTip(QStringLiteral("Claude: 5-hour 40%"), QStringLiteral("Claude\n5-hour  40%"));
    item.menu().setRows(
        {{QStringLiteral("Refresh now"), {}}, {QStringLiteral("Settings…"), {}}, {QStringLiteral("Quit"), {}}});
    item.publish(false);
    spin(1000, [&] { return item.bus().isConnected(); });
    if (!item.bus().isConnected()) {
        std::fprintf(stderr, "the item has no connection\n");
        return 1;
    }
    spin(500);
    const double start = residentMiB();
    std::printf("resident at start: %.1f MiB\n", start);

    struct Flood {
        const char* method;
        int count;
    };
    for (const Flood& flood : {Flood{"GetGroupProperties", 400}, Flood{"IconPixmap", 20000}, Flood{"GetAll", 5000}}) {
        QProcess client;
        client.start(QStringLiteral(LUMENVANE_MENU_FLOOD),
                     {item.bus().baseService(), QString::fromLatin1(flood.method), QString::number(flood.count)});
        QElapsedTimer took;
        took.start();
        const qint64 held = spin(180000, [&] { return client.state() == QProcess::NotRunning; });
        const qint64 ms = took.elapsed();
        spin(2000);
        const double kept = residentMiB() - start;
        const QString answer = QString::fromUtf8(client.readAllStandardOutput()).trimmed();
        const bool ok = held <= kMostHeldMs && kept <= kMostKeptMiB;
        std::printf("%-18s x %5d: %s in %lld ms; UI thread held at most %lld ms (target %lld), %.1f MiB kept "
                    "(target %.0f): %s\n",
                    flood.method, flood.count, qPrintable(answer), static_cast<long long>(ms),
                    static_cast<long long>(held), static_cast<long long>(kMostHeldMs), kept, kMostKeptMiB,
                    bench::verdict(ok));
    }
    return bench::result();
}
