// What the application costs while nothing changes: the real lumenvane executable beside a real tray
// (xfce4-panel on a private X server and session bus), with both providers' files in its home and both
// providers' usage posted to its webhook, is left alone for a minute. Counted are the times its main thread
// went to sleep and was woken again (its voluntary context switches), and the CPU time of all its threads.
// Targets: at most 8 wakeups and under 10 ms of CPU a minute.
// Run by `make bench` (usage: bench_idle_wakeups [seconds measured, 60 unless given]); re-runs itself on a
// desktop of its own (tests/desktop/with-desktop.sh); needs xfce4-panel, Xvfb and nss_wrapper.

#include "Targets.h"
#include "desktop/TrayDesktop.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QMap>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

using namespace traydesktop;

namespace {

constexpr double kMostWakeupsPerMinute = 8;
constexpr double kMostCpuMsPerMinute = 10;

QByteArray procFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A "Name: value" line of a /proc status file, as a number.
qint64 statusValue(const QByteArray& status, const QByteArray& name) {
    for (const QByteArray& line : status.split('\n'))
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed().toLongLong();
    return -1;
}

// How often the process's main thread has given up the CPU of its own accord: each sleep in the event loop
// ends in a wakeup. (Being preempted on a busy machine is no wakeup.)
qint64 mainThreadSleeps(qint64 pid) {
    return statusValue(procFile(QStringLiteral("/proc/%1/task/%1/status").arg(pid)), "voluntary_ctxt_switches");
}

QString threadName(qint64 pid, const QString& tid) {
    return QString::fromUtf8(procFile(QStringLiteral("/proc/%1/task/%2/comm").arg(pid).arg(tid)).trimmed());
}

// The CPU time of every thread of the process, in nanoseconds, by thread: the scheduler's own count, finer
// than the clock ticks of /proc/<pid>/stat.
QHash<QString, qint64> threadCpu(qint64 pid) {
    QHash<QString, qint64> out;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        out.insert(tid, procFile(tasks + '/' + tid + "/schedstat").split(' ').value(0).toLongLong());
    return out;
}

// A Claude Code file whose cache Claude Code fetched a minute ago.
QByteArray claudeConfig(const QDateTime& now) {
    const QJsonObject account{{"accountUuid", "acc-1111"},
                              {"emailAddress", "user@example.com"},
                              {"organizationUuid", "org-2222"},
                              {"organizationType", "claude_max"}};
    const QJsonObject utilization{
        {"five_hour", QJsonObject{{"utilization", 31.5}, {"resets_at", now.addSecs(7000).toString(Qt::ISODate)}}},
        {"seven_day", QJsonObject{{"utilization", 62.0}, {"resets_at", now.addDays(3).toString(Qt::ISODate)}}}};
    const QJsonObject cache{{"fetchedAtMs", double(now.addSecs(-60).toMSecsSinceEpoch())},
                            {"accountUuid", "acc-1111"},
                            {"utilization", utilization}};
    return QJsonDocument(QJsonObject{{"numStartups", 12}, {"oauthAccount", account}, {"cachedUsageUtilization", cache}})
        .toJson();
}

// A Codex session log with its rate limits, written a minute ago.
QByteArray codexLog(const QDateTime& now) {
    const QString stamp = now.addSecs(-60).toString("yyyy-MM-ddTHH:mm:ss.zzzZ");
    const auto window = [](double used, qint64 minutes, qint64 resetsIn) {
        return QJsonObject{{"used_percent", used}, {"window_minutes", minutes}, {"resets_in_seconds", resetsIn}};
    };
    const QJsonObject limits{
        {"primary", window(12, 300, 9000)}, {"secondary", window(40, 10080, 400000)}, {"plan_type", "plus"}};
    const QJsonObject chatter{{"timestamp", stamp}, {"type", "response_item"}, {"payload", QJsonObject{}}};
    const QJsonObject record{{"timestamp", stamp},
                             {"type", "event_msg"},
                             {"payload", QJsonObject{{"type", "token_count"}, {"rate_limits", limits}}}};
    return QJsonDocument(chatter).toJson(QJsonDocument::Compact) + '\n' +
           QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
}

// Both providers as a sender of the webhook has them: 5-hour windows resetting within hours (shown to the
// minute), weekly ones within days; reset times off the whole minute, as real ones are.
QByteArray posted(const QDateTime& now) {
    const auto at = [&](qint64 seconds) { return now.addSecs(seconds).toString(Qt::ISODate); };
    return QStringLiteral(R"([{"provider":"claude","five_hour":{"remaining_percent":64,"resets_at":"%1"},)"
                          R"("weekly":{"remaining_percent":38,"resets_at":"%2"}},)"
                          R"({"provider":"chatgpt","five_hour":{"remaining_percent":81,"resets_at":"%3"},)"
                          R"("weekly":{"remaining_percent":57,"resets_at":"%4"}}])")
        .arg(at(2 * 3600 + 14 * 60 + 17), at(3 * 86400 + 5 * 3600 + 41), at(4 * 3600 + 2 * 60 + 43),
             at(5 * 86400 + 11 * 3600 + 29))
        .toUtf8();
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("LUMENVANE_BENCH_DESKTOP")) {
        setenv("LUMENVANE_BENCH_DESKTOP", "1", 1);
        execl(LUMENVANE_WITH_DESKTOP, LUMENVANE_WITH_DESKTOP, argv[0], argc > 1 ? argv[1] : nullptr,
              static_cast<char*>(nullptr));
        std::perror(LUMENVANE_WITH_DESKTOP);
        return 1;
    }
    QCoreApplication qapp(argc, argv);
    const int seconds = argc > 1 ? QByteArray(argv[1]).toInt() : 60;
    if (seconds < 10) {
        std::fprintf(stderr, "usage: bench_idle_wakeups [seconds measured, at least 10]\n");
        return 2;
    }
    if (!e2e::haveNssWrapper() || QStandardPaths::findExecutable("xfce4-panel").isEmpty()) {
        std::fprintf(stderr, "idle_wakeups: xfce4-panel and nss_wrapper are needed (scripts/install-deps bench)\n");
        return 1;
    }

