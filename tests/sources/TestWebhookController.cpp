/*
 * Exercises a WebhookController in two ways: by handing requests straight to route(), and by
 * letting it listen on loopback and talking to it through a socket. Each test starts from fresh
 * fixtures, adjusts the settings, the defaults or the credential store, and then builds the
 * controller, which reads its token from that store. The checks then look at the reply and at what
 * the request left behind in the usage store, the last error, the last delivery and the list of
 * reported states. Token storage and state changes finish through the event loop, so checks on
 * them wait, or run the loop a few times when nothing should happen.
 */
#include "sources/WebhookController.h"

#include "common/UsageFixture.h"
#include "model/AppInfo.h"
#include "support/InMemoryCredentialStore.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace lumenvane;
using State = WebhookServer::State;
using Headers = QMap<QString, QString>;

namespace {

// A credential store that answers only when the test says so; reads and writes can fail separately.
class ManualCredentialStore final : public CredentialStore {
public:
    // Seeded and inspected directly by the tests, so a check on it shows what was really written
    // and not what a callback reported.
    QHash<QString, QString> values;
    // Wins over a stored value, which lets a test have a token that exists but cannot be read. It
    // is looked at when the read is answered, not when it is requested.
    std::optional<CredentialResult> readFailure;
    std::optional<CredentialResult> writeFailure;
    // Answered strictly in the order of the calls. The entries capture the store itself and the
    // caller's callback, so nothing is looked up or changed until one of them runs.
    QList<std::function<void()>> pending;

    // The lookup happens at answer time, so a write that was queued earlier is already visible to
    // this read.
    void read(const QString& key, Callback done) override {
        pending.append([this, key, done] {
            if (readFailure)
                done(*readFailure);
            else if (values.contains(key))
                done(CredentialResult::success(values.value(key)));
            else
                done(CredentialResult::notFound());
        });
    }
    // A failed write reports its error and leaves the values as they were. Key and value are
    // captured by copy, since the caller's strings may be gone by the time of the answer.
    void write(const QString& key, const QString& value, Callback done) override {
        pending.append([this, key, value, done] {
            if (writeFailure) {
                done(*writeFailure);
                return;
            }
            values.insert(key, value);
            done(CredentialResult::success());
        });
    }
    // Neither failure setting applies here; the answer depends only on whether the key was there.
    void remove(const QString& key, Callback done) override {
        pending.append([this, key, done] {
            done(values.remove(key) ? CredentialResult::success() : CredentialResult::notFound());
        });
    }
    // Answers every waiting operation, including those started by the answers.
    void answerAll() {
        // The entry is taken off the list before it runs, so a callback may append further
        // operations without disturbing the loop.
        while (!pending.isEmpty())
            pending.takeFirst()();
    }
};

// Port 0 is not a valid webhook port, so tests take one the system just handed out.
quint16 freePort() {
    // The probe stops listening when it goes out of scope, which frees the port for the
    // controller. If no port can be had, the 0 returned makes the controller report an invalid
    // port, so a test waiting for it to listen fails.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// Has the same form as a generated token: "lv_" and 48 hex digits, 51 characters. It ends in "f",
// so the rows that replace the last character with "0" or "e" really do change it.
const QString kToken = QStringLiteral("lv_0123456789abcdef0123456789abcdef0123456789abcdef");
// The text kept in lastError(), which differs from the one the client gets for the same refusal.
// kNotJSON below serves as both.
const QString kRejected = QStringLiteral("Rejected a request with a missing or wrong token");
const QString kNotJSON = QStringLiteral("Body must be a JSON object or array.");
const QByteArray kClaudeBody = R"({"provider":"claude","five_hour":{"remaining_percent":40}})";

// Header names go in exactly as given and are looked up in a plain map, so the tests write them in
// lower case.
HTTPRequest request(const QString& method, const QString& path, const Headers& headers = {},
                    const QByteArray& body = {}) {
    HTTPRequest r;
    r.method = method;
    r.path = path;
    r.headers = headers;
    r.body = body;
    return r;
}

// insert() replaces an entry that is already there, so a wrong token or content type has to be put
// in after this call, not passed to it.
Headers withToken(Headers headers = {}) {
    headers.insert(QStringLiteral("x-lumenvane-token"), kToken);
    headers.insert(QStringLiteral("content-type"), QStringLiteral("application/json"));
    return headers;
}

// Text that is not a JSON object gives an empty object here, which then fails the comparison with
// any reply that has fields.
QJsonObject bodyOf(const HTTPResponse& response) {
    return QJsonDocument::fromJson(response.body).object();
}

QJsonObject refusal(const QString& error) {
    return QJsonObject{{"error", error}, {"ok", false}};
}

// A real loopback client: sends one request and collects everything until the server closes. The
// event loop keeps running meanwhile, since the server answers on this (the main) thread.
QByteArray exchange(quint16 port, const QByteArray& bytes) {
    // The handlers are connected before connectToHost(), so neither the connection nor an early
    // answer can be missed.
    QTcpSocket socket;
    QByteArray received;
    bool closed = false;
    QObject::connect(&socket, &QTcpSocket::connected, [&] { socket.write(bytes); });
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] { closed = true; });
    socket.connectToHost(QHostAddress::LocalHost, port);
    // The socket state is checked besides the flag because a refused connection never emits
    // disconnected(). After 10 seconds without a close the result is empty, and the caller's check
    // on the status line fails.
    if (!QTest::qWaitFor([&] { return closed || socket.state() == QAbstractSocket::UnconnectedState; }, 10000))
        return {};
    return received + socket.readAll();
}

// Extra headers must each end in CRLF, since they are joined directly to the Content-Length line.
// That length is always sent and is 0 for an empty body.
QByteArray wire(const QByteArray& method, const QByteArray& path, const QByteArray& headers = {},
                const QByteArray& body = {}) {
    return method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
           "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

} // namespace

class TestWebhookController : public QObject {
    Q_OBJECT

