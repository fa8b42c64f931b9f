/*
 * Drives the built application as a separate process and checks what shows on the outside: HTTP
 * replies, the saved snapshot, the files that hold settings and token, and its output. One home is
 * seeded once with a token in the defaults and then shared, so what one test leaves is there for
 * the next. Each test launches the application itself and normally ends it through a helper that
 * also searches the output for the token. Writes are paced, so a snapshot is usually polled while
 * the process runs and read directly once it has ended.
 */
#include "e2e/AppHarness.h"
#include "ui/platform/X11Display.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTest>

using e2e::exchange;
using e2e::json;
using e2e::readFile;
using e2e::Reply;

namespace {

const QByteArray kToken = "lv_00112233445566778899aabbccddeeff0011223344556677";

} // namespace

class TestWebhookEndToEnd : public QObject {
    Q_OBJECT

    e2e::App m_app;
    // m_port is set from m_app, so m_app has to stay declared above it: members are built in
    // declaration order.
    quint16 m_port = m_app.port();

    QString defaultsPath() const { return m_app.defaultsPath(); }
    QString credentialsPath() const { return m_app.credentialsPath(); }
    QJsonObject snapshot() const { return m_app.snapshot(); }

    void launch() { QVERIFY(m_app.launch()); }

    // A failed check in here returns from this helper only, so the calling test runs on, already
    // marked as failed. output() still holds earlier runs, which is why the display test cuts it
    // at a remembered length; the search for the token thus covers them too.
    void terminate() {
        QVERIFY(m_app.terminate());
        QVERIFY2(!m_app.output().contains(kToken), "the token appeared in the output");
    }

private slots:
    void initTestCase() {
        QVERIFY(QFileInfo(QStringLiteral(LUMENVANE_BINARY)).isExecutable());
        // A token left in the defaults by an earlier release.
        QVERIFY(m_app.prepare(QJsonObject{
            {"enabledClaude", true}, {"enabledChatGPT", true}, {"webhookToken", QString::fromLatin1(kToken)}}));
    }

    // Runs after each test, passed or failed, so a test that returns early leaves no process
    // holding the port.
    void cleanup() { m_app.kill(); }

    // DISPLAY names a display nothing serves (a stale variable, a start racing the X server): the
    // application runs headless as without a display, says why in one line, and serves the webhook.
    void aDisplayThatDoesNotAnswerIsMetLikeNone() {
        int n = 90;
        while (n < 200 && lumenvane::X11Display::answers(QStringLiteral(":%1").arg(n)))
            ++n;
        const QString display = QStringLiteral(":%1").arg(n);
        // An inherited QT_QPA_PLATFORM would choose the platform whatever DISPLAY says, so it is
        // removed here.
        m_app.setEnvironment([display](QProcessEnvironment& env) {
            env.insert("DISPLAY", display);
            env.remove("QT_QPA_PLATFORM");
        });
        // Restored on every way out, including the early return of a failed check; otherwise later
        // launches would inherit the dead display.
        const auto plain = qScopeGuard([this] { m_app.setEnvironment({}); });
        const QByteArray before = m_app.output();
        launch();
        QCOMPARE(exchange(m_port, "GET", "/health").status, 200);
        terminate();
        const QByteArray said = m_app.output().mid(before.size());
        const QByteArray line = "lumenvane: the display " + display.toLatin1() +
                                " does not answer; running without "
                                "the tray (webhook, local sources and notifications)\n";
        QCOMPARE(said.count(line), 1);
        QVERIFY2(!said.contains("could not load the Qt platform plugin"), said.constData());
    }

