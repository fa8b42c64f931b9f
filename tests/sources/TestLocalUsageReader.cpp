#include "sources/LocalUsageReader.h"

#include "common/EnvGuard.h"
#include "common/UsageFixture.h"
#include "sources/CodexSessionLogs.h"
#include "sources/HomeAccess.h"
#include "sources/HomeAccessPrompter.h"
#include "sources/ToolLocations.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <sys/stat.h>

using namespace lumenvane;

namespace {

const QDateTime t0 = QDateTime(QDate(2026, 5, 4), QTime(12, 0), QTimeZone::utc());
const double t0Ms = double(t0.toMSecsSinceEpoch());

struct GrantingPrompter : HomeAccessPrompter {
    QString folder;
    void chooseFolder(const QString&, const QString&, const QString&, Chosen done) override { done(folder); }
    void showAlert(const QString&, const QString&) override {}
};

QByteArray fixture(const QString& name) {
    QFile f(QStringLiteral(LUMENVANE_TEST_DATA "/local/") + name);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return f.readAll();
}

QJsonObject fixtureObject(const QString& name) {
    return QJsonDocument::fromJson(fixture(name)).object();
}

QDateTime at(double ms) {
    return QDateTime::fromMSecsSinceEpoch(qint64(ms), QTimeZone::utc());
}

QJsonObject sample(double t, std::optional<double> fh, std::optional<double> sd, const QString& org = "org-2222") {
    QJsonObject u;
    if (fh)
        u.insert("fh", *fh);
    if (sd)
        u.insert("sd", *sd);
    return QJsonObject{{"org", org}, {"t", t}, {"u", u}};
}

QByteArray samples(const QJsonArray& list) {
    return QJsonDocument(QJsonObject{{"samples", list}}).toJson();
}

QByteArray codexRecord(const QString& stamp, double used) {
    const QJsonObject limits{{"primary", QJsonObject{{"used_percent", used}, {"window_minutes", 300}}},
                             {"secondary", QJsonObject{{"used_percent", 10}, {"window_minutes", 10080}}},
                             {"plan_type", "pro"}};
    const QJsonObject rec{{"timestamp", stamp}, {"payload", QJsonObject{{"rate_limits", limits}}}};
    return QJsonDocument(rec).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace

class TestLocalUsageReader : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<UsageFixture> m_usage; // the settings file in a folder of its own, beside the home
    std::unique_ptr<HomeAccess> m_access;
    std::unique_ptr<LocalUsageReader> m_reader;

    QString home() const { return m_home->path(); }

    void write(const QString& relative, const QByteArray& bytes) {
        const QString path = QDir(home()).filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(bytes), bytes.size());
    }

    void writeConfig(const QJsonObject& config) {
        write(LocalUsageReader::claudeConfigFile, QJsonDocument(config).toJson());
    }
    void writeSamples(const QJsonArray& list) { write(LocalUsageReader::desktopSamplesFile, samples(list)); }

    // The fixture's cache with its fetch time and accounts replaced.
    static QJsonObject config(double fetchedAtMs, const QJsonValue& cacheAccount = "acc-1111",
                              const QJsonValue& account = "acc-1111") {
        QJsonObject c = fixtureObject("claude.json");
        QJsonObject cache = c["cachedUsageUtilization"].toObject();
        QJsonObject oauth = c["oauthAccount"].toObject();
        cache["fetchedAtMs"] = fetchedAtMs;
        if (cacheAccount.isUndefined())
            cache.remove("accountUuid");
        else
            cache["accountUuid"] = cacheAccount;
        if (account.isUndefined())
            oauth.remove("accountUuid");
        else
            oauth["accountUuid"] = account;
        c["cachedUsageUtilization"] = cache;
        c["oauthAccount"] = oauth;
        return c;
    }