    std::unique_ptr<UsageFixture> m_usage;
    // Used unless a test passes a store of its own to makeController().
    std::unique_ptr<InMemoryCredentialStore> m_credentials;
    // Built on the two fixtures above, so it has to be destroyed before them.
    std::unique_ptr<WebhookController> m_controller;
    // Every state reported since makeController() or the last clear(), in order. Tests compare the
    // whole list, so an extra or a missing step fails as well as a wrong one.
    QList<State> m_states;

    // A controller over the shared fixtures whose token has been read.
    WebhookController& makeController(CredentialStore* credentials = nullptr) {
        // The new controller is built before an earlier one is destroyed. A test that plays a
        // second launch therefore resets m_controller first, so that the two never exist side by
        // side.
        m_controller = std::make_unique<WebhookController>(m_usage->settings, m_usage->store, m_usage->defaults,
                                                           credentials ? *credentials : *m_credentials, m_usage->clock);
        m_states.clear();
        connect(m_controller.get(), &WebhookController::stateChanged, this,
                [this](const State& s) { m_states.append(s); });
        // A store passed in may answer only on demand, and waiting for it here would just run into
        // the timeout; such a test gets a controller whose token is still unread. On a timeout
        // there is only a warning, because QVERIFY leaves with a plain return and this function
        // has to return a reference.
        if (!credentials)
            if (!QTest::qWaitFor([this] { return m_controller->tokenLoaded(); }))
                qWarning("the token was never read");
        return *m_controller;
    }

    // Compares the port along with the state, so still listening on the old port does not count
    // after a port change.
    bool listeningOn(quint16 port) const { return m_controller && m_controller->state() == State::listening(port); }

private slots:
    // Qt Test runs this before every test function and again before every data row. With only
    // Claude switched on, a post for ChatGPT is the ready-made case of a switched-off provider.
    void init() {
        m_usage = std::make_unique<UsageFixture>(QDateTime(QDate(2025, 1, 1), QTime(12, 0), QTimeZone::utc()),
                                                 UsageFixture::Providers::claudeOnly);
        m_credentials = std::make_unique<InMemoryCredentialStore>();
        m_credentials->setValues({{"webhookToken", kToken}});
    }

    // Also runs after a failed test. The controller goes first because it was built on the other
    // two.
    void cleanup() {
        m_controller.reset();
        m_credentials.reset();
        m_usage.reset();
    }

    // --- Routing ---------------------------------------------------------------------------------

