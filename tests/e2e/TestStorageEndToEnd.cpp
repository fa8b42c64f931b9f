#include "common/Tmpfs.h"
#include "e2e/AppHarness.h"
#include "notify/FakeNotificationServer.h"

#include <QDBusConnection>
#include <QDir>
#include <QJsonObject>
#include <QImageReader>
#include <QTest>
#include <QUrl>

#include <sys/stat.h>

#include <algorithm>

using e2e::exchange;
using e2e::json;
using e2e::readFile;

namespace {

// Each wait ends as soon as its condition holds; the bound only serves a busy or sanitized machine.
constexpr int kWait = 20000;

} // namespace

// The real binary with its settings and its token on small filesystems of the test's own that run full,
// turn read-only or hold an unreadable settings file, and a stand-in notification server that records
// what the user is told.
class TestStorageEndToEnd : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeNotificationServer> m_server;

    void useTestBus(e2e::App& app) {
        const QString bus = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
        app.setEnvironment([bus](QProcessEnvironment& env) { env.insert("DBUS_SESSION_BUS_ADDRESS", bus); });
    }

    QStringList summaries() const {
        QStringList out;
        for (const auto& call : m_server->calls)
            out.append(call.summary);
        return out;
    }
    int told(const QString& start) const {
        int n = 0;
        for (const QString& summary : summaries())
            n += summary.startsWith(start) ? 1 : 0;
        return n;
    }

    static QString token(e2e::App& app) {
        return json(readFile(app.credentialsPath())).value("webhookToken").toString();
    }
    static int post(e2e::App& app, const QString& token, const QByteArray& body) {
        return exchange(app.port(), "POST", "/v1/usage",
                        "Authorization: Bearer " + token.toLatin1() + "\r\nContent-Type: application/json\r\n", body)
            .status;
    }
    static QByteArray fiveHour(int remaining) {
        return R"({"provider":"claude","five_hour":{"remaining_percent":)" + QByteArray::number(remaining) + "}}";
    }
    static int savedFiveHour(e2e::App& app) {
        return app.snapshot().value("claude").toObject().value("fiveHour").toObject().value("remaining").toInt(-1);
    }