    void webhookDrivesTheStore() {
        launch();

        const Reply health = exchange(m_port, "GET", "/health");
        QCOMPARE(health.status, 200);
        QCOMPARE(json(health.body).value("app").toString(), QStringLiteral("Lumenvane"));

        const QByteArray auth = "Authorization: Bearer " + kToken + "\r\nContent-Type: application/json\r\n";
        const Reply posted = exchange(m_port, "POST", "/v1/usage", auth,
                                      R"([{"provider":"claude","five_hour":{"remaining_percent":40}},)"
                                      R"({"provider":"chatgpt","weekly":{"remaining_percent":75}}])");
        QCOMPARE(posted.status, 200);
        QCOMPARE(json(posted.body).value("updated").toArray(), (QJsonArray{"claude", "chatgpt"}));
        // The application paces its writes: the snapshot lands within a moment.
        QTRY_COMPARE(snapshot().value("claude").toObject().value("fiveHour").toObject().value("remaining").toInt(), 40);
        // No second wait: both values came in one request, so the snapshot that shows 40 is
        // expected to hold 75 too.
        QCOMPARE(snapshot().value("chatgpt").toObject().value("weekly").toObject().value("remaining").toInt(), 75);

        const Reply cleared = exchange(m_port, "DELETE", "/v1/usage/chatgpt", auth);
        QCOMPARE(cleared.status, 200);
        QCOMPARE(json(cleared.body), (QJsonObject{{"cleared", "chatgpt"}, {"ok", true}}));
        QTRY_VERIFY(!snapshot().contains("chatgpt"));
        QVERIFY(snapshot().contains("claude"));

        const Reply wrong = exchange(m_port, "POST", "/v1/usage",
                                     "Authorization: Bearer lv_wrong\r\nContent-Type: application/json\r\n", "{}");
        QCOMPARE(wrong.status, 401);
        QVERIFY(!wrong.body.contains(kToken));

        // The token moved out of the defaults into the private credential file.
        QVERIFY(QTest::qWaitFor([&] { return !readFile(defaultsPath()).contains(kToken); }, 10000));
        QVERIFY(readFile(credentialsPath()).contains(kToken));
        // Keeps only the group and other read and write bits, which must leave nothing: mode 0600
        // passes, 0640 would leave ReadGroup.
        QCOMPARE(QFileInfo(credentialsPath()).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                                               QFileDevice::WriteGroup | QFileDevice::WriteOther),
                 QFileDevice::Permissions());

        terminate();
        QVERIFY(!readFile(defaultsPath()).contains(kToken));
    }

    // Every way a session or a terminal ends the application writes what the pace still held back.
    void endingSignalsKeepTheLastPost_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGHUP") << int(SIGHUP);
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGQUIT") << int(SIGQUIT);
    }
    void endingSignalsKeepTheLastPost() {
        QFETCH(int, signal);
        launch();
        const QByteArray auth = "Authorization: Bearer " + kToken + "\r\nContent-Type: application/json\r\n";
        const auto post = [&](int remaining) {
            return exchange(m_port, "POST", "/v1/usage", auth,
                            R"({"provider":"claude","weekly":{"remaining_percent":)" + QByteArray::number(remaining) +
                                "}}")
                .status;
        };
        // -1 stands for a missing value, which no posted percentage can equal.
        const auto weekly = [&] {
            return snapshot().value("claude").toObject().value("weekly").toObject().value("remaining").toInt(-1);
        };
        // Values of their own for each row: the home is shared.
        const int first = 10 + 2 * signal;
        // SIGINT is 2, so its row posts 14 and then 15, while SIGHUP (1) posts 12 and 13; a value
        // left by another row cannot pass for this one's.
        QCOMPARE(post(first), 200);
        QCOMPARE(post(first + 1), 200);
        // The second post must still be waiting in memory here. If it were already on disk, the
        // check after the signal would pass without showing anything.
        QVERIFY2(weekly() != first + 1, "the second post was written at once: nothing left to lose");
        QVERIFY(m_app.terminate(signal));
        QCOMPARE(weekly(), first + 1);
    }

    // Goes through the other token header and a trailing slash in the path. After the earlier
    // tests the defaults no longer hold the token, so the 200 shows that it is taken from the
    // credential file.
    void theTokenSurvivesARestart() {
        launch();
        const Reply posted = exchange(m_port, "POST", "/v1/usage/",
                                      "x-lumenvane-token: " + kToken + "\r\nContent-Type: application/json\r\n",
                                      R"({"provider":"claude","weekly":{"remaining_percent":12}})");
        QCOMPARE(posted.status, 200);
        terminate();
        // Quitting writes what was still pending.
        QCOMPARE(snapshot().value("claude").toObject().value("weekly").toObject().value("remaining").toInt(), 12);
        QVERIFY(!readFile(defaultsPath()).contains(kToken));
    }
};

QTEST_GUILESS_MAIN(TestWebhookEndToEnd)
#include "TestWebhookEndToEnd.moc"
