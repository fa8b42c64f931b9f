// The whole application's cost of a large .claude.json that Claude Code keeps rewriting: the real lumenvane
// executable runs in a throw-away home, and a file of 1, 6 and 12 MiB of project history is replaced N times the
// way Claude Code saves it (a temporary file renamed over it). Each rewrite waits until the application has read
// the new file (its read count in /proc grew by the file's size) and its CPU time has stopped moving.
// Two kinds of rewrite: with a fresh usage cache (the numbers shown change), and the usual save after a prompt
// (history and counters change, nothing shown does). Reports the application's CPU time per rewrite of each
// kind (all its threads, in nanoseconds from the scheduler; after a first large version, which grows its buffers
// once), less what it spends over the same time with nothing changing (measured before, over 10 s; shown as
// "idle less"), against python3's json.loads of the same file, and its resident memory before the large file
// came and once it has settled after the rewrites. Exits 1 when a rewrite costs more than a fifth of json.loads or
// memory stays more than 25 MB above the start.
// Run by `make bench` (usage: bench_app_config_rewrite [rewrites] [MiB ...]); needs python3 and nss_wrapper.

#include "Targets.h"
#include "e2e/AppHarness.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QMap>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <unistd.h>

namespace {

constexpr qint64 MiB = 1024 * 1024;
constexpr double kRssMarginMiB = 25e6 / MiB; // 25 MB
constexpr double kShareOfPython = 0.2;

QByteArray procFile(qint64 pid, const char* name) {
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The CPU time of each of the process's threads so far, in nanoseconds (the scheduler's count: the tick-based
// times in /proc/<pid>/stat move in steps of 10 ms, coarser than a rewrite costs).
QMap<QString, qint64> threadNanos(qint64 pid) {
    QMap<QString, qint64> nanos;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks.filePath(tid + QStringLiteral("/schedstat")));
        if (f.open(QIODevice::ReadOnly))
            nanos.insert(tid, f.readAll().split(' ').first().toLongLong());
    }
    return nanos;
}

// The CPU time spent since `before` by the threads there are now, in seconds. A thread that ended meanwhile
// takes its last moments along; the application's workers stay.
double cpuSince(qint64 pid, const QMap<QString, qint64>& before) {
    qint64 spent = 0;
    const QMap<QString, qint64> now = threadNanos(pid);
    for (auto it = now.begin(); it != now.end(); ++it)
        spent += it.value() - before.value(it.key(), 0);
    return double(spent) / 1e9;
}

// The process's CPU time so far, in seconds, as far as its living threads count it.
double cpuSeconds(qint64 pid) {
    return cpuSince(pid, {});
}

// A "Name: value" line of /proc/<pid>/<file>, as a number.
qint64 procValue(qint64 pid, const char* file, const QByteArray& name) {
    for (const QByteArray& line : procFile(pid, file).split('\n'))
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed().split(' ').first().toLongLong();
    return -1;
}

double rssMiB(qint64 pid) {
    return double(procValue(pid, "status", "VmRSS")) / 1024.0;
}

double peakRssMiB(qint64 pid) {
    return double(procValue(pid, "status", "VmHWM")) / 1024.0;
}

// Bytes the process has read from files and sockets so far.
qint64 bytesRead(qint64 pid) {
    return procValue(pid, "io", "rchar");
}

// Waits until the process's CPU time has not moved for `quiet` ms; false when it keeps moving past `timeoutMs`.
bool settle(qint64 pid, int quiet = 700, int timeoutMs = 60000) {
    QElapsedTimer total;
    total.start();
    QElapsedTimer still;
    still.start();
    double last = cpuSeconds(pid);
    while (total.elapsed() < timeoutMs) {
        QThread::msleep(50);
        const double now = cpuSeconds(pid);
        if (now != last) {
            last = now;
            still.restart();
        } else if (still.elapsed() >= quiet) {
            return true;
        }
    }
    return false;
}

// Claude Code writes its config with two spaces per level; Qt indents with four.
QByteArray twoSpaceIndent(const QByteArray& qtIndented) {
    QByteArray out;
    out.reserve(qtIndented.size());
    for (const QByteArray& line : qtIndented.split('\n')) {
        qsizetype spaces = 0;
        while (spaces < line.size() && line.at(spaces) == ' ')
            ++spaces;
        out += QByteArray(spaces / 2, ' ');
        out += line.mid(spaces);
        out += '\n';
    }
    out.chop(1);
    return out;
}