private slots:
    void initTestCase() {
        QVERIFY(QFileInfo(QStringLiteral(LUMENVANE_BINARY)).isExecutable());
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "needs a session bus (run under session-bus.sh)");
    }

    void init() {
        m_server = std::make_unique<FakeNotificationServer>();
        QVERIFY(m_server->start());
    }
    void cleanup() { m_server.reset(); }

    void settingsAndTokenSurviveAFullDisk() {
        e2e::App app;
        testfs::Tmpfs config(128, app.filePath(".config"));
        if (!config.isMounted())
            QSKIP(config.skipReason());
        testfs::Tmpfs data(128, app.filePath(".local/share"));
        QVERIFY(data.isMounted());
        QVERIFY(app.prepare({{"enabledClaude", true}, {"onboardingDone", true}, {"barStyle", "pie"}}));
        useTestBus(app);
        QVERIFY(app.launch());
        QTRY_VERIFY_WITH_TIMEOUT(!token(app).isEmpty(), kWait);
        const QString key = token(app);
        QCOMPARE(post(app, key, fiveHour(40)), 200);
        QTRY_COMPARE_WITH_TIMEOUT(savedFiveHour(app), 40, kWait);
        const QByteArray settings = readFile(app.defaultsPath());
        const QByteArray credentials = readFile(app.credentialsPath());

        QVERIFY(config.fill());
        QVERIFY(data.fill());
        // The data reached the store: the answer is the same as ever.
        QCOMPARE(post(app, key, fiveHour(30)), 200);
        QTRY_COMPARE_WITH_TIMEOUT(told("Lumenvane can't save its settings: No space left on device"), 1, kWait);
        QCOMPARE(post(app, key, fiveHour(0)), 200);
        // A settings change: "Mute for today" on the limit notice.
        const auto withMute = [](const FakeNotificationServer::Call& call) { return call.actions.contains("mute"); };
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(m_server->calls.cbegin(), m_server->calls.cend(), withMute), kWait);
        m_server->invokeAction(std::find_if(m_server->calls.cbegin(), m_server->calls.cend(), withMute)->id, "mute");
        QCOMPARE(post(app, key, fiveHour(5)), 200);
        QTest::qWait(500); // the paced write of the last post falls due and fails too
        QCOMPARE(readFile(app.defaultsPath()), settings);
        QCOMPARE(readFile(app.credentialsPath()), credentials);
        QCOMPARE(told("Lumenvane can't save its settings"), 1);
        QCOMPARE(app.output().count("can't save its settings"), 1);

        // Space returns: the next change saves everything kept meanwhile, and the user hears it works again.
        QVERIFY(config.free());
        QVERIFY(data.free());
        QCOMPARE(post(app, key, fiveHour(6)), 200);
        QTRY_COMPARE_WITH_TIMEOUT(savedFiveHour(app), 6, kWait);
        QVERIFY(app.defaults().contains("mutedUntil"));
        QTRY_COMPARE_WITH_TIMEOUT(told("Lumenvane saves its settings again"), 1, kWait);
        QVERIFY(app.terminate());

        // Full again at the next run, up to SIGTERM: the files stay whole, the settings and token hold.
        QVERIFY(app.launch());
        const QByteArray kept = readFile(app.defaultsPath());
        QVERIFY(config.fill());
        QVERIFY(data.fill());
        QCOMPARE(post(app, key, fiveHour(70)), 200);
        // The paced write of the post fails and is told while running, as before.
        QTRY_COMPARE_WITH_TIMEOUT(app.output().count("can't save its settings"), 2, kWait);
        const qsizetype before = app.output().size();
        QVERIFY(app.terminate());
        // The last attempts at exit neither crash nor start timers that can no longer run.
        QVERIFY2(!app.output().contains("QObject::"), app.output().constData());
        // What could not be written is lost, and stderr says so, naming the folder and the reason; nothing
        // promises a later save.
        const QByteArray atExit = app.output().mid(before);
        const QByteArray lost = "couldn't save its settings in " + app.filePath(".config/lumenvane").toUtf8() +
                                " (No space left on device): the changes since the last save are lost.";
        QVERIFY2(atExit.contains(lost), atExit.constData());
        QVERIFY2(!atExit.contains("as soon as that works again"), atExit.constData());
        QCOMPARE(readFile(app.defaultsPath()), kept);
        QCOMPARE(readFile(app.credentialsPath()), credentials);
        QVERIFY(config.free());
        QVERIFY(data.free());
        QVERIFY(app.launch());
        QCOMPARE(post(app, key, fiveHour(71)), 200);
        QCOMPARE(app.defaults().value("barStyle").toString(), QStringLiteral("pie"));
        QVERIFY(app.terminate());
    }

    // The token made on a full disk is kept by the running application and saved once there is room.
    void firstLaunchOnAFullDataFolder() {
        e2e::App app;
        testfs::Tmpfs data(128, app.filePath(".local/share"));
        if (!data.isMounted())
            QSKIP(data.skipReason());
        QVERIFY(app.prepare({{"enabledClaude", true}, {"onboardingDone", true}}));
        QVERIFY(data.fill());
        useTestBus(app);
        QVERIFY(app.launch());
        QTRY_VERIFY_WITH_TIMEOUT(app.output().contains("Could not save the webhook token"), kWait);
        QVERIFY(!QFile::exists(app.credentialsPath()));
        QVERIFY(data.free());
        QVERIFY(app.terminate());
        const QString key = token(app);
        QVERIFY(key.startsWith("lv_"));

        for (int run = 0; run < 2; ++run) {
            QVERIFY(app.launch());
            QCOMPARE(post(app, key, fiveHour(50 + run)), 200);
            QVERIFY(app.terminate());
            QCOMPARE(token(app), key);
        }
        QVERIFY(!app.output().contains("Could not read the webhook token"));
    }

    void readOnlyConfigFolderIsTold() {
        e2e::App app;
        testfs::Tmpfs config(128, app.filePath(".config"));
        if (!config.isMounted())
            QSKIP(config.skipReason());
        QVERIFY(app.prepare({{"enabledClaude", true}, {"onboardingDone", true}}));
        const QByteArray settings = readFile(app.defaultsPath());
        QVERIFY(config.setReadOnly(true));
        useTestBus(app);
        QVERIFY(app.launch());
        QTRY_COMPARE_WITH_TIMEOUT(told("Lumenvane can't save its settings: Read-only file system"), 1, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(app.output().contains("can't save its settings: Read-only file system"), kWait);
        QVERIFY(app.terminate());
        QCOMPARE(readFile(app.defaultsPath()), settings);
        QVERIFY(config.setReadOnly(false));
    }

    // An unreadable settings file is kept aside and said so, naming the copy; only three copies stay. A FIFO
    // there is refused without waiting on it: the start goes on.
    void unreadableSettingsFileIsToldAndKept() {
        e2e::App app;
        QVERIFY(app.prepare());
        useTestBus(app);
        const QString settings = app.defaultsPath();
        for (int run = 0; run < 4; ++run) {
            QFile::remove(settings);
            if (run == 1)
                QVERIFY(QDir().mkpath(settings)); // a folder where the file should be
            else if (run == 2)
                QCOMPARE(::mkfifo(QFile::encodeName(settings).constData(), 0600), 0);
            else
                QVERIFY(e2e::writeFile(settings, "{\"webhookPort\": 4"));
            // The port is in the file that cannot be read: do not wait for the webhook.
            (void)app.launch(1);
            const QString kept = settings + (run == 0 ? QString(".bad") : QStringLiteral(".bad.%1").arg(run));
            QTRY_COMPARE_WITH_TIMEOUT(told("Lumenvane couldn't read its settings"), run + 1, kWait);
            QVERIFY2(m_server->calls.last().body.contains(kept), qPrintable(m_server->calls.last().body));
            QVERIFY(app.terminate());
            QCOMPARE(app.output().count("couldn't read its settings"), run + 1);
            QVERIFY(QFileInfo::exists(kept));
            QFile::remove(settings);
        }
        QCOMPARE(QDir(QFileInfo(settings).path()).entryList({"defaults.json.bad*"}, QDir::AllEntries | QDir::System),
                 QStringList({"defaults.json.bad.1", "defaults.json.bad.2", "defaults.json.bad.3"}));
    }

    // Run from the build folder, where no icon theme holds the application's icon, a notice names the
    // built icon's file: a server shows it rather than a broken image.
    void noticesCarryTheBuiltIcon() {
        e2e::App app;
        QVERIFY(app.prepare());
        useTestBus(app);
        QVERIFY(e2e::writeFile(app.defaultsPath(), "{\"webhookPort\": 4"));
        (void)app.launch(1);
        QTRY_VERIFY_WITH_TIMEOUT(!m_server->calls.isEmpty(), kWait);
        const QUrl icon(m_server->calls.last().appIcon);
        QVERIFY2(icon.isLocalFile(), qPrintable(icon.toString()));
        const QString binaryDir = QFileInfo(QStringLiteral(LUMENVANE_BINARY)).absolutePath();
        QVERIFY2(icon.toLocalFile().startsWith(binaryDir + QStringLiteral("/icons/hicolor/")),
                 qPrintable(icon.toString()));
        QVERIFY(icon.toLocalFile().endsWith(QStringLiteral("/apps/lumenvane.png")));
        QImageReader reader(icon.toLocalFile());
        QVERIFY2(reader.canRead(), qPrintable(icon.toLocalFile()));
        QVERIFY(app.terminate());
    }
};

QTEST_GUILESS_MAIN(TestStorageEndToEnd)
#include "TestStorageEndToEnd.moc"