    void route_data() {
        // One row is one request. The reply column holds the complete expected body, so an
        // unexpected extra field fails the row too.
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<Headers>("headers");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("reply");
        // "=" leaves the earlier error in place, "" clears it, anything else is the new error.
        QTest::addColumn<QString>("lastError");

        const Headers token = withToken();
        const QJsonObject health{{"app", "Lumenvane"}, {"ok", true}, {"version", AppInfo::version()}};
        const QJsonObject updatedClaude{{"ok", true}, {"updated", QJsonArray{"claude"}}};
        const QJsonObject notFound = refusal("Not found. POST to /v1/usage.");
        const QJsonObject wrongToken = refusal("Missing or wrong token. Send \"Authorization: Bearer <token>\".");
        const QJsonObject wrongType = refusal("Use Content-Type: application/json");
        // Works on a copy and replaces an existing entry, so a row can spoil one header without
        // touching the shared set.
        const auto plus = [](Headers h, const QString& name, const QString& value) {
            h.insert(name, value);
            return h;
        };

        // Health needs no token, yet an Origin header still gets it refused.
        QTest::newRow("origin on health") << "GET"
                                          << "/health" << Headers{{"origin", "https://example.com"}} << QByteArray()
                                          << 403 << refusal("Browser-origin requests are not supported") << "=";
        // The presence of the header decides, not its content.
        QTest::newRow("empty origin") << "GET"
                                      << "/health" << Headers{{"origin", ""}} << QByteArray() << 403
                                      << refusal("Browser-origin requests are not supported") << "=";
        // Token, content type and body are all valid here, so nothing but the Origin header can be
        // the reason for the refusal. The earlier error stays, as these refusals are not recorded.
        QTest::newRow("origin on an authorised post")
            << "POST"
            << "/v1/usage" << plus(token, "origin", "null") << kClaudeBody << 403
            << refusal("Browser-origin requests are not supported") << "=";
        QTest::newRow("health") << "GET"
                                << "/health" << Headers{} << QByteArray() << 200 << health << "=";
        QTest::newRow("v1 health, trailing slash")
            << "GET"
            << "/v1/health/" << Headers{} << QByteArray() << 200 << health << "=";
        // A wrong method on health is a 404, unlike on the usage paths, where it is a 405 that
        // names the method to use.
        QTest::newRow("POST to health") << "POST"
                                        << "/health" << token << QByteArray() << 404 << notFound << "=";
        // HEAD is not treated as a form of GET.
        QTest::newRow("HEAD on health") << "HEAD"
                                        << "/v1/health" << Headers{} << QByteArray() << 404 << notFound << "=";
        QTest::newRow("root stays root") << "GET"
                                         << "/" << Headers{} << QByteArray() << 404 << notFound << "=";
        QTest::newRow("GET usage") << "GET"
                                   << "/v1/usage" << token << QByteArray() << 405 << refusal("Use POST") << "=";
        // One trailing slash is dropped, so this is the usage path itself and not a provider with
        // an empty name. "/v1/usage//" further down keeps one slash after the drop and does count
        // as an empty name.
        QTest::newRow("DELETE on the bare usage path")
            << "DELETE"
            << "/v1/usage/" << token << QByteArray() << 405 << refusal("Use POST") << "=";
        // A token refusal is recorded, and under a different text than the client receives.
        QTest::newRow("no token") << "POST"
                                  << "/v1/usage" << Headers{{"content-type", "application/json"}} << kClaudeBody << 401
                                  << wrongToken << kRejected;
        // Still 51 characters long, so only the content can give it away; the next two rows have
        // 50 and 52 characters.
        QTest::newRow("last character differs")
            << "POST"
            << "/v1/usage" << plus(token, "x-lumenvane-token", kToken.chopped(1) + "0") << kClaudeBody << 401
            << wrongToken << kRejected;
        QTest::newRow("one character short") << "POST"
                                             << "/v1/usage" << plus(token, "x-lumenvane-token", kToken.chopped(1))
                                             << kClaudeBody << 401 << wrongToken << kRejected;
        QTest::newRow("one character long") << "POST"
                                            << "/v1/usage" << plus(token, "x-lumenvane-token", kToken + "0")
                                            << kClaudeBody << 401 << wrongToken << kRejected;
        // The scheme is matched without regard to case, and blanks and tabs after the token are
        // dropped. There is no x-lumenvane-token header, so the bearer value alone has to pass.
        QTest::newRow("BEARER in capitals, padded token")
            << "POST"
            << "/v1/usage"
            << Headers{{"authorization", "BEARER " + kToken + " \t "}, {"content-type", "application/json"}}
            << kClaudeBody << 200 << updatedClaude << "";
        // An Authorization header with another scheme is passed over, and the token header is
        // consulted instead.
        QTest::newRow("other scheme, header token counts")
            << "POST"
            << "/v1/usage" << plus(token, "authorization", "Basic dXNlcjpwYXNz") << kClaudeBody << 200 << updatedClaude
            << "";
        // When both are present, the bearer value alone decides. This row and the next swap which
        // of the two is right, so falling back from one to the other would fail one of them.
        QTest::newRow("bearer decides: right bearer, wrong header")
            << "POST"
            << "/v1/usage" << plus(plus(token, "x-lumenvane-token", "lv_wrong"), "authorization", "Bearer " + kToken)
            << kClaudeBody << 200 << updatedClaude << "";
        QTest::newRow("bearer decides: wrong bearer, right header")
            << "POST"
            << "/v1/usage" << plus(token, "authorization", "Bearer lv_wrong") << kClaudeBody << 401 << wrongToken
            << kRejected;
        // Without the space this is not the bearer scheme, and there is no token header to turn
        // to.
        QTest::newRow("bearer without its space")
            << "POST"
            << "/v1/usage" << Headers{{"authorization", "Bearer" + kToken}, {"content-type", "application/json"}}
            << kClaudeBody << 401 << wrongToken << kRejected;
        // A wrong content type is refused without being recorded, whereas an unreadable body
        // replaces the last error.
        QTest::newRow("text/plain") << "POST"
                                    << "/v1/usage" << plus(token, "content-type", "text/plain") << kClaudeBody << 400
                                    << wrongType << "=";
        QTest::newRow("no content type") << "POST"
                                         << "/v1/usage" << Headers{{"x-lumenvane-token", kToken}} << kClaudeBody << 400
                                         << wrongType << "=";
        // Nothing is left in front of the first semicolon, so this counts the same as a missing
        // type.
        QTest::newRow("only separators") << "POST"
                                         << "/v1/usage" << plus(token, "content-type", ";;") << kClaudeBody << 400
                                         << wrongType << "=";
        // Case, surrounding blanks and parameters after the semicolon do not matter.
        QTest::newRow("json in capitals with charset")
            << "POST"
            << "/v1/usage" << plus(token, "content-type", " APPLICATION/JSON ; charset=utf-8") << kClaudeBody << 200
            << updatedClaude << "";
        QTest::newRow("empty body") << "POST"
                                    << "/v1/usage" << token << QByteArray() << 400 << refusal(kNotJSON) << kNotJSON;
        // Text and numbers are valid JSON at the top level, but only an object or an array is
        // accepted.
        QTest::newRow("top-level text") << "POST"
                                        << "/v1/usage" << token << QByteArray("\"claude\"") << 400 << refusal(kNotJSON)
                                        << kNotJSON;
        QTest::newRow("top-level number")
            << "POST"
            << "/v1/usage" << token << QByteArray("42") << 400 << refusal(kNotJSON) << kNotJSON;
        // The unknown-provider reply would have to echo a text that cannot be encoded.
        QTest::newRow("lone surrogate") << "POST"
                                        << "/v1/usage" << token
                                        << QByteArray(R"({"provider":"\ud800","weekly":{"remaining_percent":4}})")
                                        << 400 << refusal(kNotJSON) << kNotJSON;
        // The body parses, so this error comes from its content. It is given to the client and
        // kept as the last error in the same words.
        const QString missing = "Missing \"provider\" (\"claude\" or \"chatgpt\").";
        QTest::newRow("no provider") << "POST"
                                     << "/v1/usage" << token << QByteArray(R"({"five_hour":{"remaining_percent":4}})")
                                     << 400 << refusal(missing) << missing;
        QTest::newRow("trailing slash") << "POST"
                                        << "/v1/usage/" << token << kClaudeBody << 200 << updatedClaude << "";
        QTest::newRow("short path") << "POST"
                                    << "/usage" << token << kClaudeBody << 200 << updatedClaude << "";
        // An empty list is a valid post that updates nothing, and like other accepted posts it
        // clears the last error.
        QTest::newRow("empty list") << "POST"
                                    << "/v1/usage" << token << QByteArray("[]") << 200
                                    << QJsonObject{{"ok", true}, {"updated", QJsonArray{}}} << "";
        // Data for a provider that is switched off is no error: the post succeeds, names what was
        // ignored and clears the last error.
        QTest::newRow("switched-off provider")
            << "POST"
            << "/v1/usage" << token << QByteArray(R"({"provider":"chatgpt","weekly":{"remaining_percent":70}})") << 200
            << QJsonObject{{"ok", true},
                           {"updated", QJsonArray{}},
                           {"ignored", QJsonArray{"chatgpt"}},
                           {"hint", "Turn these on in Lumenvane › Settings › Accounts."}}
            << "";
        QTest::newRow("PUT to a provider")
            << "PUT"
            << "/v1/usage/claude" << token << QByteArray() << 405 << refusal("Use DELETE") << "=";
        QTest::newRow("DELETE without token")
            << "DELETE"
            << "/v1/usage/claude" << Headers{} << QByteArray() << 401 << wrongToken << kRejected;
        // The name is an alias in mixed case, and the reply gives the provider's own name.
        // Clearing succeeds although ChatGPT is off and nothing was stored for it, and it leaves
        // the last error alone.
        QTest::newRow("DELETE by alias") << "DELETE"
                                         << "/v1/usage/Codex" << token << QByteArray() << 200
                                         << QJsonObject{{"cleared", "chatgpt"}, {"ok", true}} << "=";
        QTest::newRow("DELETE, trailing slash") << "DELETE"
                                                << "/v1/usage/claude/" << token << QByteArray() << 200
                                                << QJsonObject{{"cleared", "claude"}, {"ok", true}} << "=";
        // The name is echoed as it was sent, and this refusal is not recorded.
        QTest::newRow("DELETE unknown") << "DELETE"
                                        << "/v1/usage/foo" << token << QByteArray() << 404
                                        << refusal("Unknown provider \"foo\". Use \"claude\" or \"chatgpt\".") << "=";
        // One of the two slashes is dropped, which leaves "/v1/usage/" and an empty name after it.
        QTest::newRow("DELETE empty name") << "DELETE"
                                           << "/v1/usage//" << token << QByteArray() << 404
                                           << refusal("Unknown provider \"\". Use \"claude\" or \"chatgpt\".") << "=";
        // "%63" stands for "c", so decoding the path would turn this into a valid name. The path
        // is compared as sent, and the reply echoes it that way.
        QTest::newRow("DELETE, encoded name not decoded")
            << "DELETE"
            << "/v1/usage/%63laude" << token << QByteArray() << 404
            << refusal("Unknown provider \"%63laude\". Use \"claude\" or \"chatgpt\".") << "=";
        QTest::newRow("other path") << "DELETE"
                                    << "/v2/usage" << token << QByteArray() << 404 << notFound << "=";
    }

