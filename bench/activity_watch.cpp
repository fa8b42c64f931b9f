// Setting up the watch on Claude Code's projects folder over a large history (400 projects, 24,000
// transcripts): how long the main thread is blocked while the watch list is built and handed over, against
// the walk itself, which now runs on a background task. Also the refresher's whole rebuild (file watchers,
// activity watch, recent-activity scan, saved-usage check). Run by `make bench`.
//
// The main thread's block is the longest time between two turns of its event loop; it is given in wall time
// and in the main thread's own CPU time, which leaves out the moments when other processes on a busy machine
// had its core. `--cold` drops the kernel's page, dentry and inode caches before each run (needs root); without it the
// tree is warm in the caches after the first listing.

#include "Targets.h"
#include "model/AppSettings.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/FolderEvents.h"
#include "sources/ClaudeUsageRefresher.h"
#include "sources/HomeAccess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <sys/inotify.h>
#include <unistd.h>

using namespace lumenvane;

namespace {

constexpr int kProjects = 400;
constexpr int kTranscriptsPerProject = 60;
constexpr int kRuns = 9;
constexpr double kGoalMs = 5.0;

double msSince(const QElapsedTimer& t) {
    return double(t.nsecsElapsed()) / 1e6;
}

// CPU time of the calling thread: what it worked, not counting the time another process had its core.
double threadCpuMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

void makeTree(const QString& root) {
    for (int p = 0; p < kProjects; ++p) {
        const QString project = root + QStringLiteral("/-home-user-src-project-%1").arg(p);
        if (!QDir().mkpath(project))
            qFatal("cannot create %s", qPrintable(project));
        for (int t = 0; t < kTranscriptsPerProject; ++t) {
            QFile f(project + QStringLiteral("/%1-session.jsonl").arg(t, 8, 10, QLatin1Char('0')));
            if (!f.open(QIODevice::WriteOnly) || f.write("{\"type\":\"user\"}\n") < 0)
                qFatal("cannot write %s", qPrintable(f.fileName()));
        }
    }
}

bool dropCaches() {
    ::sync();
    QFile f(QStringLiteral("/proc/sys/vm/drop_caches"));
    return f.open(QIODevice::WriteOnly) && f.write("3\n") == 2;
}

// Measures the longest time the event loop went without a turn while `until` is false, after `begin` ran
// (its own duration included: it runs on the main thread too).
struct Stall {
    double beginMs = 0;      // the synchronous part
    double longestMs = 0;    // the longest gap between two turns of the loop, `begin` included (wall time)
    double longestCpuMs = 0; // the most the main thread worked between two turns: the gap without preemption
    double totalMs = 0;      // until `until` held
};

Stall measure(const std::function<void()>& begin, const std::function<bool()>& until, int timeoutMs) {
    Stall s;
    QElapsedTimer total;
    QElapsedTimer sinceTurn;
    double cpuAtTurn = 0;
    QTimer turn;
    turn.setTimerType(Qt::PreciseTimer);
    turn.setInterval(0);
    QObject::connect(&turn, &QTimer::timeout, [&] {
        const double cpu = threadCpuMs();
        s.longestMs = std::max(s.longestMs, msSince(sinceTurn));
        s.longestCpuMs = std::max(s.longestCpuMs, cpu - cpuAtTurn);
        sinceTurn.start();
        cpuAtTurn = cpu;
    });
    turn.start();
    total.start();
    sinceTurn.start();
    cpuAtTurn = threadCpuMs();
    begin();
    s.beginMs = msSince(total);
    while (!until() && total.elapsed() < timeoutMs)
        QCoreApplication::processEvents();
    // A few more turns, so that the turn after the handover is counted too.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    s.totalMs = msSince(total);
    s.longestMs = std::max(s.longestMs, s.beginMs);
    return s;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void report(const char* what, const std::vector<double>& v) {
    std::printf("  %-48s median %8.2f ms   max %8.2f ms   (", what, median(v), *std::max_element(v.begin(), v.end()));
    for (std::size_t i = 0; i < v.size(); ++i)
        std::printf(i == 0 ? "%.2f" : " %.2f", v[i]);
    std::printf(")\n");
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const bool cold = app.arguments().contains(QStringLiteral("--cold"));
    if (cold && !dropCaches()) {
        std::printf("--cold needs root (writing /proc/sys/vm/drop_caches); measuring warm\n");
    }
    const auto prepare = [&] {
        if (cold)
            dropCaches();
    };

    QTemporaryDir home;
    if (!home.isValid())
        qFatal("no temporary folder");
    const QString projects = home.filePath(QStringLiteral(".claude/projects"));
    makeTree(projects);
    std::printf("activity watch over %d projects, %d transcripts (%s caches), %d runs\n", kProjects,
                kProjects * kTranscriptsPerProject, cold ? "cold" : "warm", kRuns);

    // The walk itself, as it used to run on the main thread.
    std::vector<double> walk;
    for (int i = 0; i < kRuns; ++i) {
        prepare();
        const int fd = inotify_init1(IN_CLOEXEC);
        if (fd < 0)
            qFatal("no inotify");
        FolderEvents::Folders folders;
        QElapsedTimer t;
        t.start();
        FolderEvents::watchBelow(fd, projects, folders);
        walk.push_back(msSince(t));
        ::close(fd);
        if (folders.size() != kProjects)
            qFatal("watched %d folders, expected %d", int(folders.size()), kProjects);
    }
    report("walk and watch (now on a background task)", walk);

    std::vector<double> blocked, worked, constructed, ready;
    for (int i = 0; i < kRuns; ++i) {
        prepare();
        std::unique_ptr<FolderEvents> events;
        const Stall s =
            measure([&] { events = std::make_unique<FolderEvents>(projects, std::chrono::seconds(5), [] {}); },
                    [&] { return events->isWatching(); }, 30'000);
        if (!events->isWatching() || events->watchedFolders() != kProjects + 1)
            qFatal("the watch was not set up");
        blocked.push_back(s.longestMs);
        worked.push_back(s.longestCpuMs);
        constructed.push_back(s.beginMs);
        ready.push_back(s.totalMs);
    }
    report("FolderEvents: constructor", constructed);
    report("FolderEvents: longest loop gap, wall", blocked);
    report("FolderEvents: longest loop gap, main thread's work", worked);
    report("FolderEvents: until watching", ready);

    // The refresher's whole rebuild, as at launch: its background scans run within the window measured.
    HomeAccess::setRealHomeOverride(home.path());
    std::vector<double> rebuild, rebuildWork, started;
    for (int i = 0; i < kRuns; ++i) {
        prepare();
        QTemporaryDir config;
        Defaults defaults(config.filePath(QStringLiteral("defaults.json")));
        defaults.setValue(HomeAccess::grantKey, home.path().toUtf8());
        AppSettings settings(defaults);
        settings.setEnabledClaude(true);
        HomeAccess access(defaults);
        ClaudeUsageRefresher refresher(settings, access, [] {});
        QElapsedTimer window;
        const Stall s = measure(
            [&] {
                window.start();
                refresher.start();
            },
            [&] { return window.elapsed() >= 1000; }, 30'000);
        rebuild.push_back(s.longestMs);
        rebuildWork.push_back(s.longestCpuMs);
        started.push_back(s.beginMs);
    }
    HomeAccess::setRealHomeOverride(std::nullopt);
    report("refresher start: the call itself", started);
    report("refresher start: longest loop gap, wall", rebuild);
    report("refresher start: longest loop gap, main thread's work", rebuildWork);

    // What the loop shows with nothing to do: the machine's own noise.
    std::vector<double> idle, idleWork;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer window;
        window.start();
        const Stall s = measure([] {}, [&] { return window.elapsed() >= 1000; }, 30'000);
        idle.push_back(s.longestMs);
        idleWork.push_back(s.longestCpuMs);
    }
    report("idle loop, 1 s: longest gap, wall", idle);
    report("idle loop, 1 s: longest gap, main thread's work", idleWork);

    // Judged on the median run: a single run can catch the machine's own hiccups (see the idle loop).
    std::vector<double> work = worked;
    work.insert(work.end(), rebuildWork.begin(), rebuildWork.end());
    std::vector<double> wall = blocked;
    wall.insert(wall.end(), rebuild.begin(), rebuild.end());
    const double typical = median(work);
    std::printf(
        "  main thread blocked by the set-up: median %.2f ms, max %.2f ms of its own work (goal: under %.0f ms)"
        " %s\n  wall clock, with the time other threads and processes had its core: median %.2f ms, max %.2f ms\n",
        typical, *std::max_element(work.begin(), work.end()), kGoalMs, bench::verdict(typical < kGoalMs), median(wall),
        *std::max_element(wall.begin(), wall.end()));
    return bench::result();
}
