#include "e2e/AppHarness.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTest>

#include <cstdio>
#include <sys/stat.h>

using e2e::App;
using e2e::writeFile;

namespace {

// What Claude Code caches in ~/.claude.json, fetched `fetchedAgo` seconds ago, with `fiveHourUsed` percent of
// the 5-hour window used.
QByteArray claudeConfig(qint64 fetchedAgo = 60, double fiveHourUsed = 31.5) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QJsonObject account{{"accountUuid", "acc-1111"},
                              {"emailAddress", "user@example.com"},
                              {"organizationUuid", "org-2222"},
                              {"organizationType", "claude_max"}};
    const QJsonObject utilization{
        {"five_hour",
         QJsonObject{{"utilization", fiveHourUsed}, {"resets_at", now.addSecs(3600).toString(Qt::ISODate)}}},
        {"seven_day", QJsonObject{{"utilization", 62.0}, {"resets_at", now.addDays(3).toString(Qt::ISODate)}}}};
    const QJsonObject cache{{"fetchedAtMs", double(now.addSecs(-fetchedAgo).toMSecsSinceEpoch())},
                            {"accountUuid", "acc-1111"},
                            {"utilization", utilization}};
    return QJsonDocument(QJsonObject{{"numStartups", 12}, {"oauthAccount", account}, {"cachedUsageUtilization", cache}})
        .toJson();
}

// One Codex session log line carrying the account's rate limits, written half a minute ago, with `fiveHourUsed`
// percent of the 5-hour window used.
QByteArray codexRecord(double fiveHourUsed = 10) {
    const QString stamp = QDateTime::currentDateTimeUtc().addSecs(-30).toString("yyyy-MM-ddTHH:mm:ss.zzzZ");
    const auto window = [](double used, qint64 minutes) {
        return QJsonObject{{"used_percent", used}, {"window_minutes", minutes}, {"resets_in_seconds", 3600}};
    };
    const QJsonObject limits{
        {"primary", window(fiveHourUsed, 300)}, {"secondary", window(40, 10080)}, {"plan_type", "plus"}};
    const QJsonObject payload{{"type", "token_count"}, {"rate_limits", limits}};
    const QByteArray chatter =
        QJsonDocument(QJsonObject{{"timestamp", stamp}, {"type", "response_item"}, {"payload", QJsonObject{}}})
            .toJson(QJsonDocument::Compact);
    return chatter + '\n' +
           QJsonDocument(QJsonObject{{"timestamp", stamp}, {"type", "event_msg"}, {"payload", payload}})
               .toJson(QJsonDocument::Compact) +
           '\n';
}

int remaining(const QJsonObject& snapshot, const char* provider, const char* window) {
    return snapshot.value(provider).toObject().value(window).toObject().value("remaining").toInt(-1);
}

} // namespace

class TestLocalSourcesEndToEnd : public QObject {
    Q_OBJECT

    // A home whose user-database entry names it, granted to the application, with a Codex log in it.
    void prepare(App& app) {
        QVERIFY(app.isValid());
        QVERIFY(app.useUserDatabaseHome());
        const QByteArray home = QFile::encodeName(app.home());
        QVERIFY(
            app.prepare(QJsonObject{{"enabledClaude", true},
                                    {"enabledChatGPT", true},
                                    {"claudeAskUsage", false},
                                    {"onboardingDone", true},
                                    {"homeBookmark", QJsonObject{{"$data", QString::fromLatin1(home.toBase64())}}}}));
        const QString day = QDateTime::currentDateTimeUtc().toString("yyyy/MM/dd");
        QVERIFY(writeFile(app.filePath(".codex/sessions/" + day + "/rollout-2026-e2e.jsonl"), codexRecord()));
    }

private slots:
    void initTestCase() {
        if (!e2e::haveNssWrapper())
            QSKIP("nss_wrapper (package libnss-wrapper) is needed to give the application a home of its own");
    }