const char* const kPrompts[] = {
    "fix the failing test in the parser and explain why it failed",
    "refactor the settings pane so that the tabs share one layout; keep the keyboard order",
    "why does the build warn about \"unused parameter\" in the D-Bus adaptor?",
    "add a benchmark for the panel and compare it with the previous run\nthen update the notes",
    "review the diff for memory leaks — especially the thread pool",
    "write the changelog entry for 2.4.0 (the Wayland fixes, the new tray icon)",
    "/compact",
    "run the linters and fix what they report",
    "rename `m_state` to `m_phase` everywhere and update the comments",
    "the CI job times out on arm64; find out where it hangs",
};

const char* const kFiles[] = {"src/main.cpp",       "src/app/Window.cpp",  "README.md",         "CMakeLists.txt",
                              "tests/TestMain.cpp", "scripts/release.sh",  "src/model/Store.h", "docs/guide.md",
                              "package.json",       "src/util/strings.ts", "Cargo.toml",        "pyproject.toml"};

// One project of the history Claude Code keeps per working folder.
QJsonObject project(QRandomGenerator& random, int index) {
    QJsonArray history;
    const int entries = 40 + int(random.bounded(60));
    for (int h = 0; h < entries; ++h) {
        QJsonObject pasted;
        if (random.bounded(8) == 0) {
            QString text;
            const int lines = 5 + int(random.bounded(40));
            for (int l = 0; l < lines; ++l)
                text += QStringLiteral("    at Object.<anonymous> (/home/user/src/app/lib/module%1.js:%2:%3)\n")
                            .arg(random.bounded(90))
                            .arg(random.bounded(900))
                            .arg(random.bounded(80));
            pasted.insert(QStringLiteral("1"), QJsonObject{{"id", 1}, {"type", "text"}, {"content", text}});
        }
        const QString prompt = QString::fromUtf8(kPrompts[random.bounded(int(std::size(kPrompts)))]);
        history.append(
            QJsonObject{{"display", pasted.isEmpty() ? prompt : prompt + QStringLiteral(" [Pasted text #1]")},
                        {"pastedContents", pasted}});
    }
    QJsonArray examples;
    for (int f = 0; f < 5; ++f)
        examples.append(QString::fromLatin1(kFiles[random.bounded(int(std::size(kFiles)))]));
    const double cost = random.bounded(2000) / 100.0;
    return QJsonObject{
        {"allowedTools", QJsonArray{"Bash(make:*)", "Edit"}},
        {"history", history},
        {"mcpContextUris", QJsonArray{}},
        {"mcpServers", QJsonObject{}},
        {"enabledMcpjsonServers", QJsonArray{}},
        {"disabledMcpjsonServers", QJsonArray{}},
        {"hasTrustDialogAccepted", true},
        {"projectOnboardingSeenCount", int(random.bounded(5))},
        {"hasClaudeMdExternalIncludesApproved", false},
        {"hasClaudeMdExternalIncludesWarningShown", false},
        {"exampleFiles", examples},
        {"exampleFilesGeneratedAt", 1797000000000.0 + index * 1000.0},
        {"lastCost", cost},
        {"lastAPIDuration", int(random.bounded(900000))},
        {"lastToolDuration", int(random.bounded(90000))},
        {"lastDuration", int(random.bounded(3600000))},
        {"lastLinesAdded", int(random.bounded(900))},
        {"lastLinesRemoved", int(random.bounded(300))},
        {"lastTotalInputTokens", int(random.bounded(90000))},
        {"lastTotalOutputTokens", int(random.bounded(90000))},
        {"lastTotalCacheCreationInputTokens", int(random.bounded(900000))},
        {"lastTotalCacheReadInputTokens", int(random.bounded(9000000))},
        {"lastTotalWebSearchRequests", 0},
        {"lastModelUsage", QJsonObject{{"claude-sonnet-4-5-20250929",
                                        QJsonObject{{"inputTokens", int(random.bounded(90000))},
                                                    {"outputTokens", int(random.bounded(90000))},
                                                    {"cacheReadInputTokens", int(random.bounded(900000))},
                                                    {"cacheCreationInputTokens", int(random.bounded(90000))},
                                                    {"webSearchRequests", 0},
                                                    {"costUSD", cost}}}}},
        {"lastSessionId", QStringLiteral("0b6f%1-5c1e-4e0a-9d0b-6a2f3c4d5e6f").arg(index, 4, 16, QLatin1Char('0'))}};
}