    QTemporaryDir desktopHome;
    const QProcessEnvironment desktop = desktopEnvironment(desktopHome.path());
    Helper settingsDaemon;
    Helper tray;
    // The desktop's own complaints (no session manager, no sound) are not the benchmark's.
    const QString desktopLog = desktopHome.filePath(QStringLiteral("desktop.log"));
    if (const QString daemon = xfconfDaemon(); !daemon.isEmpty())
        settingsDaemon.start(daemon, {}, desktop, desktopLog);
    if (!tray.start("xfce4-panel", {"--disable-wm-check"}, desktop, desktopLog) ||
        !QTest::qWaitFor([] { return QDBusConnection::sessionBus().interface()->isServiceRegistered(kWatcher); },
                         20000)) {
        std::fprintf(stderr, "idle_wakeups: xfce4-panel did not start its tray\n");
        return 1;
    }

    e2e::App app;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (!prepareOnDesktop(app, desktop, QJsonObject{{"claudeAskUsage", false}}) ||
        !e2e::writeFile(app.filePath(".claude.json"), claudeConfig(now)) ||
        !e2e::writeFile(app.filePath(".codex/sessions/" + now.toString("yyyy/MM/dd") + "/rollout-2026-idle.jsonl"),
                        codexLog(now)))
        qFatal("cannot prepare the home folder");
    const auto fail = [&app](const char* why) {
        app.kill();
        std::fprintf(stderr, "idle_wakeups: %s\n%s\n", why, app.output().constData());
        std::exit(1);
    };
    if (!app.launch())
        fail("the application did not start");
    const qint64 pid = app.process()->processId();
    if (!postUsage(app, posted(now)))
        fail("the webhook refused the usage");
    if (!QTest::qWaitFor([&] { return listedOnce(itemServices(pid)) && itemServices(pid).size() == 2; }, 20000))
        fail("the tray did not list both items");
    // What follows the start and the post (the host's first reads, the paced snapshot) is over well before this.
    QTest::qWait(10000);

    const qint64 switchesBefore = mainThreadSleeps(pid);
    QHash<QString, qint64> first = threadCpu(pid);
    QHash<QString, qint64> last = first;
    QHash<QString, QString> names;
    for (auto it = first.begin(); it != first.end(); ++it)
        names.insert(it.key(), threadName(pid, it.key()));
    QElapsedTimer measured;
    measured.start();
    // The threads are looked at every second, so that one that ends meanwhile still counts up to then; this
    // process's own wakeups are its own.
    while (measured.elapsed() < seconds * 1000) {
        QThread::msleep(1000);
        const QHash<QString, qint64> now = threadCpu(pid);
        for (auto it = now.begin(); it != now.end(); ++it) {
            last.insert(it.key(), it.value());
            if (!names.contains(it.key()))
                names.insert(it.key(), threadName(pid, it.key()));
        }
    }
    const double minutes = double(measured.elapsed()) / 60000.0;
    const qint64 switches = mainThreadSleeps(pid) - switchesBefore;
    qint64 cpuNs = 0;
    // Where it went, by thread name (Qt's D-Bus thread, the X event reader, the readers' pool...).
    QMap<QString, qint64> byName;
    for (auto it = last.begin(); it != last.end(); ++it) {
        cpuNs += it.value() - first.value(it.key(), 0);
        byName[it.key() == QString::number(pid) ? QStringLiteral("main") : names.value(it.key())] +=
            it.value() - first.value(it.key(), 0);
    }
    if (!app.running() || switchesBefore < 0)
        fail("the application ended while it was measured");
    if (!app.terminate())
        fail("the application did not end cleanly");

    const double wakeups = double(switches) / minutes;
    const double cpuMs = double(cpuNs) / 1e6 / minutes;
    std::printf("idle beside xfce4-panel, both providers posted, %d s measured\n", seconds);
    std::printf("main thread wakeups %.1f a minute (target at most %.0f): %s\n", wakeups, kMostWakeupsPerMinute,
                bench::verdict(wakeups <= kMostWakeupsPerMinute));
    std::printf("CPU of all threads %.1f ms a minute (target under %.0f ms): %s\n", cpuMs, kMostCpuMsPerMinute,
                bench::verdict(cpuMs < kMostCpuMsPerMinute));
    std::printf("  by thread, ms a minute:");
    for (auto it = byName.begin(); it != byName.end(); ++it)
        if (it.value() > 0)
            std::printf(" %s %.1f", qPrintable(it.key()), double(it.value()) / 1e6 / minutes);
    std::printf("\n");
    return bench::result();
}