    // A session log in `folder` (relative to the home folder), modified `minutesAgo` before the clock's time.
    void writeCodex(const QByteArray& content, double minutesAgo = 1, const QString& folder = ".codex") {
        const QString relative = folder + "/sessions/2026/05/04/rollout-a.jsonl";
        write(relative, content);
        QFile f(QDir(home()).filePath(relative));
        QVERIFY(f.open(QIODevice::ReadWrite));
        f.setFileTime(m_usage->clock.now().addMSecs(qint64(-minutesAgo * 60'000)), QFileDevice::FileModificationTime);
    }

    std::optional<LocalUsageReader::ClaudeResult> claude(double newerThan = 0) {
        return LocalUsageReader::claude(ToolLocations::of(home(), {}, {}), newerThan, t0);
    }
    QString samplesPath() const { return QDir(home()).filePath(LocalUsageReader::desktopSamplesFile); }

    // The line of a captured log that carries its rate limits.
    static QByteArray rateLimitsLine(const QByteArray& log) {
        for (const QByteArray& line : log.split('\n'))
            if (line.contains("\"rate_limits\""))
                return line + '\n';
        qFatal("no rate limits in the log");
    }

    // Claude's usage as a webhook client posts it: a 5-hour window, no observation time.
    static UsageUpdate webhookUpdate(qint64 fiveHourLeft) {
        UsageUpdate u;
        u.provider = Provider::claude;
        u.windows[LimitKind::fiveHour] = LimitWindow{fiveHourLeft, std::nullopt, std::nullopt};
        return u;
    }

    const ProviderUsage& usage(Provider p) const { return m_usage->store.usage().at(p); }

    // One read through the reader, waited for.
    void readOnce(bool claudeOnly = false) {
        QSignalSpy finished(m_reader.get(), &LocalUsageReader::readFinished);
        m_reader->refresh(claudeOnly);
        QVERIFY(m_reader->isReading());
        QVERIFY(finished.wait(10'000));
        QVERIFY(!m_reader->isReading());
    }

    void waitForRead() {
        QSignalSpy finished(m_reader.get(), &LocalUsageReader::readFinished);
        QVERIFY(finished.wait(10'000));
    }

    bool has(Provider p) const { return m_usage->store.usage().count(p) > 0; }

private slots:
    void init() {
        m_home = std::make_unique<QTemporaryDir>();
        HomeAccess::setRealHomeOverride(home());
        m_usage = std::make_unique<UsageFixture>(t0);
        m_usage->defaults.setValue(HomeAccess::grantKey, home().toUtf8());
        m_access = std::make_unique<HomeAccess>(m_usage->defaults);
        QCOMPARE(m_access->home(), home());
        m_reader = std::make_unique<LocalUsageReader>(m_usage->settings, m_usage->store, *m_access, m_usage->clock);
    }

    void cleanup() {
        m_reader.reset();
        m_access.reset();
        m_usage.reset();
        HomeAccess::setRealHomeOverride(std::nullopt);
    }

    // --- reading Claude's files ---

    void cacheAndNewerDesktopSample() {
        write(LocalUsageReader::claudeConfigFile, fixture("claude.json"));
        write(LocalUsageReader::desktopSamplesFile, fixture("plan-usage-history.json"));
        const auto r = claude();
        QVERIFY(r);
        QCOMPARE(r->updates.size(), 1);
        const UsageUpdate& u = r->updates.first();
        // The newest sample of the organisation (5 min ago) beats the cache (10 min ago); the other
        // organisation's later sample does not count.
        const double sampleAt = 1777895700000.0;
        QCOMPARE(r->fetchedAt, sampleAt);
        QCOMPARE(u.provider, Provider::claude);
        QCOMPARE(u.plan, std::optional<QString>("Max"));
        QCOMPARE(u.observedAt, std::optional<QDateTime>(at(sampleAt)));
        // 40.5 used: 59.5 left rounds to 60; the cache's later reset times carry over.
        QCOMPARE(u.windows.at(LimitKind::fiveHour),
                 (LimitWindow{60, QDateTime(QDate(2026, 5, 4), QTime(14, 0), QTimeZone::utc()), std::nullopt}));
        QCOMPARE(u.windows.at(LimitKind::weekly),
                 (LimitWindow{30, QDateTime(QDate(2026, 5, 8), QTime(9, 0), QTimeZone::utc()), std::nullopt}));
        QVERIFY(!u.noWeeklyLimit);

        // Unchanged files: nothing newer.
        QVERIFY(!claude(r->fetchedAt));
        QVERIFY(claude(r->fetchedAt - 1));
    }

    void futureLimit_data() {
        QTest::addColumn<double>("fetchedAt");
        QTest::addColumn<bool>("cacheUsed");
        QTest::newRow("exactly 300 s ahead") << t0Ms + 300'000 << true;
        QTest::newRow("one ms more") << t0Ms + 300'001 << false;
        QTest::newRow("zero") << 0.0 << false;
        QTest::newRow("negative") << -5.0 << false;
        QTest::newRow("far future") << 1e300 << false;
    }

    void futureLimit() {
        QFETCH(double, fetchedAt);
        QFETCH(bool, cacheUsed);
        writeConfig(config(fetchedAt));
        // An older sample, and one too far ahead that never counts.
        writeSamples({sample(t0Ms - 60'000, 25, std::nullopt), sample(t0Ms + 300'001, 1, 1)});
        const auto r = claude();
        QVERIFY(r);
        const UsageUpdate& u = r->updates.first();
        if (cacheUsed) {
            QCOMPARE(r->fetchedAt, fetchedAt);
            QCOMPARE(u.windows.at(LimitKind::weekly).remaining, 38);
        } else {
            // The organisation is still read: the sample alone makes the update.
            QCOMPARE(r->fetchedAt, t0Ms - 60'000);
            QCOMPARE(u.windows.size(), 1u);
            QCOMPARE(u.windows.at(LimitKind::fiveHour), (LimitWindow{75, std::nullopt, std::nullopt}));
            QCOMPARE(u.plan, std::optional<QString>("Max"));
        }
    }

    void cacheOfAnotherAccount_data() {
        QTest::addColumn<QJsonObject>("config");
        QTest::newRow("other account") << config(t0Ms - 1000, "acc-9999");
        QTest::newRow("no account in the cache") << config(t0Ms - 1000, QJsonValue(QJsonValue::Undefined));
        QTest::newRow("no signed-in account") << config(t0Ms - 1000, "acc-1111", QJsonValue(QJsonValue::Undefined));
        QTest::newRow("account not a text") << config(t0Ms - 1000, 1111, 1111);
        QJsonObject textStamp = config(0);
        QJsonObject cache = textStamp["cachedUsageUtilization"].toObject();
        cache["fetchedAtMs"] = QString::number(t0Ms - 1000, 'f', 0);
        textStamp["cachedUsageUtilization"] = cache;
        QTest::newRow("fetch time as text") << textStamp;
        QJsonObject otherService = config(t0Ms - 1000);
        cache = otherService["cachedUsageUtilization"].toObject();
        QJsonObject usage = cache["utilization"].toObject();
        usage["provider"] = "openai";
        cache["utilization"] = usage;
        otherService["cachedUsageUtilization"] = cache;
        QTest::newRow("usage of another service") << otherService;
        QJsonObject noUsage = config(t0Ms - 1000);
        cache = noUsage["cachedUsageUtilization"].toObject();
        cache["utilization"] = QJsonArray{1, 2};
        noUsage["cachedUsageUtilization"] = cache;
        QTest::newRow("usage not an object") << noUsage;
    }

    void cacheOfAnotherAccount() {
        QFETCH(QJsonObject, config);
        writeConfig(config);
        QVERIFY(!claude());
        writeSamples({sample(t0Ms - 120'000, 10, 20)});
        const auto r = claude();
        QVERIFY(r);
        const UsageUpdate& u = r->updates.first();
        QCOMPARE(u.provider, Provider::claude);
        QCOMPARE(u.windows.at(LimitKind::fiveHour), (LimitWindow{90, std::nullopt, std::nullopt}));
        QCOMPARE(u.windows.at(LimitKind::weekly), (LimitWindow{80, std::nullopt, std::nullopt}));
        QCOMPARE(u.observedAt, std::optional<QDateTime>(at(t0Ms - 120'000)));
    }

    void desktopSampleRules() {
        const double cacheAt = t0Ms - 600'000;
        QJsonObject c = config(cacheAt);
        // A scoped weekly window and a 5-hour window resetting soon after the cache.
        QJsonObject cache = c["cachedUsageUtilization"].toObject();
        cache["utilization"] = QJsonObject{
            {"five_hour", QJsonObject{{"utilization", 30}, {"resets_at", "2026-05-04T11:52:00Z"}}},
            {"seven_day", QJsonObject{{"utilization", 60}, {"resets_at", "2026-05-08T09:00:00Z"}, {"scope", "Opus"}}}};
        c["cachedUsageUtilization"] = cache;
        writeConfig(c);
        const auto plain = claude();
        QVERIFY(plain);
        const UsageUpdate cached = plain->updates.first();
        QCOMPARE(cached.windows.at(LimitKind::weekly).scope, std::optional<QString>("Opus"));

        // Same millisecond as the cache: the cache stands.
        writeSamples({sample(cacheAt, 1, 1)});
        auto r = claude();
        QVERIFY(r);
        QCOMPARE(r->updates.first(), cached);

        // One millisecond later: the sample's windows win; the 5-hour reset (later than the sample)
        // stays, the scoped weekly window loses its reset time and its scope.
        writeSamples({sample(cacheAt + 1, 5, 7)});
        r = claude();
        QVERIFY(r);
        QCOMPARE(r->fetchedAt, cacheAt + 1);
        const UsageUpdate& u = r->updates.first();
        QCOMPARE(u.windows.at(LimitKind::fiveHour),
                 (LimitWindow{95, cached.windows.at(LimitKind::fiveHour).resetsAt, std::nullopt}));
        QCOMPARE(u.windows.at(LimitKind::weekly), (LimitWindow{93, std::nullopt, std::nullopt}));
        QCOMPARE(u.plan, std::optional<QString>("Max"));
        QCOMPARE(u.observedAt, std::optional<QDateTime>(at(cacheAt + 1)));

        // A sample after the 5-hour reset drops that reset; a sample with only "sd" leaves the 5-hour
        // window as cached.
        writeSamples({sample(t0Ms - 60'000, 50, std::nullopt)});
        QCOMPARE(claude()->updates.first().windows.at(LimitKind::fiveHour),
                 (LimitWindow{50, std::nullopt, std::nullopt}));
        writeSamples({sample(t0Ms - 60'000, std::nullopt, 50)});
        r = claude();
        QCOMPARE(r->updates.first().windows.at(LimitKind::fiveHour), cached.windows.at(LimitKind::fiveHour));
        QCOMPARE(r->updates.first().windows.at(LimitKind::weekly), (LimitWindow{50, std::nullopt, std::nullopt}));
    }

    void desktopSampleChoice_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<double>("expectedAt"); // 0: no sample
        QTest::addColumn<qint64>("fiveHour");

        QTest::newRow("newest of the organisation")
            << samples({sample(t0Ms - 3000, 10, 10), sample(t0Ms - 1000, 20, 20), sample(t0Ms - 500, 30, 30, "org-x")})
            << t0Ms - 1000 << qint64(80);
        QTest::newRow("equal times: first in the file")
            << samples({sample(t0Ms - 1000, 10, 10), sample(t0Ms - 1000, 20, 20)}) << t0Ms - 1000 << qint64(90);
        QTest::newRow("newest without values hides older ones")
            << samples({sample(t0Ms - 3000, 10, 10), sample(t0Ms - 1000, std::nullopt, std::nullopt)}) << 0.0
            << qint64(0);
        QJsonObject textTime = sample(t0Ms - 1000, 20, 20);
        textTime["t"] = "1777895999000";
        QJsonObject noValues = sample(t0Ms - 500, 20, 20);
        noValues["u"] = QJsonArray{20, 20};
        QTest::newRow("mistyped samples skipped")
            << samples({sample(t0Ms - 3000, 10, 10), textTime, noValues}) << t0Ms - 3000 << qint64(90);
        QTest::newRow("values of the wrong type")
            << samples({QJsonObject{
                   {"org", "org-2222"}, {"t", t0Ms - 1000}, {"u", QJsonObject{{"fh", "20"}, {"sd", true}}}}})
            << 0.0 << qint64(0);
        QTest::newRow("an entry not an object") << samples({sample(t0Ms - 1000, 20, 20), 5}) << 0.0 << qint64(0);
        QTest::newRow("samples not an array") << QByteArray("{\"samples\": {\"a\": 1}}") << 0.0 << qint64(0);
        QTest::newRow("top level an array") << QByteArray("[]") << 0.0 << qint64(0);
        QTest::newRow("truncated") << samples({sample(t0Ms - 1000, 20, 20)}).chopped(5) << 0.0 << qint64(0);
    }

    void desktopSampleChoice() {
        QFETCH(QByteArray, file);
        QFETCH(double, expectedAt);
        QFETCH(qint64, fiveHour);
        write(LocalUsageReader::desktopSamplesFile, file);
        const auto s = LocalUsageReader::desktopSample(samplesPath(), "org-2222", t0);
        if (expectedAt == 0) {
            QVERIFY(!s);
            return;
        }
        QVERIFY(s);
        QCOMPARE(s->at, expectedAt);
        QCOMPARE(LocalUsageReader::percentLeft(*s->fiveHour), fiveHour);
    }

    // Claude Code 2.1's own file: signed in to Max, with no organization type. The plan comes from what Claude
    // Code reports for that account, and only for it; an organization type still comes first.
    void claudeCode2FileWithReportedPlan_data() {
        QTest::addColumn<QString>("reportedAccount"); // empty: nothing reported
        QTest::addColumn<QString>("type");            // organization type put into the file; empty: none
        QTest::addColumn<QString>("plan");            // empty: none
        const QString account = "5f0c3e7a-1111-4a2b-9c3d-000000000001";
        QTest::newRow("nothing reported") << ""
                                          << ""
                                          << "";
        QTest::newRow("reported for this account") << account << ""
                                                   << "Max";
        QTest::newRow("reported for another account") << "other"
                                                      << ""
                                                      << "";
        QTest::newRow("organization type first") << account << "claude_pro"
                                                 << "Pro";
    }
    void claudeCode2FileWithReportedPlan() {
        QFETCH(QString, reportedAccount);
        QFETCH(QString, type);
        QFETCH(QString, plan);
        QJsonObject config = fixtureObject("claude-code-max.json");
        if (!type.isEmpty()) {
            QJsonObject oauth = config["oauthAccount"].toObject();
            oauth["organizationType"] = type;
            config["oauthAccount"] = oauth;
        }
        const std::optional<LocalUsageReader::ReportedPlan> reported =
            reportedAccount.isEmpty() ? std::nullopt
                                      : std::optional(LocalUsageReader::ReportedPlan{reportedAccount, "max"});
        const QDateTime now = at(1797555234854.0).addSecs(60);
        const auto r = LocalUsageReader::parseClaude(
            QJsonDocument(config).toJson(), [](const QString&) { return std::nullopt; }, 0, now, reported);
        QVERIFY(r);
        const UsageUpdate& u = r->updates.first();
        QCOMPARE(u.plan.value_or(QString()), plan);
        // The cache as Claude Code 2.1 writes it: whole percentages, ISO times with microseconds.
        QCOMPARE(r->fetchedAt, 1797555234854.0);
        QCOMPARE(u.windows.at(LimitKind::fiveHour).remaining, 88);
        QCOMPARE(u.windows.at(LimitKind::fiveHour).resetsAt,
                 std::optional(QDateTime(QDate(2026, 12, 18), QTime(4, 59, 59, 654), QTimeZone::utc())));
        QCOMPARE(u.windows.at(LimitKind::weekly).remaining, 65);
    }

    // A plan reported later reaches what was already handed over: the usage is handed over again with it.
    void reportedPlanHandsOverAgain() {
        write(LocalUsageReader::claudeConfigFile, fixture("claude-code-max.json"));
        m_usage->clock.set(at(1797555234854.0).addSecs(60));
        readOnce();
        QVERIFY(!m_usage->store.usage().at(Provider::claude).plan);
        QSignalSpy finished(m_reader.get(), &LocalUsageReader::readFinished);
        m_reader->setReportedPlan(LocalUsageReader::ReportedPlan{"5f0c3e7a-1111-4a2b-9c3d-000000000001", "max"});
        QVERIFY(finished.wait(10'000));
        QCOMPARE(m_usage->store.usage().at(Provider::claude).plan, std::optional<QString>("Max"));
    }

    void percentLeft_data() {
        QTest::addColumn<double>("used");
        QTest::addColumn<qint64>("left");
        QTest::newRow("12.5") << 12.5 << qint64(88);
        QTest::newRow("87.5") << 87.5 << qint64(13);
        QTest::newRow("-5") << -5.0 << qint64(100);
        QTest::newRow("130") << 130.0 << qint64(0);
        QTest::newRow("100") << 100.0 << qint64(0);
        QTest::newRow("0") << 0.0 << qint64(100);
    }

    void percentLeft() {
        QFETCH(double, used);
        QFETCH(qint64, left);
        QCOMPARE(LocalUsageReader::percentLeft(used), left);
    }

    void planName_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("name"); // empty: none
        QTest::newRow("claude_max") << "claude_max"
                                    << "Max";
        QTest::newRow("claude_team_plan") << "claude_team_plan"
                                          << "Team Plan";
        QTest::newRow("pro") << "pro"
                             << "Pro";
        QTest::newRow("claude_") << "claude_"
                                 << "";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("underscores") << "__enterprise__x"
                                     << "Enterprise X";
        QTest::newRow("rest unchanged") << "claude_maxPlus"
                                        << "MaxPlus";
    }

    void planName() {
        QFETCH(QString, type);
        QFETCH(QString, name);
        const auto plan = LocalUsageReader::planName(type);
        QCOMPARE(plan.value_or(QString()), name);
        QCOMPARE(plan.has_value(), !name.isEmpty());
        QVERIFY(!LocalUsageReader::planName(std::nullopt));
    }

    void sizeCap() {
        // The JSON files of other tools are read up to 16 MiB; one byte more counts as no file. But .claude.json
        // grows with its history and is read at any size a user has.
        const QByteArray head =
            QJsonDocument(config(t0Ms - 1000)).toJson(QJsonDocument::Compact).chopped(1) + ",\"padding\":\"";
        const QByteArray tail = "\"}";
        const qsizetype fill = LocalUsageReader::maxJSONBytes - head.size() - tail.size();
        write(LocalUsageReader::claudeConfigFile, head + QByteArray(fill, 'x') + tail);
        QCOMPARE(LocalUsageReader::readJSONFile(QDir(home()).filePath(".claude.json"))->size(),
                 LocalUsageReader::maxJSONBytes);
        QVERIFY(claude());
        write(LocalUsageReader::claudeConfigFile, head + QByteArray(fill + 1, 'x') + tail);
        QVERIFY(!LocalUsageReader::readJSONFile(QDir(home()).filePath(".claude.json")));
        QVERIFY(claude());
    }

    void badConfigFiles_data() {
        QTest::addColumn<QByteArray>("bytes");
        QByteArray binary(100'000, '\0');
        for (int i = 0; i < binary.size(); ++i)
            binary[i] = char((i * 131) % 256);
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("binary") << binary;
        QTest::newRow("truncated") << fixture("claude.json").chopped(40);
        QTest::newRow("array") << QByteArray("[{\"oauthAccount\": {}}]");
        QTest::newRow("deep nesting") << "{\"a\":" + QByteArray(200'000, '[');
        QTest::newRow("null") << QByteArray("null");
    }

    void badConfigFiles() {
        QFETCH(QByteArray, bytes);
        write(LocalUsageReader::claudeConfigFile, bytes);
        write(LocalUsageReader::desktopSamplesFile, bytes);
        QVERIFY(!claude());
        readOnce();
        QVERIFY(m_usage->store.usage().empty());
    }

    void oddFileKinds() {
        // A folder or a FIFO in place of the files: nothing, and nothing blocks.
        QVERIFY(QDir(home()).mkpath(".claude.json"));
        const QByteArray fifo = QFile::encodeName(QDir(home()).filePath(LocalUsageReader::desktopSamplesFile));
        QDir().mkpath(QFileInfo(QString::fromUtf8(fifo)).absolutePath());
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        QVERIFY(!LocalUsageReader::readJSONFile(QDir(home()).filePath(".claude.json")));
        QVERIFY(!LocalUsageReader::readJSONFile(QString::fromUtf8(fifo)));
        QVERIFY(!LocalUsageReader::desktopSample(samplesPath(), "org-2222", t0));
        QVERIFY(!claude());
    }

    // --- the reader ---

    void readsIntoTheStoreAndHandsOverOnlyNewerData() {
        write(LocalUsageReader::claudeConfigFile, fixture("claude.json"));
        writeCodex(codexRecord("2026-05-04T11:58:00.000Z", 20));
        readOnce();
        QCOMPARE(m_usage->store.usage().at(Provider::claude).plan, std::optional<QString>("Max"));
        QCOMPARE(m_usage->store.usage().at(Provider::chatgpt).fiveHour->remaining, 80);
        QCOMPARE(m_usage->store.usage().at(Provider::chatgpt).plan, std::optional<QString>("Pro"));

        // Unchanged files: nothing is handed over (the emptied store stays empty) and no log is opened.
        m_usage->store.clearAll();
        const qint64 opened = CodexSessionLogs::openedFiles();
        readOnce();
        QVERIFY(m_usage->store.usage().empty());
        QCOMPARE(CodexSessionLogs::openedFiles(), opened);

        // Newer data on one side only.
        writeConfig(config(t0Ms - 1000));
        readOnce();
        QVERIFY(has(Provider::claude));
        QVERIFY(!has(Provider::chatgpt));
        writeCodex(codexRecord("2026-05-04T11:58:00.000Z", 20) + codexRecord("2026-05-04T11:59:00.000Z", 30), 0.5);
        readOnce();
        QCOMPARE(m_usage->store.usage().at(Provider::chatgpt).fiveHour->remaining, 70);
    }

    // A Codex 0.45 record read three hours after it was written: its 5-hour window reset two hours after the
    // record, so the store shows it as a passed reset (full, no reset time) and the weekly one as written.
    void codexRecordWhoseResetHasPassed() {
        const QDateTime stamp(QDate(2026, 12, 18), QTime(0, 55, 57, 54), QTimeZone::utc());
        m_usage->clock.set(stamp.addSecs(3 * 3600));
        const QString relative = ".codex/sessions/2026/12/18/rollout-2026-12-18T00-55-56-a.jsonl";
        write(relative, fixture("codex-0.45.jsonl"));
        QFile f(QDir(home()).filePath(relative));
        QVERIFY(f.open(QIODevice::ReadWrite));
        f.setFileTime(stamp, QFileDevice::FileModificationTime);
        f.close();
        readOnce();
        const ProviderUsage before = m_usage->store.usage().at(Provider::chatgpt);
        QCOMPARE(before.fiveHour->resetsAt, std::optional<QDateTime>(stamp.addSecs(7200)));
        m_usage->store.tick();
        const ProviderUsage after = m_usage->store.usage().at(Provider::chatgpt);
        QCOMPARE(after.fiveHour->remaining, 100);
        QVERIFY(!after.fiveHour->resetsAt);
        QCOMPARE(after.weekly->remaining, 59);
        QCOMPARE(after.weekly->resetsAt, std::optional<QDateTime>(stamp.addSecs(400'000)));
    }

    void claudeOnlySkipsCodex() {
        write(LocalUsageReader::claudeConfigFile, fixture("claude.json"));
        writeCodex(codexRecord("2026-05-04T11:58:00.000Z", 20));
        const qint64 opened = CodexSessionLogs::openedFiles();
        readOnce(true);
        QVERIFY(has(Provider::claude));
        QVERIFY(!has(Provider::chatgpt));
        QCOMPARE(CodexSessionLogs::openedFiles(), opened);
    }

    void switchedOffProviderIsNotRead() {
        write(LocalUsageReader::claudeConfigFile, fixture("claude.json"));
        writeCodex(codexRecord("2026-05-04T11:58:00.000Z", 20));
        m_usage->settings.setEnabled(Provider::chatgpt, false);
        const qint64 opened = CodexSessionLogs::openedFiles();
        readOnce();
        QCOMPARE(CodexSessionLogs::openedFiles(), opened);
        QVERIFY(has(Provider::claude));
        QVERIFY(!has(Provider::chatgpt));
    }

    void switchingOffAndOnHandsOverAgain() {
        write(LocalUsageReader::claudeConfigFile, fixture("claude.json"));
        writeCodex(codexRecord("2026-05-04T11:58:00.000Z", 20));
        m_reader->start();
        QVERIFY(m_reader->isReading());
        waitForRead();
        QVERIFY(has(Provider::claude) && has(Provider::chatgpt));
        QVERIFY(m_reader->timer().isActive());
        QCOMPARE(m_reader->timer().interval(), 30'000);

        m_usage->store.clearAll();
        m_usage->settings.setEnabledClaude(false);
        waitForRead();
        m_usage->settings.setEnabledClaude(true);
        waitForRead();
        // Claude forgot what it handed over; ChatGPT did not.
        QVERIFY(has(Provider::claude));
        QVERIFY(!has(Provider::chatgpt));

        m_usage->settings.setEnabledChatGPT(false);
        waitForRead();
        m_usage->settings.setEnabledChatGPT(true);
        waitForRead();
        QVERIFY(has(Provider::chatgpt));
    }

    // Asks during a read (a provider switched on, a grant, a changed file) are not lost: one more read follows
    // right after, of Codex too if any ask wanted it.
    void refreshWhileReadingRunsRightAfter_data() {
        QTest::addColumn<QList<bool>>("asks"); // claudeOnly of each ask made during a Claude-only read
        QTest::addColumn<bool>("codexRead");
        QTest::newRow("a full read asked") << QList<bool>{false} << true;
        QTest::newRow("several Claude-only asks make one read") << QList<bool>{true, true, true} << false;
        QTest::newRow("Claude-only and full asks make one full read") << QList<bool>{true, false, true} << true;
    }
    void refreshWhileReadingRunsRightAfter() {
        QFETCH(QList<bool>, asks);
        QFETCH(bool, codexRead);
        write(LocalUsageReader::claudeConfigFile, fixture("claude.json"));
        writeCodex(codexRecord("2026-05-04T11:58:00.000Z", 20));
        const qint64 opened = CodexSessionLogs::openedFiles();
        QSignalSpy finished(m_reader.get(), &LocalUsageReader::readFinished);
        m_reader->refresh(true);
        for (bool claudeOnly : asks)
            m_reader->refresh(claudeOnly);
        QVERIFY(finished.wait(10'000));
        QVERIFY(has(Provider::claude));
        QVERIFY(!has(Provider::chatgpt));
        // The next read is under way at once, not at the next tick.
        QVERIFY(m_reader->isReading());
        QVERIFY(finished.wait(10'000));
        QCoreApplication::processEvents();
        QCOMPARE(finished.count(), 2);
        QVERIFY(!m_reader->isReading());
        QCOMPARE(has(Provider::chatgpt), codexRead);
        QCOMPARE(CodexSessionLogs::openedFiles() > opened, codexRead);
    }

    void switchedOffWhileReadingIsDiscarded() {
        write(LocalUsageReader::claudeConfigFile, fixture("claude.json"));
        writeCodex(codexRecord("2026-05-04T11:58:00.000Z", 20));
        QSignalSpy finished(m_reader.get(), &LocalUsageReader::readFinished);
        m_reader->refresh(false);
        m_usage->settings.setEnabled(Provider::chatgpt, false);
        QVERIFY(finished.wait(10'000));
        QVERIFY(has(Provider::claude));
        QVERIFY(!has(Provider::chatgpt));
        // Its caches were not kept either: switched on again, the record is handed over.
        m_usage->settings.setEnabled(Provider::chatgpt, true);
        readOnce();
        QVERIFY(has(Provider::chatgpt));
    }

    void switchedOffAndOnWhileReadingUnchangedLogs() {
        writeCodex(codexRecord("2026-05-04T11:58:00.000Z", 20));
        readOnce();
        QVERIFY(has(Provider::chatgpt));

        // A read of the unchanged logs is in flight when ChatGPT is switched off (its usage dropped) and
        // on again: the read finds nothing newer than the old record, which must still come back.
        QSignalSpy finished(m_reader.get(), &LocalUsageReader::readFinished);
        m_reader->refresh(false);
        m_usage->settings.setEnabled(Provider::chatgpt, false);
        m_usage->store.clear(Provider::chatgpt);
        m_reader->refresh(false);
        m_usage->settings.setEnabled(Provider::chatgpt, true);
        m_reader->refresh(false);
        QVERIFY(finished.wait(10'000));
        QVERIFY(!has(Provider::chatgpt));

        // The asks made during that read make one more read, right after it.
        QVERIFY(m_reader->isReading());
        waitForRead();
        QVERIFY(has(Provider::chatgpt));
        QCOMPARE(m_usage->store.usage().at(Provider::chatgpt).fiveHour->remaining, 80);
    }

    // --- what the files say now ---

    // Codex 0.177 writes a record with the weekly limit alone (under "primary", "secondary": null) for an account
    // that has no 5-hour limit: the 5-hour value of the two-window record before it goes, and comes back with
    // the next record that has one.
    void codexWeeklyOnlyRecordEndsTheFiveHourWindow() {
        m_usage->clock.set(QDateTime(QDate(2026, 12, 18), QTime(1, 0), QTimeZone::utc()));
        const QByteArray twoWindows = fixture("codex-0.177.jsonl");
        QByteArray weeklyOnly = rateLimitsLine(fixture("codex-0.177-weekly-only.jsonl"));
        QByteArray twoAgain = rateLimitsLine(twoWindows);
        // Written after the two-window record: a minute, then two minutes later.
        QVERIFY(weeklyOnly.contains("\"timestamp\":\"2026-12-18T00:55:30.017Z\""));
        weeklyOnly.replace("2026-12-18T00:55:30.017Z", "2026-12-18T00:56:42.752Z");
        twoAgain.replace("2026-12-18T00:55:42.752Z", "2026-12-18T00:57:42.752Z");

        writeCodex(twoWindows, 3);
        readOnce();
        QCOMPARE(usage(Provider::chatgpt).fiveHour->remaining, 77);
        QCOMPARE(usage(Provider::chatgpt).weekly->remaining, 59);

        writeCodex(twoWindows + weeklyOnly, 2);
        readOnce();
        QVERIFY(!usage(Provider::chatgpt).fiveHour);
        QCOMPARE(usage(Provider::chatgpt).weekly->remaining, 60);
        QVERIFY(!usage(Provider::chatgpt).hasNoWeeklyLimit());
        QCOMPARE(usage(Provider::chatgpt).updatedAt,
                 QDateTime(QDate(2026, 12, 18), QTime(0, 56, 42, 752), QTimeZone::utc()));

        writeCodex(twoWindows + weeklyOnly + twoAgain, 1);
        readOnce();
        QCOMPARE(usage(Provider::chatgpt).fiveHour->remaining, 77);
        QCOMPARE(usage(Provider::chatgpt).weekly->remaining, 59);
    }

    // `claude auth logout` takes the account out of .claude.json (the cache of it may stay): the signed-out
    // account's plan and numbers go at the next read. Signed in again, they come back.
    void signingOutOfClaudeCodeEndsItsUsage() {
        const QJsonObject signedIn = fixtureObject("claude-code-max.json");
        QJsonObject signedOut = signedIn;
        signedOut.remove("oauthAccount");
        m_usage->clock.set(at(1797555234854.0).addSecs(60));
        // Claude Code 2.1 names the plan only when asked (`claude auth status`).
        m_reader->setReportedPlan(LocalUsageReader::ReportedPlan{"5f0c3e7a-1111-4a2b-9c3d-000000000001", "max"});
        waitForRead();
        writeConfig(signedIn);
        readOnce();
        QCOMPARE(usage(Provider::claude).plan, std::optional<QString>("Max"));
        QCOMPARE(usage(Provider::claude).fiveHour->remaining, 88);

        writeConfig(signedOut);
        readOnce();
        QVERIFY(!has(Provider::claude));
        readOnce();
        QVERIFY(!has(Provider::claude));

        writeConfig(signedIn);
        readOnce();
        QCOMPARE(usage(Provider::claude).fiveHour->remaining, 88);
        QCOMPARE(usage(Provider::claude).plan, std::optional<QString>("Max"));

        // Signed out once more, and Claude's usage posted to the webhook since: that is not the signed-out
        // account's, and stays.
        writeConfig(signedOut);
        readOnce();
        QVERIFY(!has(Provider::claude));
        m_usage->store.ingest({webhookUpdate(40)});
        readOnce();
        QCOMPARE(usage(Provider::claude).fiveHour->remaining, 40);
    }

    // The account whose usage was handed over outlives the application: signed out (or in to another account)
    // while it was closed, the old account's usage goes at the first read after the start. Usage from
    // elsewhere, where no account's was ever handed over, stays.
    void accountChangedWhileClosed_data() {
        QTest::addColumn<bool>("handedOver");   // the file named an account whose usage was read
        QTest::addColumn<QString>("afterward"); // the account the file names at the start; empty: none
        QTest::addColumn<bool>("kept");
        QTest::newRow("signed out") << true << "" << false;
        QTest::newRow("another account (the cache still the old one's)") << true << "acc-9" << false;
        QTest::newRow("the same account") << true << "acc-1111" << true;
        QTest::newRow("nothing was handed over (an API key)") << false << "" << true;
    }
    void accountChangedWhileClosed() {
        QFETCH(bool, handedOver);
        QFETCH(QString, afterward);
        QFETCH(bool, kept);
        if (handedOver) {
            writeConfig(config(t0Ms - 1000));
            readOnce();
        } else {
            m_usage->store.ingest({webhookUpdate(40)});
        }
        QVERIFY(has(Provider::claude));
        const ProviderUsage before = usage(Provider::claude);
        // Closed, the file changed, started again: the same stored values, a new reader.
        m_reader.reset();
        QJsonObject now = config(t0Ms - 1000, "acc-1111", afterward.isEmpty() ? QString("acc-1111") : afterward);
        if (afterward.isEmpty())
            now.remove("oauthAccount");
        writeConfig(now);
        m_reader = std::make_unique<LocalUsageReader>(m_usage->settings, m_usage->store, *m_access, m_usage->clock);
        readOnce();
        if (kept)
            QCOMPARE(usage(Provider::claude).fiveHour->remaining, before.fiveHour->remaining);
        else
            QVERIFY(!has(Provider::claude));
    }

    // Signed in to another account: the old account's plan and numbers go, and the new account's come even
    // when they were measured before the old ones.
    void anotherClaudeAccountReplacesTheOld() {
        writeConfig(config(t0Ms - 1000));
        readOnce();
        QCOMPARE(usage(Provider::claude).plan, std::optional<QString>("Max"));
        QCOMPARE(usage(Provider::claude).fiveHour->remaining, 69);

        QJsonObject other = config(t0Ms - 5000, "acc-2", "acc-2");
        QJsonObject oauth = other["oauthAccount"].toObject();
        oauth["organizationType"] = "claude_pro";
        other["oauthAccount"] = oauth;
        QJsonObject cache = other["cachedUsageUtilization"].toObject();
        cache["utilization"] = QJsonObject{{"five_hour", QJsonObject{{"utilization", 5}}}};
        other["cachedUsageUtilization"] = cache;
        writeConfig(other);
        readOnce();
        const ProviderUsage& u = usage(Provider::claude);
        QCOMPARE(u.plan, std::optional<QString>("Pro"));
        QCOMPARE(u.fiveHour->remaining, 95);
        QVERIFY(!u.weekly);
        QCOMPARE(u.updatedAt, at(t0Ms - 5000));

        // A third account without usage of its own yet: nothing is on show until it has some.
        writeConfig(config(t0Ms - 1000, "acc-2", "acc-3"));
        readOnce();
        QVERIFY(!has(Provider::claude));
    }

    // What does not say the account changed leaves the usage on show: a file that cannot be read, and a file
    // that has never named an account whose usage was handed over.
    void claudeUsageStaysWithoutWordOfAnotherAccount_data() {
        QTest::addColumn<QByteArray>("after"); // the file after a read of the signed-in one; empty: removed
        QTest::newRow("removed") << QByteArray();
        QTest::newRow("cut short") << QJsonDocument(config(t0Ms - 1000)).toJson().left(200);
        QTest::newRow("not an object") << QByteArray("[]");
    }
    void claudeUsageStaysWithoutWordOfAnotherAccount() {
        QFETCH(QByteArray, after);
        writeConfig(config(t0Ms - 1000));
        readOnce();
        QVERIFY(has(Provider::claude));
        if (after.isEmpty())
            QVERIFY(QFile::remove(QDir(home()).filePath(LocalUsageReader::claudeConfigFile)));
        else
            write(LocalUsageReader::claudeConfigFile, after);
        readOnce();
        QCOMPARE(usage(Provider::claude).fiveHour->remaining, 69);
    }

    void signedOutFileNeverTakesAwayOtherUsage() {
        // Claude Code used with an API key: no account in its file, Claude's usage from elsewhere (the webhook).
        QJsonObject apiKey = fixtureObject("claude.json");
        apiKey.remove("oauthAccount");
        writeConfig(apiKey);
        m_usage->store.ingest({webhookUpdate(40)});
        readOnce();
        readOnce();
        QCOMPARE(usage(Provider::claude).fiveHour->remaining, 40);
    }

    // Claude Code and Codex told where to keep their data (CLAUDE_CONFIG_DIR, CODEX_HOME) are read there when that
    // lies in the home folder, and not at all when it lies outside, whatever the usual places hold.
    void programsFoldersFromTheEnvironment_data() {
        QTest::addColumn<bool>("inHome");
        QTest::newRow("in the home folder") << true;
        QTest::newRow("outside the home folder") << false;
    }
    void programsFoldersFromTheEnvironment() {
        QFETCH(bool, inHome);
        EnvGuard claudeDir("CLAUDE_CONFIG_DIR");
        EnvGuard codexHome("CODEX_HOME");
        QTemporaryDir outside;
        const QString base = inHome ? home() : outside.path();
        qputenv("CLAUDE_CONFIG_DIR", QFile::encodeName(base + "/.config/claude-work"));
        qputenv("CODEX_HOME", QFile::encodeName(base + "/work/codex"));
        // The usual places hold other numbers.
        writeConfig(config(t0Ms - 1000));
        writeCodex(codexRecord("2026-05-04T11:58:00.000Z", 50));
        // Written where the programs were told to keep their data.
        QJsonObject work = config(t0Ms - 2000);
        QJsonObject cache = work["cachedUsageUtilization"].toObject();
        cache["utilization"] = QJsonObject{{"five_hour", QJsonObject{{"utilization", 10}}}};
        work["cachedUsageUtilization"] = cache;
        write(base + "/.config/claude-work/.claude.json", QJsonDocument(work).toJson());
        write(base + "/work/codex/sessions/2026/05/04/rollout-b.jsonl", codexRecord("2026-05-04T11:57:00.000Z", 20));
        QFile log(base + "/work/codex/sessions/2026/05/04/rollout-b.jsonl");
        QVERIFY(log.open(QIODevice::ReadWrite));
        QVERIFY(log.setFileTime(t0.addSecs(-60), QFileDevice::FileModificationTime));

        readOnce();
        QCOMPARE(has(Provider::claude), inHome);
        QCOMPARE(has(Provider::chatgpt), inHome);
        if (inHome) {
            QCOMPARE(usage(Provider::claude).fiveHour->remaining, 90);
            QCOMPARE(usage(Provider::chatgpt).fiveHour->remaining, 80);
        }
    }

    void homeFolderGrant() {
        write(LocalUsageReader::claudeConfigFile, fixture("claude.json"));
        writeCodex(codexRecord("2026-05-04T11:58:00.000Z", 20));

        // Revoked while reading: the result is dropped.
        QSignalSpy finished(m_reader.get(), &LocalUsageReader::readFinished);
        m_reader->refresh(false);
        m_access->revoke();
        QVERIFY(finished.wait(10'000));
        QVERIFY(m_usage->store.usage().empty());
        // Nothing granted: no read starts.
        m_reader->refresh(false);
        QVERIFY(!m_reader->isReading());

        // A new grant forgets what was handed over and reads again.
        GrantingPrompter prompter;
        prompter.folder = home();
        m_access->setPrompter(&prompter);
        m_access->requestAccess();
        QCOMPARE(m_access->home(), home());
        m_reader->start();
        waitForRead();
        QVERIFY(has(Provider::claude) && has(Provider::chatgpt));
        m_usage->store.clearAll();
        m_access->requestAccess();
        waitForRead();
        QVERIFY(has(Provider::claude) && has(Provider::chatgpt));
        m_access->setPrompter(nullptr);
    }
};

QTEST_GUILESS_MAIN(TestLocalUsageReader)
#include "TestLocalUsageReader.moc"