// The recorded Claude Code 2.x file, with about `size` bytes of project history.
QJsonObject largeConfig(qint64 size) {
    QFile sample(QStringLiteral(LUMENVANE_TEST_DATA "/local/claude-code-max.json"));
    if (!sample.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(sample.fileName()));
    QJsonObject config = QJsonDocument::fromJson(sample.readAll()).object();
    QRandomGenerator random(36);
    QJsonObject projects;
    qint64 approx = 0;
    for (int p = 0; approx < size; ++p) {
        const QJsonObject entry = project(random, p);
        // As it is written below: two levels deeper, two spaces more per level and line.
        const QByteArray text = twoSpaceIndent(QJsonDocument(entry).toJson(QJsonDocument::Indented));
        approx += text.size() + 4 * (text.count('\n') + 1) + 64;
        projects.insert(QStringLiteral("/home/user/src/project-%1").arg(p), entry);
    }
    config.insert(QStringLiteral("projects"), projects);
    return config;
}

// The file after Claude Code's `round`-th save: one more start, a fresh usage cache with `used` percent of
// the five hours used.
QByteArray saved(QJsonObject config, int round, int used) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    config.insert(QStringLiteral("numStartups"), 100 + round);
    QJsonObject cache = config.value(QStringLiteral("cachedUsageUtilization")).toObject();
    QJsonObject utilization = cache.value(QStringLiteral("utilization")).toObject();
    utilization.insert(QStringLiteral("five_hour"),
                       QJsonObject{{"utilization", used}, {"resets_at", now.addSecs(3600).toString(Qt::ISODate)}});
    utilization.insert(QStringLiteral("seven_day"),
                       QJsonObject{{"utilization", 35}, {"resets_at", now.addDays(3).toString(Qt::ISODate)}});
    cache.insert(QStringLiteral("utilization"), utilization);
    cache.insert(QStringLiteral("fetchedAtMs"), double(now.addSecs(-5).toMSecsSinceEpoch()));
    config.insert(QStringLiteral("cachedUsageUtilization"), cache);
    return twoSpaceIndent(QJsonDocument(config).toJson(QJsonDocument::Indented));
}

// As Claude Code saves it: the whole file to a temporary name beside it, renamed over the old one.
bool replace(const QString& path, const QByteArray& bytes, int round) {
    const QString temporary = path + QStringLiteral(".tmp.%1.%2").arg(::getpid()).arg(round);
    return e2e::writeFile(temporary, bytes) && ::rename(QFile::encodeName(temporary), QFile::encodeName(path)) == 0;
}

// python3's json.loads of the file's text: the best of five, in seconds.
std::optional<double> pythonLoads(const QString& path) {
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import json, sys, timeit\n"
                                 "text = open(sys.argv[1], encoding='utf-8').read()\n"
                                 "print(min(timeit.repeat(lambda: json.loads(text), number=1, repeat=5)))\n"),
                  path});
    if (!python.waitForFinished(120000) || python.exitCode() != 0)
        return std::nullopt;
    bool ok = false;
    const double seconds = python.readAllStandardOutput().trimmed().toDouble(&ok);
    return ok ? std::optional(seconds) : std::nullopt;
}

int remainingFiveHour(const QJsonObject& snapshot) {
    return snapshot.value("claude").toObject().value("fiveHour").toObject().value("remaining").toInt(-1);
}

struct Figures {
    qint64 size = 0;
    int projects = 0;
    double firstCpu = 0;
    double readPerRewrite = 0;
    double changedMs = 0; // CPU per rewrite with new numbers
    double usualMs = 0;   // CPU per rewrite that changes nothing shown
    double pythonMs = 0;
    double idleMsPerSecond = 0; // CPU with nothing changing
    double rewriteSeconds = 0;  // wall time of a rewrite until the application is quiet again
    double startRss = 0;
    double steadyRss = 0;
    double peakRss = 0;
};

