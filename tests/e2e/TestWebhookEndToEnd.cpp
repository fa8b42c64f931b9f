#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <signal.h>

namespace {

const QByteArray kToken = "lv_00112233445566778899aabbccddeeff0011223344556677";

quint16 freePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

struct Reply {
    int status = 0;
    QByteArray body;
};

// One request over a real loopback connection; status 0 when nothing answered.
Reply exchange(quint16 port, const QByteArray& method, const QByteArray& path, const QByteArray& headers = {},
               const QByteArray& body = {}) {
    const QByteArray bytes = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
                             "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    QTcpSocket socket;
    QByteArray received;
    bool closed = false;
    QObject::connect(&socket, &QTcpSocket::connected, [&] { socket.write(bytes); });
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] { closed = true; });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, [&] { closed = true; });
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!QTest::qWaitFor([&] { return closed; }, 10000))
        return {};
    received += socket.readAll();
    const qsizetype split = received.indexOf("\r\n\r\n");
    if (!received.startsWith("HTTP/1.1 ") || split < 0)
        return {};
    return Reply{received.mid(9, 3).toInt(), received.mid(split + 4)};
}

QJsonObject json(const QByteArray& bytes) {
    return QJsonDocument::fromJson(bytes).object();
}

} // namespace

class TestWebhookEndToEnd : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    quint16 m_port = 0;
    std::unique_ptr<QProcess> m_app;

    QString defaultsPath() const { return m_home.filePath(".config/lumenvane/defaults.json"); }
    QString credentialsPath() const { return m_home.filePath(".local/share/lumenvane/credentials.json"); }

    QByteArray readFile(const QString& path) const {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    void launch() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", m_home.path());
        env.insert("XDG_CONFIG_HOME", m_home.filePath(".config"));
        env.insert("XDG_DATA_HOME", m_home.filePath(".local/share"));
        env.insert("XDG_RUNTIME_DIR", m_home.filePath("run"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // Nothing answers here, so the keyring is found missing at once and the file store is used.
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + m_home.filePath("no-bus"));
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        m_app = std::make_unique<QProcess>();
        m_app->setProcessEnvironment(env);
        m_app->setWorkingDirectory(m_home.path());
        m_app->start(QStringLiteral(LUMENVANE_BINARY), {});
        QVERIFY2(m_app->waitForStarted(10000), qPrintable(m_app->errorString()));
        // Ready once the webhook answers.
        QVERIFY(QTest::qWaitFor([&] { return exchange(m_port, "GET", "/health").status == 200; }, 20000));
    }

    void terminate() {
        QVERIFY(::kill(pid_t(m_app->processId()), SIGTERM) == 0);
        QVERIFY(m_app->waitForFinished(15000));
        QCOMPARE(m_app->exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_app->exitCode(), 0);
        const QByteArray output = m_app->readAllStandardOutput() + m_app->readAllStandardError();
        QVERIFY2(!output.contains(kToken), "the token appeared in the output");
    }

    // The usage snapshot as the store saved it in the defaults file.
    QJsonObject snapshot() const {
        const QJsonObject defaults = json(readFile(defaultsPath()));
        const QJsonObject data = defaults.value("usage.snapshot.v1").toObject();
        return json(QByteArray::fromBase64(data.value("$data").toString().toLatin1()));
    }

private slots:
    void initTestCase() {
        QVERIFY(m_home.isValid());
        QVERIFY(QFileInfo(QStringLiteral(LUMENVANE_BINARY)).isExecutable());
        m_port = freePort();
        QVERIFY(m_port != 0);
        QVERIFY(QDir(m_home.path()).mkpath(".config/lumenvane"));
        QVERIFY(QDir(m_home.path()).mkpath("run"));
        QFile(m_home.filePath("run"))
            .setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // A token left in the defaults by an earlier release.
        QFile defaults(defaultsPath());
        QVERIFY(defaults.open(QIODevice::WriteOnly));
        defaults.write(QJsonDocument(QJsonObject{{"webhookPort", m_port},
                                                 {"enabledClaude", true},
                                                 {"enabledChatGPT", true},
                                                 {"webhookToken", QString::fromLatin1(kToken)}})
                           .toJson());
    }

    void cleanup() {
        if (m_app && m_app->state() != QProcess::NotRunning) {
            m_app->kill();
            m_app->waitForFinished(5000);
        }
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
        QCOMPARE(QFileInfo(credentialsPath()).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                                               QFileDevice::WriteGroup | QFileDevice::WriteOther),
                 QFileDevice::Permissions());

        terminate();
        QVERIFY(!readFile(defaultsPath()).contains(kToken));
    }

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