    // Also a file grown to 40 MiB by the prompt history Claude Code keeps in it.
    void showsTheHomeFoldersUsage_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("as written") << claudeConfig();
        QByteArray grown = claudeConfig();
        QByteArray projects = "\"projects\": {";
        for (int i = 0; projects.size() < 40 * 1024 * 1024; ++i)
            projects += "\"/home/user/src/project-" + QByteArray::number(i) +
                        "\": {\"history\": [{\"display\": \"run the tests again and fix what fails\", "
                        "\"pastedContents\": {}}], \"lastCost\": 0.25},";
        projects.chop(1);
        grown.insert(1, projects + "},");
        QTest::newRow("grown to 40 MiB") << grown;
    }
    void showsTheHomeFoldersUsage() {
        QFETCH(QByteArray, content);
        App app;
        prepare(app);
        QVERIFY(writeFile(app.filePath(".claude.json"), content));
        QVERIFY(app.launch());

        // Read at launch; the store's paced write follows.
        QTRY_COMPARE_WITH_TIMEOUT(remaining(app.snapshot(), "claude", "fiveHour"), 69, 15000);
        QCOMPARE(remaining(app.snapshot(), "claude", "weekly"), 38);
        QCOMPARE(app.snapshot().value("claude").toObject().value("plan").toString(), QStringLiteral("Max"));
        QTRY_COMPARE_WITH_TIMEOUT(remaining(app.snapshot(), "chatgpt", "fiveHour"), 90, 15000);
        QCOMPARE(remaining(app.snapshot(), "chatgpt", "weekly"), 60);
        // The grant survived the launch: the bookmark named the user database's home.
        QVERIFY(app.defaults().contains("homeBookmark"));
        QVERIFY(app.terminate());
        // Read only: the home's files are as they were.
        QVERIFY(!QFile::exists(app.filePath(".claude.json.bad")));
    }

    void badClaudeConfigNeverReachesTheSnapshot_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("kind");

        const QByteArray good = claudeConfig();
        QByteArray binary(64 * 1024, Qt::Uninitialized);
        QRandomGenerator generator(7);
        for (char& c : binary)
            c = char(generator.bounded(256));
        binary.replace(1000, good.size(), good);
        QByteArray withNul = good;
        withNul.insert(good.indexOf("cachedUsageUtilization"), '\0');

        QTest::newRow("truncated") << good.left(good.indexOf("utilization") + 30) << "file";
        QTest::newRow("cut before the last brace") << good.left(good.lastIndexOf('}')) << "file";
        QTest::newRow("binary around valid JSON") << binary << "file";
        QTest::newRow("NUL inside") << withNul << "file";
        QTest::newRow("empty") << QByteArray() << "file";
        QTest::newRow("array at the top") << "[" + good + "]"
                                          << "file";
        QTest::newRow("deep nesting") << QByteArray(200'000, '[') << "file";
        QTest::newRow("UTF-16") << QByteArray(reinterpret_cast<const char*>(QString::fromUtf8(good).utf16()),
                                              good.size() * 2)
                                << "file";
        // Valid JSON followed by zeros, over 1 GiB (a sparse file): not read at all.
        QTest::newRow("over the size bound") << good << "over 1 GiB";
        QTest::newRow("a folder") << QByteArray() << "folder";
        QTest::newRow("a FIFO nobody writes") << QByteArray() << "fifo";
        QTest::newRow("a link to an endless device") << QByteArray() << "/dev/zero";
    }

    void badClaudeConfigNeverReachesTheSnapshot() {
        QFETCH(QByteArray, content);
        QFETCH(QString, kind);

        App app;
        prepare(app);
        const QString path = app.filePath(".claude.json");
        if (kind == "folder")
            QVERIFY(QDir().mkpath(path));
        else if (kind.startsWith('/'))
            QVERIFY(QFile::link(kind, path));
        else if (kind == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else
            QVERIFY(writeFile(path, content));
        if (kind == "over 1 GiB") {
            QFile file(path);
            QVERIFY(file.resize(qint64(1) << 30 | 1));
        }
        QVERIFY(app.launch());

        // Codex's usage comes from the same read as Claude's: once it is saved, Claude's was dropped.
        QTRY_COMPARE_WITH_TIMEOUT(remaining(app.snapshot(), "chatgpt", "fiveHour"), 90, 15000);
        QVERIFY(!app.snapshot().contains("claude"));
        QCOMPARE(e2e::rawExchange(app.port(), app.healthRequest()).status, 200);
        QVERIFY(app.terminate());
        QVERIFY(!app.snapshot().contains("claude"));
    }

    // However Claude's file is replaced, the new numbers reach the application within about a second (the
    // watcher's re-attach, the refresher's pause and the store's paced write), not at the next 30 s read.
    void replacedClaudeConfigShowsAtOnce_data() {
        QTest::addColumn<bool>("linked");
        QTest::newRow("renamed over twice in quick succession") << false;
        QTest::newRow("a link replaced, then its new file written") << true;
    }
    void replacedClaudeConfigShowsAtOnce() {
        QFETCH(bool, linked);
        App app;
        prepare(app);
        const QString path = app.filePath(".claude.json");
        const QString temp = app.filePath(".claude.json.tmp");
        const auto dotfile = [&](int n) { return app.filePath(QStringLiteral("dotfiles/claude-%1.json").arg(n)); };
        const auto renameOver = [](const QString& from, const QString& to) {
            return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
        };
        if (linked) {
            QVERIFY(writeFile(dotfile(1), claudeConfig(60, 31.5)));
            QVERIFY(QFile::link("dotfiles/claude-1.json", path));
        } else {
            QVERIFY(writeFile(path, claudeConfig(60, 31.5)));
        }
        QVERIFY(app.launch());
        QTRY_COMPARE_WITH_TIMEOUT(remaining(app.snapshot(), "claude", "fiveHour"), 69, 15000);

        // Far below the 30 s of the periodic read, with room for a busy machine.
        constexpr int kSoon = 5000;
        QElapsedTimer since;
        if (linked) {
            QVERIFY(writeFile(dotfile(2), claudeConfig(50, 50)));
            QVERIFY(QFile::link("dotfiles/claude-2.json", temp));
            since.start();
            QVERIFY(renameOver(temp, path));
            QTRY_COMPARE_WITH_TIMEOUT(remaining(app.snapshot(), "claude", "fiveHour"), 50, kSoon);
            // The watcher is on the new file now: written in place, it is read at once too.
            QVERIFY(writeFile(dotfile(2), claudeConfig(40, 60)));
            QTRY_COMPARE_WITH_TIMEOUT(remaining(app.snapshot(), "claude", "fiveHour"), 40, kSoon);
        } else {
            // As editors and Claude Code save: a new file renamed over the old one, here twice, the second
            // after the application has read the first (0.3 s after a change) but before its watcher is back on
            // the path (0.5 s after a replacement). The writer's pace, not a wait for the application.
            QVERIFY(writeFile(temp, claudeConfig(50, 50)));
            since.start();
            QVERIFY(renameOver(temp, path));
            QTest::qWait(400);
            QVERIFY(writeFile(temp, claudeConfig(40, 60)));
            QVERIFY(renameOver(temp, path));
            QTRY_COMPARE_WITH_TIMEOUT(remaining(app.snapshot(), "claude", "fiveHour"), 40, kSoon);
        }
        qDebug("the last change was saved %lld ms after the first", since.elapsed());
        QVERIFY(app.terminate());
    }

    // Claude Code installed after the launch: its projects folder appears later, and the activity in it
    // shortens the interval, so that a cache two minutes old is refreshed by a run of Claude Code.
    void projectsFolderMadeAfterLaunchBringsARun() {
        App app;
        prepare(app);
        QJsonObject defaults = app.defaults();
        defaults.insert("claudeAskUsage", true);
        defaults.insert("claudePollingConsentV2", true);
        QVERIFY(writeFile(app.defaultsPath(), QJsonDocument(defaults).toJson()));
        // Due at the 60 s interval of an active Claude Code, not at the 600 s of an idle one.
        QVERIFY(writeFile(app.filePath(".claude.json"), claudeConfig(120)));
        const QString ran = app.filePath("claude-ran");
        const QString claude = app.filePath(".local/bin/claude");
        QVERIFY(writeFile(claude, "#!/bin/sh\n"
                                  "if [ \"$1\" = --version ]; then echo '2.1.7 (Claude Code)'; exit 0; fi\n"
                                  "echo \"$@\" > '" +
                                      QFile::encodeName(ran) + "'\n"));
        QVERIFY(QFile::setPermissions(claude, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(app.launch());
        QTRY_VERIFY_WITH_TIMEOUT(app.snapshot().contains("claude"), 15000);
        QVERIFY(!QFile::exists(ran));

        QVERIFY(QDir().mkpath(app.filePath(".claude/projects/-home-ada-app")));
        QVERIFY(writeFile(app.filePath(".claude/projects/-home-ada-app/s.jsonl"), "{}\n"));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(ran), 20000);
        QVERIFY(e2e::readFile(ran).contains("-p /usage"));
        QVERIFY(app.terminate());
    }

    // Claude Code and Codex told by the session's environment to keep their data elsewhere in the home folder
    // (CLAUDE_CONFIG_DIR, CODEX_HOME), with other numbers left in the usual places: the usage is read where the
    // programs were told to write, and Claude Code's activity in its projects folder there brings a run, which
    // sees the same folder.
    void programsFoldersSetInTheEnvironment() {
        App app;
        prepare(app);
        QJsonObject defaults = app.defaults();
        defaults.insert("claudeAskUsage", true);
        defaults.insert("claudePollingConsentV2", true);
        QVERIFY(writeFile(app.defaultsPath(), QJsonDocument(defaults).toJson()));
        const QString claudeDir = app.filePath(".config/claude-work");
        const QString codexHome = app.filePath("work/codex");
        app.setEnvironment([claudeDir, codexHome](QProcessEnvironment& env) {
            env.insert("CLAUDE_CONFIG_DIR", claudeDir);
            env.insert("CODEX_HOME", codexHome);
        });
        QVERIFY(writeFile(app.filePath(".claude.json"), claudeConfig(60, 90)));
        // Due at the 60 s interval of an active Claude Code, not at the 600 s of an idle one.
        QVERIFY(writeFile(claudeDir + "/.claude.json", claudeConfig(120)));
        const QString day = QDateTime::currentDateTimeUtc().toString("yyyy/MM/dd");
        QVERIFY(writeFile(codexHome + "/sessions/" + day + "/rollout-2026-work.jsonl", codexRecord(25)));
        const QString ran = app.filePath("claude-ran");
        const QString claude = app.filePath(".local/bin/claude");
        QVERIFY(writeFile(claude, "#!/bin/sh\n"
                                  "if [ \"$1\" = --version ]; then echo '2.1.7 (Claude Code)'; exit 0; fi\n"
                                  "echo \"$CLAUDE_CONFIG_DIR $@\" > '" +
                                      QFile::encodeName(ran) + "'\n"));
        QVERIFY(QFile::setPermissions(claude, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(app.launch());

        QTRY_COMPARE_WITH_TIMEOUT(remaining(app.snapshot(), "claude", "fiveHour"), 69, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(remaining(app.snapshot(), "chatgpt", "fiveHour"), 75, 15000);
        QVERIFY(!QFile::exists(ran));

        QVERIFY(writeFile(claudeDir + "/projects/-home-ada-app/s.jsonl", "{}\n"));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(ran), 20000);
        QVERIFY(e2e::readFile(ran).startsWith(QFile::encodeName(claudeDir) + " -p /usage"));
        QVERIFY(app.terminate());
    }
};

QTEST_GUILESS_MAIN(TestLocalSourcesEndToEnd)
#include "TestLocalSourcesEndToEnd.moc"