// The file after a prompt: the history grows and the counters move, the usage cache stays as it was.
QByteArray afterPrompt(const QByteArray& file, int round) {
    QByteArray bytes = file;
    const qsizetype at = bytes.indexOf("\"numStartups\": ");
    if (at < 0)
        qFatal("no numStartups in the generated file");
    const qsizetype end = bytes.indexOf(',', at);
    bytes.replace(at, end - at, "\"numStartups\": " + QByteArray::number(1000 + round));
    const qsizetype history = bytes.indexOf("\"history\": [");
    if (history < 0)
        qFatal("no history in the generated file");
    bytes.insert(history + 12, "\n          {\n            \"display\": \"prompt " + QByteArray::number(round) +
                                   "\",\n            \"pastedContents\": {}\n          },");
    return bytes;
}

Figures measure(int rewrites, double configMiB) {
    e2e::App app;
    // The application takes its home from the user database: nss_wrapper names the throw-away one.
    if (!app.useUserDatabaseHome() ||
        !app.prepare(QJsonObject{
            {"enabledClaude", true},
            {"enabledChatGPT", false},
            // No `claude` is run: only the reading of its file is measured.
            {"claudeAskUsage", false},
            {"onboardingDone", true},
            {"homeBookmark", QJsonObject{{"$data", QString::fromLatin1(QFile::encodeName(app.home()).toBase64())}}}}))
        qFatal("cannot prepare the home folder");
    const QString path = app.filePath(QStringLiteral(".claude.json"));
    // Ends the run without leaving the application behind (qFatal would skip the harness's clean-up).
    const auto fail = [&app](const QString& why) {
        app.kill();
        std::fprintf(stderr, "app_config_rewrite: %s\n%s\n", qPrintable(why), app.output().constData());
        std::exit(1);
    };

    const QJsonObject large = largeConfig(qint64(configMiB * MiB));
    QJsonObject fresh = large;
    fresh.remove(QStringLiteral("projects"));
    // A new install's file first: the memory at start is the application's own, before any large file.
    if (!replace(path, saved(fresh, 0, 10), 0) || !app.launch())
        fail(QStringLiteral("the application did not start"));
    const qint64 pid = app.process()->processId();
    if (!QTest::qWaitFor([&] { return remainingFiveHour(app.snapshot()) == 90; }, 20000) || !settle(pid))
        fail(QStringLiteral("the application did not show the first file"));
    Figures figures;
    figures.startRss = rssMiB(pid);
    // What the application spends with nothing changing (its timers), per second: a rewrite's time holds some of
    // it, which the rewrite did not cause.
    {
        const QMap<QString, qint64> before = threadNanos(pid);
        QElapsedTimer quiet;
        quiet.start();
        QThread::msleep(10000);
        figures.idleMsPerSecond = cpuSince(pid, before) * 1000.0 / (double(quiet.nsecsElapsed()) / 1e9);
    }
    figures.projects = int(large.value(QStringLiteral("projects")).toObject().size());

    // Replaces the file and waits until the application has read it and is quiet again: its CPU time for that.
    int round = 0;
    const auto rewrite = [&](const QByteArray& bytes) {
        ++round;
        figures.size = bytes.size();
        const qint64 readBefore = bytesRead(pid);
        const QMap<QString, qint64> cpuBefore = threadNanos(pid);
        QElapsedTimer wall;
        wall.start();
        if (!replace(path, bytes, round))
            fail(QStringLiteral("cannot replace ") + path);
        if (!QTest::qWaitFor([&] { return bytesRead(pid) - readBefore >= bytes.size(); }, 30000) || !settle(pid))
            fail(QStringLiteral("rewrite %1 of %2 bytes was not read (%3 read)")
                     .arg(round)
                     .arg(bytes.size())
                     .arg(bytesRead(pid) - readBefore));
        const double spent = cpuSince(pid, cpuBefore);
        // Less what the application would have spent meanwhile anyway.
        const double seconds = double(wall.nsecsElapsed()) / 1e9;
        figures.rewriteSeconds = seconds;
        return std::pair(spent - figures.idleMsPerSecond / 1000.0 * seconds, bytesRead(pid) - readBefore);
    };

    // The first large version makes the application's buffers grow to it, once; the rewrites after it are what
    // the user pays again and again.
    figures.firstCpu = rewrite(saved(large, 0, 10)).first;
    double cpu = 0;
    qint64 read = 0;
    QByteArray last;
    for (int i = 1; i <= rewrites; ++i) {
        last = saved(large, i, 10 + i % 80);
        const auto [spent, bytes] = rewrite(last);
        cpu += spent;
        read += bytes;
    }
    figures.changedMs = cpu * 1000.0 / rewrites;
    figures.readPerRewrite = double(read) / double(figures.size) / rewrites;
    // The last reading reaches what the application shows.
    const int shown = 90 - rewrites % 80;
    if (!QTest::qWaitFor([&] { return remainingFiveHour(app.snapshot()) == shown; }, 30000) || !settle(pid))
        fail(QStringLiteral("the application does not show the last file"));
    cpu = 0;
    for (int i = 1; i <= rewrites; ++i)
        cpu += rewrite(last = afterPrompt(last, i)).first;
    figures.usualMs = cpu * 1000.0 / rewrites;
    if (remainingFiveHour(app.snapshot()) != shown)
        fail(QStringLiteral("a save after a prompt changed the numbers shown"));

    figures.steadyRss = rssMiB(pid);
    figures.peakRss = peakRssMiB(pid);
    const std::optional<double> python = pythonLoads(path);
    if (!python)
        fail(QStringLiteral("python3 could not load ") + path);
    figures.pythonMs = *python * 1000.0;
    if (!app.terminate())
        fail(QStringLiteral("the application did not end cleanly"));
    return figures;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication qapp(argc, argv);
    const int rewrites = argc > 1 ? QByteArray(argv[1]).toInt() : 20;
    // The sizes users have: the targets hold at each.
    QList<double> sizes;
    for (int i = 2; i < argc; ++i)
        sizes.append(QByteArray(argv[i]).toDouble());
    if (sizes.isEmpty())
        sizes = {1, 6, 12};
    if (rewrites < 1 || std::any_of(sizes.begin(), sizes.end(), [](double m) { return m <= 0 || m > 15; })) {
        std::fprintf(stderr, "usage: bench_app_config_rewrite [rewrites] [MiB of .claude.json, at most 15 ...]\n");
        return 2;
    }
    if (QStandardPaths::findExecutable("python3").isEmpty() || !e2e::haveNssWrapper()) {
        std::fprintf(stderr, "app_config_rewrite: python3 and nss_wrapper are needed (scripts/install-deps bench)\n");
        return 1;
    }

    std::printf("%d rewrites of each kind, after a first large version; CPU per rewrite against python3's json.loads "
                "(target at most %.2f)\n",
                rewrites, kShareOfPython);
    std::printf("%-10s %9s %10s %12s %8s %12s %8s %10s %7s %14s %22s\n", "size", "projects", "json.loads",
                "new numbers", "ratio", "after prompt", "ratio", "first", "reads", "idle less",
                "RSS start/steady/peak");
    for (const double configMiB : sizes) {
        const Figures f = measure(rewrites, configMiB);
        const bool changedMet = f.changedMs <= kShareOfPython * f.pythonMs;
        const bool usualMet = f.usualMs <= kShareOfPython * f.pythonMs;
        const bool memoryMet = f.steadyRss - f.startRss <= kRssMarginMiB;
        std::printf(
            "%5.1f MiB %9d %7.1f ms %9.2f ms %8.2f %9.2f ms %8.2f %7.1f ms %7.2f %5.2f ms/%.1f s %8.1f/%.1f/%.1f "
            "MiB\n",
            double(f.size) / MiB, f.projects, f.pythonMs, f.changedMs, f.changedMs / f.pythonMs, f.usualMs,
            f.usualMs / f.pythonMs, f.firstCpu * 1000.0, f.readPerRewrite, f.idleMsPerSecond * f.rewriteSeconds,
            f.rewriteSeconds, f.startRss, f.steadyRss, f.peakRss);
        std::printf("          new numbers: %s; after a prompt: %s; memory at most +%.1f MiB (25 MB) once settled "
                    "(+%.1f): %s\n",
                    bench::verdict(changedMet), bench::verdict(usualMet), kRssMarginMiB, f.steadyRss - f.startRss,
                    bench::verdict(memoryMet));
    }
    return bench::result();
}