    void route() {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(Headers, headers);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QJsonObject, reply);
        QFETCH(QString, lastError);

        // Built anew for each row, so neither an error nor stored usage carries over from the row
        // before.
        WebhookController& c = makeController();
        // An earlier unreadable post, so that "unchanged" and "cleared" can be told apart.
        c.route(request("POST", "/v1/usage", withToken(), "{"));
        QCOMPARE(c.lastError(), std::optional<QString>(kNotJSON));

        const HTTPResponse response = c.route(request(method, path, headers, body));
        QCOMPARE(response.status, status);
        QCOMPARE(response.contentType, QStringLiteral("application/json; charset=utf-8"));
        // Comparing objects ignores order and spacing; the check on the raw bytes that follows
        // does not. It also expects every slash escaped, so "/v1/usage" inside a message is sent
        // as "\/v1\/usage".
        QCOMPARE(bodyOf(response), reply);
        // Keys are written sorted and compact.
        QCOMPARE(response.body, QJsonDocument(reply).toJson(QJsonDocument::Compact).replace("/", "\\/"));
        if (lastError == "=")
            QCOMPARE(c.lastError(), std::optional<QString>(kNotJSON));
        else if (lastError.isEmpty())
            QVERIFY(!c.lastError());
        else
            QCOMPARE(c.lastError(), std::optional<QString>(lastError));
        // Nothing a client sees ever carries the token.
        QVERIFY(!response.body.contains(kToken.toUtf8()));
    }

    void acceptedPostFillsStoreAndSetsLastDelivery() {
        WebhookController& c = makeController();
        QSignalSpy deliveries(&c, &WebhookController::lastDeliveryChanged);
        // Moved on after the controller was made, so a delivery time taken at creation would not
        // match.
        m_usage->clock.advance(90);
        const HTTPResponse r = c.route(request("POST", "/v1/usage", withToken(), kClaudeBody));
        QCOMPARE(r.status, 200);
        QCOMPARE(c.lastDelivery(), std::optional<QDateTime>(m_usage->clock.now()));
        // One post gives one signal.
        QCOMPARE(deliveries.count(), 1);
        QVERIFY(m_usage->store.data(Provider::claude));
        QCOMPARE(m_usage->store.data(Provider::claude)->fiveHour->remaining, 40);
        // The store saved its snapshot.
        QVERIFY(m_usage->defaults.data(UsageStore::kSnapshotKey).has_value());
    }

    // The unreadable post comes first so that there is an error to clear. The second post stores
    // nothing, yet it counts as a delivery because the client did its part.
    void switchedOffProviderStillCountsAsDelivery() {
        WebhookController& c = makeController();
        c.route(request("POST", "/v1/usage", withToken(), "{"));
        c.route(
            request("POST", "/v1/usage", withToken(), R"({"provider":"chatgpt","weekly":{"remaining_percent":70}})"));
        QCOMPARE(c.lastDelivery(), std::optional<QDateTime>(m_usage->clock.now()));
        QVERIFY(!c.lastError());
        QVERIFY(m_usage->store.usage().empty());
    }

    // Covers a refused token, an array whose entry is not an object, and a DELETE. The DELETE is
    // answered with success, but it brings no data and so is not a delivery.
    void refusalsLeaveLastDeliveryAlone() {
        WebhookController& c = makeController();
        c.route(request("POST", "/v1/usage", {}, kClaudeBody));
        c.route(request("POST", "/v1/usage", withToken(), "[1]"));
        c.route(request("DELETE", "/v1/usage/claude", withToken()));
        QVERIFY(!c.lastDelivery());
    }

    // ChatGPT is switched on only for the post, because data for a switched-off provider is not
    // stored.
    void deleteClearsAlsoASwitchedOffProvider() {
        WebhookController& c = makeController();
        m_usage->settings.setEnabledChatGPT(true);
        // The two adjacent literals join into one JSON array, so both providers arrive in a single
        // request.
        c.route(request("POST", "/v1/usage", withToken(),
                        R"([{"provider":"chatgpt","weekly":{"remaining_percent":70}},)"
                        R"({"provider":"claude","weekly":{"remaining_percent":20}}])"));
        QCOMPARE(m_usage->store.usage().size(), size_t(2));
        m_usage->settings.setEnabledChatGPT(false);
        // Switching a provider off keeps its stored usage. Without this check the removal below
        // could pass with nothing there to remove.
        QCOMPARE(m_usage->store.usage().count(Provider::chatgpt), size_t(1));
        const QDateTime delivered = *c.lastDelivery();
        // Makes a delivery time wrongly set by the DELETE differ from the one remembered above.
        m_usage->clock.advance(60);

        QCOMPARE(c.route(request("DELETE", "/v1/usage/OpenAI", withToken())).status, 200);
        QCOMPARE(m_usage->store.usage().count(Provider::chatgpt), size_t(0));
        QCOMPARE(m_usage->store.usage().count(Provider::claude), size_t(1));
        QCOMPARE(c.lastDelivery(), std::optional<QDateTime>(delivered));
    }

    void aNewTokenTakesEffectForTheNextRequest() {
        WebhookController& c = makeController();
        QSignalSpy tokens(&c, &WebhookController::tokenChanged);
        // The new token is in force as soon as this returns, while saving it may take a few turns
        // of the event loop. That is why only the last check of this test waits.
        c.regenerateToken();
        QCOMPARE(tokens.count(), 1);
        QVERIFY(c.token() != kToken);
        QVERIFY(QRegularExpression("^lv_[0-9a-f]{48}$").match(c.token()).hasMatch());
        // withToken() still carries kToken, which is now the old token.
        QCOMPARE(c.route(request("POST", "/v1/usage", withToken(), kClaudeBody)).status, 401);
        Headers fresh = withToken();
        fresh.insert("x-lumenvane-token", c.token());
        QCOMPARE(c.route(request("POST", "/v1/usage", fresh, kClaudeBody)).status, 200);
        QTRY_COMPARE(m_credentials->values().value("webhookToken"), c.token());
    }

    // --- Token -----------------------------------------------------------------------------------

    void makeTokenForm() {
        const QString a = WebhookController::makeToken();
        const QString b = WebhookController::makeToken();
        // "lv_" is 3 characters and the 48 hex digits make 51.
        QCOMPARE(a.size(), 51);
        QVERIFY2(QRegularExpression("^lv_[0-9a-f]{48}$").match(a).hasMatch(), qPrintable(a));
        QVERIFY(a != b);
    }

    void constantTimeEquals_data() {
        QTest::addColumn<QString>("presented");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("equal");
        QTest::newRow("same") << kToken << kToken << true;
        // Two empty texts must not match. token() is empty until the store has answered, so a
        // request without a token would otherwise be accepted during that time.
        QTest::newRow("both empty") << ""
                                    << "" << false;
        QTest::newRow("empty presented") << "" << kToken << false;
        QTest::newRow("last differs") << kToken.chopped(1) + "e" << kToken << false;
        // mid(2) drops the "lv", so this has the full length and differs only in the case of its
        // first letter.
        QTest::newRow("first differs") << "Lv" + kToken.mid(2) << kToken << false;
        QTest::newRow("prefix of it") << kToken.chopped(1) << kToken << false;
        QTest::newRow("longer") << kToken + "f" << kToken << false;
        // One character against two, but "é" takes two bytes in UTF-8, as "ab" does. A length
        // check on the bytes lets this through, so the contents have to settle it.
        QTest::newRow("same length in UTF-8 only") << QString::fromUtf8("é") << "ab" << false;
        QTest::newRow("non-ASCII same") << QString::fromUtf8("tö") << QString::fromUtf8("tö") << true;
    }

    void constantTimeEquals() {
        QFETCH(QString, presented);
        QFETCH(QString, expected);
        QFETCH(bool, equal);
        QCOMPARE(WebhookController::constantTimeEquals(presented, expected), equal);
    }

    void tokenSources_data() {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<std::optional<QString>>("leftInDefaults");
        // Empty: a newly made token.
        QTest::addColumn<QString>("expected");

        // No value and an empty value are different inputs: the first means that the key is
        // absent, the second that it is there with nothing in it.
        QTest::newRow("first launch") << std::optional<QString>() << std::optional<QString>() << "";
        QTest::newRow("later launch") << std::optional<QString>(kToken) << std::optional<QString>() << kToken;
        // An empty stored token counts as none and is replaced, as it could never match a request.
        QTest::newRow("empty stored value") << std::optional<QString>("") << std::optional<QString>() << "";
        QTest::newRow("migration") << std::optional<QString>() << std::optional<QString>("legacy-token")
                                   << "legacy-token";
        QTest::newRow("migration over an empty stored value")
            << std::optional<QString>("") << std::optional<QString>("legacy-token") << "legacy-token";
        // The token in the credential store is kept, and the one in the defaults is removed
        // without being used.
        QTest::newRow("stored wins over defaults")
            << std::optional<QString>(kToken) << std::optional<QString>("legacy-token") << kToken;
        QTest::newRow("empty text in defaults") << std::optional<QString>() << std::optional<QString>("") << "";
    }

    void tokenSources() {
        QFETCH(std::optional<QString>, stored);
        QFETCH(std::optional<QString>, leftInDefaults);
        QFETCH(QString, expected);

        // Replaces the kToken that init() put there, so a row without a stored value really starts
        // with an empty store.
        m_credentials->setValues(stored ? QHash<QString, QString>{{"webhookToken", *stored}}
                                        : QHash<QString, QString>{});
        if (leftInDefaults)
            m_usage->defaults.setValue("webhookToken", *leftInDefaults);

        // Both places have to be filled by now, because the controller settles on its token while
        // makeController() waits.
        WebhookController& c = makeController();
        if (expected.isEmpty()) {
            QVERIFY(QRegularExpression("^lv_[0-9a-f]{48}$").match(c.token()).hasMatch());
        } else {
            QCOMPARE(c.token(), expected);
        }
        // Wherever the token came from, it ends up in the credential store and the defaults no
        // longer have the key.
        QTRY_COMPARE(m_credentials->values().value("webhookToken"), c.token());
        QTRY_VERIFY(!m_usage->defaults.contains("webhookToken"));
        // Nor in the file on disk.
        Defaults reread(m_usage->defaults.filePath());
        QVERIFY(!reread.contains("webhookToken"));
        // Searches the raw bytes, since a missing key alone does not show that the old value is
        // gone from the file. An empty value is left out because every text contains the empty
        // one.
        if (leftInDefaults && !leftInDefaults->isEmpty()) {
            QFile file(m_usage->defaults.filePath());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(!file.readAll().contains(leftInDefaults->toUtf8()));
        }
    }

    void aFailingStoreNeverLosesTheDefaultsToken() {
        m_credentials->setValues({});
        // Set before the controller exists, so its very first read already fails.
        m_credentials->setFailure(CredentialResult::failure("locked"));
        m_usage->defaults.setValue("webhookToken", "legacy-token");

        WebhookController& c = makeController();
        QCOMPARE(c.token(), QStringLiteral("legacy-token"));
        // The checks below expect that nothing changed, so there is no event to wait for. A few
        // turns of the loop give a wrong removal the chance to happen.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        // The move failed: the only copy stays where it was, for a later launch to move.
        QCOMPARE(m_usage->defaults.string("webhookToken"), std::optional<QString>("legacy-token"));
        QVERIFY(m_credentials->values().isEmpty());
        Headers h = withToken();
        h.insert("x-lumenvane-token", "legacy-token");
        // The token from the defaults works for requests even though it could not be moved.
        QCOMPARE(c.route(request("POST", "/v1/usage", h, kClaudeBody)).status, 200);

        // The next launch, with the store working again, completes the move.
        m_controller.reset();
        m_credentials->setFailure(std::nullopt);
        WebhookController& again = makeController();
        QCOMPARE(again.token(), QStringLiteral("legacy-token"));
        QTRY_COMPARE(m_credentials->values().value("webhookToken"), QStringLiteral("legacy-token"));
        QTRY_VERIFY(!m_usage->defaults.contains("webhookToken"));
    }

    void anUnreadableStoreIsNotOverwritten() {
        ManualCredentialStore store;
        store.values.insert("webhookToken", kToken);
        // Only reading fails; a write would succeed and replace kToken. That the old value
        // survives therefore shows that no write was made, even though the controller goes on with
        // a new token of its own.
        store.readFailure = CredentialResult::failure("denied");
        WebhookController& c = makeController(&store);
        store.answerAll();
        QVERIFY(c.tokenLoaded());
        QVERIFY(QRegularExpression("^lv_[0-9a-f]{48}$").match(c.token()).hasMatch());
        QVERIFY(c.token() != kToken);
        QCOMPARE(store.values.value("webhookToken"), kToken);
        // The store is local to this test and is gone before cleanup() runs, so the controller
        // built on it has to go first. The other tests with a local store end the same way.
        m_controller.reset();
    }

    void noListeningBeforeTheTokenIsKnown() {
        const quint16 port = freePort();
        m_usage->settings.setWebhookPort(port);
        ManualCredentialStore store;
        store.values.insert("webhookToken", kToken);
        WebhookController& c = makeController(&store);
        QCOMPARE(c.token(), QString());
        // The read has not been answered yet, so this start must be held back without reporting
        // any state, not even the "stopped" that a normal start begins with.
        c.start();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QVERIFY(m_states.isEmpty());
        QCOMPARE(c.state(), State::stopped());

        // Answering the read is enough: the start requested earlier now goes ahead without a
        // second call.
        store.answerAll();
        QCOMPARE(c.token(), kToken);
        QTRY_VERIFY(listeningOn(port));
        m_controller.reset();
    }

    void aTokenReadLateDoesNotUndoANewOne() {
        ManualCredentialStore store;
        store.values.insert("webhookToken", kToken);
        m_usage->defaults.setValue("webhookToken", "legacy-token");
        WebhookController& c = makeController(&store);
        // The read made at creation is still waiting, so the new token exists before the stored
        // one is known.
        c.regenerateToken();
        const QString fresh = c.token();
        // Answers that read with kToken and also runs the write that saves the new token. The late
        // answer must replace neither the token in use nor the saved one, and the value in the
        // defaults is dropped unused.
        store.answerAll();
        QCOMPARE(c.token(), fresh);
        QCOMPARE(store.values.value("webhookToken"), fresh);
        QVERIFY(!m_usage->defaults.contains("webhookToken"));
        m_controller.reset();
    }

    // --- Published texts -------------------------------------------------------------------------

    void endpointAndExample() {
        m_usage->settings.setWebhookPort(47823);
        WebhookController& c = makeController();
        QCOMPARE(c.endpoint(), QStringLiteral("http://127.0.0.1:47823/v1/usage"));
        // The example carries the real token, and its reset times follow from the fixture's clock
        // at 12:00 on January 1: 2 hours 14 minutes later is 14:14, and 3 days 15 hours later is
        // 03:00 on January 5.
        QCOMPARE(c.curlExample(Provider::claude),
                 QStringLiteral("curl -X POST http://127.0.0.1:47823/v1/usage \\\n"
                                "  -H \"Authorization: Bearer ") +
                     kToken +
                     QStringLiteral("\" \\\n"
                                    "  -H \"Content-Type: application/json\" \\\n"
                                    "  -d '{\"provider\":\"claude\",\"plan\":\"Max\","
                                    "\"five_hour\":{\"remaining_percent\":18,\"resets_at\":\"2025-01-01T14:14:00Z\"},"
                                    "\"weekly\":{\"remaining_percent\":48,\"resets_at\":\"2025-01-05T03:00:00Z\"}}'"));
        QVERIFY(c.curlExample(Provider::chatgpt).contains("{\"provider\":\"chatgpt\",\"plan\":\"Plus\","));

        // Values out of range are limited, not wrapped: 70000 gives 65535, where cutting it to 16
        // bits would give 4464, and -5 gives 0.
        m_usage->settings.setWebhookPort(70000);
        QCOMPARE(c.endpoint(), QStringLiteral("http://127.0.0.1:65535/v1/usage"));
        m_usage->settings.setWebhookPort(-5);
        QCOMPARE(c.endpoint(), QStringLiteral("http://127.0.0.1:0/v1/usage"));
    }

    // --- Listening, port changes and retries -------------------------------------------------------

    void startListensAndReportsEachState() {
        const quint16 port = freePort();
        m_usage->settings.setWebhookPort(port);
        WebhookController& c = makeController();
        QCOMPARE(c.statusText(), QStringLiteral("Stopped"));
        QStringList texts;
        // Reads the text inside the handler, so it must already be up to date when the signal is
        // emitted.
        connect(&c, &WebhookController::statusTextChanged, this, [&] { texts.append(c.statusText()); });
        c.start();
        QTRY_VERIFY(listeningOn(port));
        // A start begins by reporting "stopped", even when nothing was running. The text signal
        // follows each state, which is why "Stopped" shows up in its list although the text was
        // the same before.
        QCOMPARE(m_states, (QList<State>{State::stopped(), State::starting(), State::listening(port)}));
        QCOMPARE(texts, (QStringList{"Stopped", "Starting…", "Listening on 127.0.0.1:" + QString::number(port)}));

        c.stop();
        // The state follows through the event loop, so it is not compared right after stop().
        QTRY_COMPARE(c.state(), State::stopped());
        QCOMPARE(c.statusText(), QStringLiteral("Stopped"));
    }

    void failuresAreRetriedWithGrowingDelays() {
        QTcpServer blocker;
        // Holds the port for as long as it listens, so every attempt of the controller on it
        // fails.
        QVERIFY(blocker.listen(QHostAddress::LocalHost, 0));
        const quint16 port = blocker.serverPort();
        m_usage->settings.setWebhookPort(port);
        WebhookController& c = makeController();
        // 5 ms per second of delay: the whole sequence takes well under a second.
        c.setRetryScale(5);

        QList<int> intervals;
        QStringList texts;
        bool pending = false;
        connect(&c, &WebhookController::statusTextChanged, this, [&] {
            // Counts only the change from no retry to a pending one. The text may change more than
            // once for the same retry, and each interval must be listed once.
            if (c.retryPending() && !pending) {
                intervals.append(c.retryTimer().interval());
                texts.append(c.statusText());
            }
            pending = c.retryPending();
        });
        c.start();
        QTRY_VERIFY(intervals.size() >= 7);
        // The delays are 2, 4, 8 and 16 seconds and then 30, because doubling 16 would pass the
        // limit. At 5 ms per second that makes 10, 20, 40, 80 and 150. Only the first seven are
        // compared, as more retries may have been made by now.
        QCOMPARE(intervals.mid(0, 7), (QList<int>{10, 20, 40, 80, 150, 150, 150}));
        const QString inUse = "Port " + QString::number(port) + " is already in use";
        // The note about retrying belongs to the status text only; the state carries the bare
        // message.
        QCOMPARE(texts.first(), inUse + " · retrying…");
        QCOMPARE(c.state(), State::failed(inUse));

        // Once the port is free, the next retry listens and the delays start over.
        blocker.close();
        QTRY_VERIFY(listeningOn(port));
        QVERIFY(!c.retryPending());
        // In seconds and independent of the retry scale.
        QCOMPARE(c.retryDelay(), 2.0);
        QCOMPARE(c.statusText(), "Listening on 127.0.0.1:" + QString::number(port));
    }

    void portZeroFailsAndRetries() {
        m_usage->settings.setWebhookPort(0);
        WebhookController& c = makeController();
        c.start();
        QTRY_COMPARE(c.state(), State::failed("Invalid port 0"));
        QVERIFY(c.retryPending());
        QCOMPARE(c.statusText(), QStringLiteral("Invalid port 0 · retrying…"));
        // This is the delay for the next failure, not for the retry now waiting: that one took the
        // initial 2 seconds, and the value was then doubled.
        QCOMPARE(c.retryDelay(), 4.0);
    }

    void stopCancelsThePendingRetry() {
        m_usage->settings.setWebhookPort(0);
        WebhookController& c = makeController();
        c.start();
        QTRY_VERIFY(c.retryPending());
        c.stop();
        // The retry is cancelled at once, while the state needs the event loop to follow.
        QVERIFY(!c.retryPending());
        QTRY_COMPARE(c.state(), State::stopped());
        QCOMPARE(c.statusText(), QStringLiteral("Stopped"));
    }

    // The server reports a failed start a little later; a stop() in between must still be final.
    void stopWinsOverAFailureStillOnItsWay_data() {
        // Both rows call stop() while the failure of a listen has not been reported yet; they
        // differ in whether start() or the retry timer made that attempt.
        QTest::addColumn<bool>("fromARetry");
        QTest::newRow("right after start") << false;
        QTest::newRow("right after a retry listened again") << true;
    }

    void stopWinsOverAFailureStillOnItsWay() {
        QFETCH(bool, fromARetry);
        m_usage->settings.setWebhookPort(0);
        WebhookController& c = makeController();
        bool stopped = false;
        const auto stopNow = [&] {
            // From here on: the failure of the listen() just made, then the stop.
            m_states.clear();
            // A retry wrongly set up after the stop would now wait for seconds, so retryPending()
            // still shows it at the end. At 1 ms per second it could have fired before the check.
            c.setRetryScale(1000);
            c.stop();
            stopped = true;
        };
        if (fromARetry) {
            // Turns the first delay of 2 seconds into 2 ms, so the retry comes almost at once.
            c.setRetryScale(1);
            // Runs just after the controller's own handler has listened again.
            connect(&c.retryTimer(), &QTimer::timeout, this, stopNow);
            c.start();
        } else {
            // The event loop does not run between these two calls, so the failure cannot arrive
            // before the stop.
            c.start();
            stopNow();
        }
        // In the retry row the stop happens inside the timer's signal, so the test must wait for
        // it before looking at the states.
        QTRY_VERIFY(stopped);
        // "Stopped" and the failure belong to the attempt, the last "stopped" to the stop. The
        // failure is still reported, but it must not set up another retry. No "starting" appears,
        // as port 0 is refused before that.
        QTRY_COMPARE(m_states, (QList<State>{State::stopped(), State::failed("Invalid port 0"), State::stopped()}));
        QVERIFY(!c.retryPending());
        QCOMPARE(c.statusText(), QStringLiteral("Stopped"));
    }

    void aPortChangeRestartsAtOnceWithTheFirstDelay() {
        QTcpServer blocker;
        QVERIFY(blocker.listen(QHostAddress::LocalHost, 0));
        m_usage->settings.setWebhookPort(blocker.serverPort());
        WebhookController& c = makeController();
        c.start();
        QTRY_VERIFY(c.retryPending());
        // One failure has already doubled the delay, so the 2.0 at the end shows that the port
        // change reset it.
        QCOMPARE(c.retryDelay(), 4.0);

        const quint16 port = freePort();
        QSignalSpy endpoints(&c, &WebhookController::endpointChanged);
        m_usage->settings.setWebhookPort(port);
        // The address changes together with the setting, before the server has moved to the new
        // port.
        QCOMPARE(endpoints.count(), 1);
        QTRY_VERIFY(listeningOn(port));
        QVERIFY(!c.retryPending());
        QCOMPARE(c.retryDelay(), 2.0);
    }

    void repeatedPortsAreDropped() {
        const quint16 first = freePort();
        m_usage->settings.setWebhookPort(first);
        WebhookController& c = makeController();
        c.start();
        QTRY_VERIFY(listeningOn(first));

        // The value current at creation is not remembered: assigning it again restarts.
        m_states.clear();
        m_usage->settings.setWebhookPort(first);
        QTRY_COMPARE(m_states, (QList<State>{State::stopped(), State::starting(), State::listening(first)}));

        // The same value again: nothing happens.
        m_states.clear();
        m_usage->settings.setWebhookPort(first);
        // Nothing should happen, so there is no signal to wait for; these turns give a wrong
        // restart the time to show up.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        QVERIFY(m_states.isEmpty());

        // The controller is still listening on the first port, so the system cannot hand out the
        // same one again.
        const quint16 second = freePort();
        m_usage->settings.setWebhookPort(second);
        QTRY_VERIFY(listeningOn(second));
        // The list was still empty before this change, so it holds exactly the steps of one
        // restart.
        QCOMPARE(m_states, (QList<State>{State::stopped(), State::starting(), State::listening(second)}));
    }

    // --- Through the real server -----------------------------------------------------------------

    void endToEndOverLoopback() {
        const quint16 port = freePort();
        m_usage->settings.setWebhookPort(port);
        WebhookController& c = makeController();
        c.start();
        QTRY_VERIFY(listeningOn(port));

        const QByteArray health = exchange(port, wire("GET", "/health"));
        QVERIFY2(health.startsWith("HTTP/1.1 200"), health.constData());
        QVERIFY(health.contains("Content-Type: application/json"));
        QVERIFY(
            health.endsWith("{\"app\":\"Lumenvane\",\"ok\":true,\"version\":\"" + AppInfo::version().toUtf8() + "\"}"));

        // Header names go over the wire in mixed case, while the routing rows use lower case, so
        // the 200 below shows that case does not matter to a real client.
        const QByteArray auth = "Authorization: Bearer " + kToken.toUtf8() + "\r\n";
        const QByteArray posted =
            exchange(port, wire("POST", "/v1/usage", auth + "Content-Type: application/json\r\n", kClaudeBody));
        QVERIFY2(posted.startsWith("HTTP/1.1 200"), posted.constData());
        // Checking the end of the reply also shows that nothing is sent after the body.
        QVERIFY(posted.endsWith("{\"ok\":true,\"updated\":[\"claude\"]}"));
        QCOMPARE(m_usage->store.data(Provider::claude)->fiveHour->remaining, 40);

        const QByteArray wrong = exchange(port, wire("POST", "/v1/usage",
                                                     "Authorization: Bearer lv_nope\r\n"
                                                     "Content-Type: application/json\r\n",
                                                     kClaudeBody));
        QVERIFY2(wrong.startsWith("HTTP/1.1 401"), wrong.constData());
        QVERIFY(!wrong.contains(kToken.toUtf8()));
        QCOMPARE(c.lastError(), std::optional<QString>(kRejected));

        // The Origin rule holds for a real connection too, on a path that needs no token.
        const QByteArray browser = exchange(port, wire("GET", "/health", "Origin: http://evil.example\r\n"));
        QVERIFY2(browser.startsWith("HTTP/1.1 403"), browser.constData());

        // Sent without a content type, which only posts need.
        const QByteArray cleared = exchange(port, wire("DELETE", "/v1/usage/claude", auth));
        QVERIFY2(cleared.startsWith("HTTP/1.1 200"), cleared.constData());
        QVERIFY(cleared.endsWith("{\"cleared\":\"claude\",\"ok\":true}"));
        QVERIFY(m_usage->store.usage().empty());
    }
};

// Creates a QCoreApplication without a GUI, whose event loop the sockets, timers and waits depend
// on. The .moc include is needed because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestWebhookController)
#include "TestWebhookController.moc"
