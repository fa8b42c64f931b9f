/*
 * Sends raw HTTP requests, most of them malformed, unauthorised or oversized, to the built
 * application and checks both the answers and that the stored usage and the token stay as they
 * were. One process, launched with a seeded token and a stored value of 40, serves the tests until
 * one of them ends it to search its files. The table of requests is written once and used twice:
 * as rows that check each answer, and as a plain list replayed before the stored value is checked.
 * The test that kills the application during saves uses an App of its own.
 */
#include "e2e/AppHarness.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTest>

#include <memory>
#include <type_traits>
#include <vector>

using e2e::App;
using e2e::json;
using e2e::rawExchange;
using e2e::readFile;
using e2e::Reply;

namespace {

// Seeded through the defaults as an earlier release left it, so the run also moves it.
const QByteArray kToken = "lv_c4a7a1e5c4a7a1e5c4a7a1e5c4a7a1e5c4a7a1e5c4a7a1e5";

const QString kMalformed = QStringLiteral("Malformed HTTP request");
const QString kWrongToken = QStringLiteral("Missing or wrong token. Send \"Authorization: Bearer <token>\".");
const QString kOrigin = QStringLiteral("Browser-origin requests are not supported");

// A post that would change what the store holds, were it accepted.
const QByteArray kHostileBody = R"({"provider":"claude","five_hour":{"remaining_percent":1}})";
// Accepted usage posts for claude in the table send this body, which repeats the stored 40; a
// request that slipped through with kHostileBody would turn it into 1. A new row of that kind that
// expects 200 has to keep to this body.
const QByteArray kSeedBody = R"({"provider":"claude","five_hour":{"remaining_percent":40}})";

// headers holds complete lines, each with its own CR LF. The Content-Length is taken from the body
// as given, so a shortened or odd body still makes a well-framed request; a row that needs a wrong
// length writes its head by hand.
QByteArray post(const QByteArray& headers, const QByteArray& body = kHostileBody) {
    return "POST /v1/usage HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + headers +
           "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QByteArray bearer(const QByteArray& token) {
    return "Authorization: Bearer " + token + "\r\n";
}

// A GET /health whose head, blank line included, is exactly `size` bytes.
QByteArray healthHeadOfSize(qsizetype size) {
    // The fixed parts take 46 and 4 bytes, so a size of 16384 leaves 16334 bytes of padding. size
    // must be at least 50.
    const QByteArray start = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: ";
    const QByteArray end = "\r\n\r\n";
    return start + QByteArray(size - start.size() - end.size(), 'p') + end;
}

// A valid post whose body is exactly `size` bytes (the JSON padded with spaces).
QByteArray postOfSize(qsizetype size, const QByteArray& declared = {}) {
    // kSeedBody has 58 bytes, so 262144 adds 262086 spaces, which JSON allows after the value.
    // size must not be below 58. A non-empty declared replaces only the Content-Length header; the
    // body sent keeps its real size.
    const QByteArray body = kSeedBody + QByteArray(size - kSeedBody.size(), ' ');
    return "POST /v1/usage HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + bearer(kToken) +
           "Content-Length: " + (declared.isEmpty() ? QByteArray::number(size) : declared) + "\r\n\r\n" + body;
}

// A row of the hostile cases that keeps only its request (its first value).
struct RequestsOnly {
    QList<QByteArray>* sent;
    bool taken = false;
    template <typename T> RequestsOnly& operator<<(const T& value) {
        // The status is an int, which has no conversion to QByteArray; if constexpr keeps the
        // append from being compiled for it.
        if constexpr (std::is_convertible_v<T, QByteArray>) {
            if (!taken)
                sent->append(QByteArray(value));
        }
        // Set after the first value of whatever type, so a later value that does convert, such as
        // an empty error text, is not taken for a request.
        taken = true;
        return *this;
    }
};

} // namespace

// The slots run in the order declared, and that order counts: m_app has to keep running up to
// theTokenStaysInTheCredentialStore, which ends it, and the stored 40 has to be there before the
// hostile requests are replayed.
class TestWebhookFaults : public QObject {
    Q_OBJECT

    App m_app;

    QByteArray port() const { return QByteArray::number(m_app.port()); }

    void launchWithSeededToken(App& app) {
        QVERIFY(app.prepare(QJsonObject{
            {"enabledClaude", true}, {"enabledChatGPT", true}, {"webhookToken", QString::fromLatin1(kToken)}}));
        QVERIFY(app.launch());
    }

    // No file under the home but the credential store, and nothing the process printed, holds the token.
    void verifyTokenOnlyInCredentialStore(App& app) {
        // The store is skipped in this loop and checked for the token below, so a token that was
        // simply lost does not pass as one well kept.
        for (const QString& path : app.files()) {
            if (path == app.credentialsPath())
                continue;
            QVERIFY2(!readFile(path).contains(kToken), qPrintable("the token is in " + path));
        }
        QVERIFY(readFile(app.credentialsPath()).contains(kToken));
        QVERIFY2(!app.output().contains(kToken), "the token appeared in the output");
    }

    // Every hostile request, with the status and error text of its answer, each as `row(name) << request
    // << status << error`.
    template <typename Row> void hostileCases(Row&& row) {
        const QByteArray p = port();
        const QByteArray health = "GET /health HTTP/1.1\r\n";

        // The Host must be the loopback literal: a browser tricked by a name that resolves to 127.0.0.1
        // sends that name, and so never gets through, on any path and with any credentials.
        const QList<QByteArray> hosts{"localhost",
                                      "localhost:" + p,
                                      "LOCALHOST:" + p,
                                      "127.1:" + p,
                                      "127.0.1:" + p,
                                      "0x7f000001:" + p,
                                      "0x7f.0.0.1:" + p,
                                      "2130706433:" + p,
                                      "0177.0.0.1:" + p,
                                      "127.000.000.001:" + p,
                                      "127.0.0.2:" + p,
                                      "127.0.0.10:" + p,
                                      "[::1]:" + p,
                                      "[::ffff:127.0.0.1]:" + p,
                                      "127.0.0.1.nip.io:" + p,
                                      "rebind.attacker.example:" + p,
                                      "127.0.0.1.",
                                      " ",
                                      "127.0.0.1 127.0.0.1"};
        // The paths that need a token carry the right one, so a refusal there can come from the
        // Host alone. 19 hosts by 6 paths make 114 rows.
        const QList<QPair<QByteArray, QByteArray>> paths{
            {"GET /health", ""},
            {"GET /v1/health", ""},
            {"POST /v1/usage", "Content-Type: application/json\r\n" + bearer(kToken)},
            {"POST /usage", "Content-Type: application/json\r\n" + bearer(kToken)},
            {"DELETE /v1/usage/claude", bearer(kToken)},
            {"GET /nowhere", ""}};
        for (const QByteArray& host : hosts) {
            for (const auto& [line, headers] : paths) {
                row(("Host " + host + ", " + line).constData())
                    << line + " HTTP/1.1\r\nHost: " + host + "\r\n" + headers +
                           "Content-Length: " + QByteArray::number(kHostileBody.size()) + "\r\n\r\n" + kHostileBody
                    << 400 << kMalformed;
            }
        }
        row("no Host") << health + "\r\n" << 400 << kMalformed;
        row("empty Host") << health + "Host:\r\n\r\n" << 400 << kMalformed;
        row("two Hosts") << health + "Host: 127.0.0.1\r\nHost: 127.0.0.1\r\n\r\n" << 400 << kMalformed;
        row("two Hosts, one a name") << health + "Host: 127.0.0.1\r\nhost: evil.example\r\n\r\n" << 400 << kMalformed;
        // Accepted forms stand among the refused ones, so a server that turned everything down
        // would fail here.
        row("Host with port") << health + "Host: 127.0.0.1:" + p + "\r\n\r\n" << 200 << "";
        row("Host without space") << health + "Host:127.0.0.1\r\n\r\n" << 200 << "";

        // The target is origin-form only.
        row("absolute-form") << "GET http://127.0.0.1:" + p + "/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                             << 400 << kMalformed;
        row("absolute-form post") << "POST http://127.0.0.1:" + p + "/v1/usage HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                         bearer(kToken) + "Content-Type: application/json\r\nContent-Length: " +
                                         QByteArray::number(kHostileBody.size()) + "\r\n\r\n" + kHostileBody
                                  << 400 << kMalformed;
        // QTestData keeps a bare string literal as a QString, which would not fit the QByteArray
        // column of the request; hence the explicit QByteArray around requests not built by
        // joining.
        row("asterisk-form") << QByteArray("OPTIONS * HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") << 400 << kMalformed;
        row("authority-form") << "CONNECT 127.0.0.1:" + p + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" << 400 << kMalformed;
        row("HTTP/1.0") << QByteArray("GET /health HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n") << 400 << kMalformed;
        row("HTTP/2 preface") << QByteArray("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") << 400 << kMalformed;
        row("no version") << QByteArray("GET /health\r\nHost: 127.0.0.1\r\n\r\n") << 400 << kMalformed;
        row("two spaces") << QByteArray("GET  /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") << 400 << kMalformed;
        row("fourth word") << QByteArray("GET /health HTTP/1.1 x\r\nHost: 127.0.0.1\r\n\r\n") << 400 << kMalformed;
        row("lower-case method") << QByteArray("get /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") << 200 << "";

        // No browser page may drive the webhook, whatever it asks.
        row("Origin on health") << health + "Host: 127.0.0.1\r\nOrigin: http://evil.example\r\n\r\n" << 403 << kOrigin;
        // Presence alone decides: null, an empty value and the webhook's own address are refused
        // like a foreign one.
        row("Origin null") << health + "Host: 127.0.0.1\r\nOrigin: null\r\n\r\n" << 403 << kOrigin;
        row("Origin empty") << health + "Host: 127.0.0.1\r\nOrigin:\r\n\r\n" << 403 << kOrigin;
        row("Origin of the webhook itself") << health + "Host: 127.0.0.1\r\nOrigin: http://127.0.0.1:" + p + "\r\n\r\n"
                                            << 403 << kOrigin;
        row("Origin on a post with the token")
            << post(bearer(kToken) + "Origin: http://evil.example\r\n") << 403 << kOrigin;
        row("Origin on a delete with the token") << "DELETE /v1/usage/claude HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                                        bearer(kToken) + "Origin: https://evil.example\r\n\r\n"
                                                 << 403 << kOrigin;
        // A repeated Origin is a malformed head, answered with 400 before the question of browser
        // origins comes up; a single one gets 403.
        row("two Origins") << health + "Host: 127.0.0.1\r\nOrigin: a\r\nOrigin: b\r\n\r\n" << 400 << kMalformed;
        row("preflight")
            << QByteArray(
                   "OPTIONS /v1/usage HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\n"
                   "Access-Control-Request-Method: POST\r\nAccess-Control-Request-Headers: authorization\r\n\r\n")
            << 403 << kOrigin;
        row("preflight of a delete")
            << QByteArray("OPTIONS /v1/usage/claude HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\n"
                          "Access-Control-Request-Method: DELETE\r\n\r\n")
            << 403 << kOrigin;
        // Without an Origin the same method gets ordinary routing: 405 with the method to use on
        // the usage paths, and 404 on /health. Next to the preflight rows this shows that the
        // Origin is judged first.
        row("OPTIONS without Origin") << QByteArray("OPTIONS /v1/usage HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") << 405
                                      << "Use POST";
        row("OPTIONS on a provider") << QByteArray("OPTIONS /v1/usage/claude HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                                     << 405 << "Use DELETE";
        row("OPTIONS on health") << QByteArray("OPTIONS /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") << 404
                                 << "Not found. POST to /v1/usage.";

        // Only Content-Length frames a body.
        for (const QByteArray& te : QList<QByteArray>{
                 QByteArray("chunked"), QByteArray("Chunked"), QByteArray("identity"), QByteArray("gzip, chunked"),
                 QByteArray("chunked, identity"), QByteArray(""), QByteArray("\tchunked")}) {
            // post() adds a correct Content-Length as well, so these requests could be read
            // without the other header; they are refused because it is there, even with identity
            // or an empty value.
            row(("Transfer-Encoding '" + te + "'").constData())
                << post(bearer(kToken) + "Transfer-Encoding: " + te + "\r\n") << 400 << kMalformed;
        }
        // Framed by chunks alone, with no Content-Length. The chunk size is hexadecimal: the 57
        // bytes of the body are announced as 39.
        row("Transfer-Encoding chunked, chunked body")
            << "POST /v1/usage HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + bearer(kToken) +
                   "Transfer-Encoding: chunked\r\n\r\n" + QByteArray::number(kHostileBody.size(), 16) + "\r\n" +
                   kHostileBody + "\r\n0\r\n\r\n"
            << 400 << kMalformed;
        row("transfer-encoding lower case")
            << post(bearer(kToken) + "transfer-encoding: chunked\r\n") << 400 << kMalformed;
        row("Transfer-Encoding with a space before the colon")
            << post(bearer(kToken) + "Transfer-Encoding : chunked\r\n") << 400 << kMalformed;

        // Framing tricks.
        const QByteArray head =
            "POST /v1/usage HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + bearer(kToken);
        const QByteArray n = QByteArray::number(kHostileBody.size());
        row("Content-Length twice, equal")
            << head + "Content-Length: " + n + "\r\nContent-Length: " + n + "\r\n\r\n" + kHostileBody << 400
            << kMalformed;
        row("Content-Length twice, different")
            << head + "Content-Length: " + n + "\r\ncontent-length: 0\r\n\r\n" + kHostileBody << 400 << kMalformed;
        // Only plain decimal digits within the limit count as a length. With 57 bytes the list
        // holds "57, 57", "+57", "0x39", "5 7" and "57abc"; 262145 is well formed but one over the
        // largest body, and is refused though only 57 bytes follow.
        for (const QByteArray& value : QList<QByteArray>{
                 n + ", " + n, "+" + n, "-1", "0x" + QByteArray::number(kHostileBody.size(), 16),
                 n.left(1) + " " + n.mid(1), QByteArray(""), n + "abc", QByteArray("1e2"),
                 QByteArray("99999999999999999999999"), QByteArray("262145"), QByteArray("\xd9\xa5\xd9\xa5")}) {
            row(("Content-Length '" + value + "'").constData())
                << head + "Content-Length: " + value + "\r\n\r\n" + kHostileBody << 400 << kMalformed;
        }
        // A line that starts with a space continues the one before it in older HTTP; such lines
        // are refused rather than joined, whether the header matters or not.
        row("folded header") << head + "X-A: a\r\n b\r\nContent-Length: " + n + "\r\n\r\n" + kHostileBody << 400
                             << kMalformed;
        row("folded Content-Length") << head + "Content-Length:\r\n " + n + "\r\n\r\n" + kHostileBody << 400
                                     << kMalformed;
        row("first header folded") << health + " Host: 127.0.0.1\r\n\r\n" << 400 << kMalformed;
        row("space before the colon") << health + "Host : 127.0.0.1\r\n\r\n" << 400 << kMalformed;
        row("tab before the colon") << health + "Host\t: 127.0.0.1\r\n\r\n" << 400 << kMalformed;
        row("no colon") << health + "Host: 127.0.0.1\r\nX-A\r\n\r\n" << 400 << kMalformed;
        row("empty name") << health + "Host: 127.0.0.1\r\n: x\r\n\r\n" << 400 << kMalformed;
        // A parser that took a bare CR or LF as a line end would see two headers here, and one
        // that did not would see a single odd value. Refusing both leaves no room for two
        // readings.
        row("bare CR inside a line") << health + "Host: 127.0.0.1\rX-A: b\r\n\r\n" << 400 << kMalformed;
        row("bare LF inside the head") << health + "Host: 127.0.0.1\nX-A: b\r\n\r\n" << 400 << kMalformed;
        row("NUL in a value") << health + "Host: 127.0.0.1\r\nX-A: a" + QByteArray(1, '\0') + "b\r\n\r\n"
                              << 400 << kMalformed;
        row("escape in a value") << health + "Host: 127.0.0.1\r\nX-A: a\x1b[2Jb\r\n\r\n" << 400 << kMalformed;
        row("DEL in a value") << health + "Host: 127.0.0.1\r\nX-A: a\x7f\r\n\r\n" << 400 << kMalformed;
        row("control character in a name") << health + "Host: 127.0.0.1\r\nX\x01A: b\r\n\r\n" << 400 << kMalformed;
        row("not UTF-8") << health + "Host: 127.0.0.1\r\nX-A: \xff\xfe\r\n\r\n" << 400 << kMalformed;
        row("tab inside a value") << health + "Host: 127.0.0.1\r\nX-A: a\tb\r\n\r\n" << 200 << "";
        // Without a CR LF CR LF nothing is a whole request; the client's end of sending ends it unanswered.
        row("bare LF line ends") << QByteArray("GET /health HTTP/1.1\nHost: 127.0.0.1\n\n") << 0 << "";
        // 57 bytes are announced and 10 sent. Status 0 stands for a connection closed with no
        // reply at all, which hostileRequests checks separately.
        row("truncated body") << head + "Content-Length: " + n + "\r\n\r\n" + kHostileBody.left(10) << 0 << "";
        row("nothing at all") << QByteArray() << 0 << "";

        // Limits, just at and just over.
        row("head of 16384 bytes") << healthHeadOfSize(16384) << 200 << "";
        // The limit on the head counts the closing blank line, since healthHeadOfSize includes it:
        // 16384 is accepted, one more byte is not.
        row("head of 16385 bytes") << healthHeadOfSize(16385) << 400 << kMalformed;
        // Short requests without an end are closed unanswered, but here the head has used up its
        // whole allowance, so no blank line could still fit and 400 is the answer.
        row("16384 bytes without a blank line") << QByteArray(16384, 'G') << 400 << kMalformed;
        row("body of 262144 bytes") << postOfSize(262144) << 200 << "";
        row("body of 262145 bytes") << postOfSize(262145) << 400 << kMalformed;
        // Refused at its head while the client still sends: the refusal must not be lost to a reset.
        row("body of 4 MiB") << postOfSize(4 * 1024 * 1024) << 400 << kMalformed;
        // The body bytes sent are within the limit; the announced length alone is over it, so the
        // refusal must rest on the header.
        row("262145 declared, 262144 sent") << postOfSize(262144, "262145") << 400 << kMalformed;

        // One request per connection: what follows the first is never answered.
        row("pipelined post after health")
            << "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + post(bearer(kToken)) << 200 << "";
        row("pipelined post after a bad request")
            << "GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n" + post(bearer(kToken)) << 400 << kMalformed;
        // The first 4 bytes after the head belong to the body; the whole post behind them must be
        // neither answered nor carried out. The single 404 is for the POST on /health.
        row("smuggled in a body") << "POST /health HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4\r\n\r\nabcd" +
                                         post(bearer(kToken))
                                  << 404 << "Not found. POST to /v1/usage.";

        // Wrong tokens, wherever a token may go.
        row("no token") << post({}) << 401 << kWrongToken;
        row("empty bearer") << post("Authorization: Bearer \r\n") << 401 << kWrongToken;
        row("bearer without token") << post("Authorization: Bearer\r\n") << 401 << kWrongToken;
        row("empty header") << post("X-Lumenvane-Token:\r\n") << 401 << kWrongToken;
        // Near misses of the right token: longer, shorter, last digit 5 turned into 0, other case,
        // prefix missing or alone. The comparison has to be exact and over the whole length.
        row("trailing garbage") << post(bearer(kToken + "x")) << 401 << kWrongToken;
        row("trailing word") << post(bearer(kToken + " x")) << 401 << kWrongToken;
        row("one character short") << post(bearer(kToken.chopped(1))) << 401 << kWrongToken;
        row("last character changed") << post(bearer(kToken.chopped(1) + "0")) << 401 << kWrongToken;
        row("upper-cased token") << post(bearer(kToken.toUpper())) << 401 << kWrongToken;
        row("upper-cased prefix") << post(bearer("LV_" + kToken.mid(3))) << 401 << kWrongToken;
        row("prefix only") << post(bearer("lv_")) << 401 << kWrongToken;
        row("token without prefix") << post(bearer(kToken.mid(3))) << 401 << kWrongToken;
        row("no scheme") << post("Authorization: " + kToken + "\r\n") << 401 << kWrongToken;
        row("Basic scheme") << post("Authorization: Basic " + ("x:" + kToken).toBase64() + "\r\n") << 401
                            << kWrongToken;
        row("Token scheme") << post("Authorization: Token " + kToken + "\r\n") << 401 << kWrongToken;
        row("Bearer with a tab") << post("Authorization: Bearer\t" + kToken + "\r\n") << 401 << kWrongToken;
        row("Bearer glued") << post("Authorization: Bearer" + kToken + "\r\n") << 401 << kWrongToken;
        // An Authorization header decides by itself: when its token is wrong, the right one in
        // X-Lumenvane-Token is not tried.
        row("wrong bearer, right header")
            << post(bearer("lv_wrong") + "X-Lumenvane-Token: " + kToken + "\r\n") << 401 << kWrongToken;
        row("wrong header") << post("X-Lumenvane-Token: lv_wrong\r\n") << 401 << kWrongToken;
        row("token under another header") << post("X-Token: " + kToken + "\r\n") << 401 << kWrongToken;
        row("token in the query") << "POST /v1/usage?token=" + kToken +
                                         " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                         "Content-Length: " +
                                         n + "\r\n\r\n" + kHostileBody
                                  << 401 << kWrongToken;
        // 400 and not 401, though both lines hold the right token: a repeated Authorization makes
        // the head malformed.
        row("two bearers") << post(bearer(kToken) + bearer(kToken)) << 400 << kMalformed;
        row("wrong token on delete") << "DELETE /v1/usage/claude HTTP/1.1\r\nHost: 127.0.0.1\r\n" + bearer("lv_wrong") +
                                            "\r\n"
                                     << 401 << kWrongToken;
        row("no token on delete") << QByteArray("DELETE /v1/usage/claude HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") << 401
                                  << kWrongToken;
        // Bodies that are no usable JSON, behind a valid token.
        const QString notJSON = QStringLiteral("Body must be a JSON object or array.");
        // 200000 bytes stay below the body limit, so the request gets as far as the JSON parser,
        // which must give up on the depth with a plain error and not crash.
        row("deeply nested body") << post(bearer(kToken), QByteArray(200'000, '[')) << 400 << notJSON;
        row("binary body") << post(bearer(kToken), QByteArray("\0\xff\xfe{\x01}", 6)) << 400 << notJSON;
        // Unlike the truncated body above, the framing is right: post() announces the shortened 56
        // bytes, so the request is whole and only its JSON is not. Hence 400 and not silence.
        row("body cut short of its close") << post(bearer(kToken), kHostileBody.chopped(1)) << 400 << notJSON;
        // The scheme is matched in any case, the token is not. Being accepted, this row posts
        // kSeedBody and leaves the stored 40 alone.
        row("lower-case scheme") << post("Authorization: bearer " + kToken + "\r\n", kSeedBody) << 200 << "";
    }

private slots:
    void initTestCase() {
        QVERIFY(QFileInfo(QStringLiteral(LUMENVANE_BINARY)).isExecutable());
        launchWithSeededToken(m_app);
        const Reply seeded = rawExchange(m_app.port(), post(bearer(kToken), kSeedBody));
        QCOMPARE(seeded.status, 200);
        QTRY_COMPARE(
            m_app.snapshot().value("claude").toObject().value("fiveHour").toObject().value("remaining").toInt(), 40);
    }

    void hostileRequests_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        // The return type is spelled out as a reference: QTestData cannot be copied, and the
        // values must go into the row that QTest keeps.
        hostileCases([](const char* name) -> QTestData& { return QTest::newRow(name); });
    }

    void hostileRequests() {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        QFETCH(QString, error);

        const Reply reply = rawExchange(m_app.port(), request);
        QVERIFY2(reply.closed, "the connection stayed open");
        QCOMPARE(reply.status, status);
        if (status == 0) {
            QVERIFY(reply.raw.isEmpty());
            return;
        }
        // An empty error text marks a row that expects success, whose body is not compared.
        // Otherwise the object must match in full, so a further field in the reply fails too.
        if (!error.isEmpty())
            QCOMPARE(json(reply.body), (QJsonObject{{"error", error}, {"ok", false}}));
        QVERIFY2(!reply.hasHeaderStartingWith("Access-Control-"), reply.raw.constData());
        QCOMPARE(reply.header("Connection"), QByteArray("close"));
        // Exactly one response, framed by its own Content-Length.
        QCOMPARE(reply.body.size(), reply.header("Content-Length").toLongLong());
        QVERIFY(!reply.raw.contains(kToken));
    }

    // None of the hostile requests gets anything through to the store beyond the seeded usage.
    void hostileRequestsChangedNothing() {
        QList<QByteArray> requests;
        hostileCases([&](const char*) { return RequestsOnly{&requests}; });
        // Guards the collector itself: with an empty list the loop below would send nothing and
        // the test would pass. The Host rows alone are 114.
        QVERIFY(requests.size() > 50);
        for (const QByteArray& request : requests)
            QVERIFY(rawExchange(m_app.port(), request).closed);

        const Reply health = rawExchange(m_app.port(), m_app.healthRequest());
        QCOMPARE(health.status, 200);
        // Any pending write has landed by the time a fresh post's write lands.
        QCOMPARE(rawExchange(m_app.port(),
                             post(bearer(kToken), R"({"provider":"chatgpt","weekly":{"remaining_percent":7}})"))
                     .status,
                 200);
        // chatgpt serves as the marker, so that the fresh post does not overwrite the claude value
        // under test. Once 7 is saved, 40 must still stand: an accepted kHostileBody would have
        // left 1, an accepted delete no value, which toInt() reads as 0.
        QTRY_COMPARE(m_app.snapshot().value("chatgpt").toObject().value("weekly").toObject().value("remaining").toInt(),
                     7);
        QCOMPARE(m_app.snapshot().value("claude").toObject().value("fiveHour").toObject().value("remaining").toInt(),
                 40);
    }

    // Nothing but the loopback interface reaches the webhook.
    void listensOnLoopbackOnly() {
        // The loop adds only IPv4 addresses that are not loopback, so the IPv6 loopback is listed
        // by hand. On a machine without a network it is the only address tried.
        QList<QHostAddress> elsewhere{QHostAddress(QHostAddress::LocalHostIPv6)};
        for (const QHostAddress& address : QNetworkInterface::allAddresses())
            if (!address.isLoopback() && address.protocol() == QAbstractSocket::IPv4Protocol)
                elsewhere.append(address);
        for (const QHostAddress& address : elsewhere) {
            QTcpSocket socket;
            socket.connectToHost(address, m_app.port());
            QVERIFY2(!socket.waitForConnected(3000), qPrintable(address.toString()));
        }
        // The refusals mean something only if the application is still listening, which this
        // request confirms.
        QCOMPARE(rawExchange(m_app.port(), m_app.healthRequest()).status, 200);
    }

    // Connections that never send a byte take every place until their deadlines pass.
    void stalledConnectionsAreShedAtTheirDeadline() {
        std::vector<std::unique_ptr<QTcpSocket>> stalled;
        for (int i = 0; i < 32; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->connectToHost(QHostAddress::LocalHost, m_app.port());
            QVERIFY(socket->waitForConnected(5000));
            stalled.push_back(std::move(socket));
        }
        // The 33rd is accepted after the 32 before it and closed at once, unanswered.
        const Reply extra = rawExchange(m_app.port(), {}, 5000, false);
        QVERIFY2(extra.closed, "a 33rd connection was kept open");
        QVERIFY(extra.raw.isEmpty());
        QCOMPARE(rawExchange(m_app.port(), m_app.healthRequest(), 5000).status, 0);

        // Once the deadlines have passed (10 s after acceptance), health is served again.
        QTRY_COMPARE_WITH_TIMEOUT(rawExchange(m_app.port(), m_app.healthRequest(), 2000).status, 200, 30000);
        for (const auto& socket : stalled) {
            // The wait runs the event loop, in which the socket learns that the other side has
            // closed. Nothing may have been sent before that: a stalled client is dropped without
            // an answer.
            QTRY_COMPARE_WITH_TIMEOUT(socket->state(), QAbstractSocket::UnconnectedState, 5000);
            QVERIFY(socket->readAll().isEmpty());
        }
    }

    // The token the defaults held at the first launch lives on in the credential store only.
    void theTokenStaysInTheCredentialStore() {
        // Ends the process first, so that the files searched include whatever it writes on
        // quitting. No later test can count on m_app running.
        QVERIFY(m_app.terminate());
        verifyTokenOnlyInCredentialStore(m_app);
    }

    // Killed without warning while saving, again and again: every launch still finds its settings whole.
    void killedWhileSavingLosesNothing() {
        App app;
        launchWithSeededToken(app);
        // The fixed seed repeats the same kill delays in every run; the posted values still vary
        // with the clock.
        QRandomGenerator random(20260504);
        // Kept across all rounds, since a kill may leave the value saved in an earlier one.
        QSet<int> posted;
        for (int round = 0; round < 10; ++round) {
            // launchWithSeededToken has already started the application for round 0.
            if (round > 0) {
                QVERIFY2(app.launch(),
                         qPrintable(QStringLiteral("round %1: the webhook did not come back").arg(round)));
            }
            QElapsedTimer clock;
            clock.start();
            const int killAfterMs = int(random.bounded(100, 1500));
            int value = 0;
            while (clock.elapsed() < killAfterMs) {
                // Stays within 0 to 100. In round 3 after 250 ms it is (111 + 250) % 101 = 58; the
                // round's share makes each round start from a different value.
                value = (round * 37 + int(clock.elapsed())) % 101;
                const QByteArray body =
                    R"({"provider":"claude","weekly":{"remaining_percent":)" + QByteArray::number(value) + "}}";
                QCOMPARE(rawExchange(app.port(), post(bearer(kToken), body)).status, 200);
                posted.insert(value);
            }
            app.kill();

            // The file is either the last complete write or an earlier one, never a torn one.
            QJsonParseError parseError{};
            const QJsonDocument doc = QJsonDocument::fromJson(readFile(app.defaultsPath()), &parseError);
            QVERIFY2(parseError.error == QJsonParseError::NoError && doc.isObject(),
                     qPrintable(QStringLiteral("round %1: %2").arg(round).arg(parseError.errorString())));
            const QJsonObject defaults = doc.object();
            QCOMPARE(defaults.value("webhookPort").toInt(), int(app.port()));
            QCOMPARE(defaults.value("enabledClaude").toBool(), true);
            QCOMPARE(QFileInfo(app.defaultsPath()).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                                                    QFileDevice::WriteGroup | QFileDevice::WriteOther),
                     QFileDevice::Permissions());
            const QDir folder = QFileInfo(app.defaultsPath()).dir();
            // Hidden files are listed too, so a temporary file left behind by an interrupted save
            // would show.
            QCOMPARE(folder.entryList(QDir::Files | QDir::Hidden), QStringList{"defaults.json"});
            const QJsonObject snapshot = app.snapshot();
            // Empty is a valid outcome when the kill came before any usage was saved, so nothing
            // is compared then. A snapshot without the value gives -1, which is never in posted
            // and so fails.
            if (!snapshot.isEmpty()) {
                const int saved =
                    snapshot.value("claude").toObject().value("weekly").toObject().value("remaining").toInt(-1);
                QVERIFY2(posted.contains(saved),
                         qPrintable(QStringLiteral("round %1: saved %2").arg(round).arg(saved)));
            }
        }
        QVERIFY(app.launch());
        // A clean quit saves the last post.
        QCOMPARE(
            rawExchange(app.port(), post(bearer(kToken), R"({"provider":"claude","weekly":{"remaining_percent":3}})"))
                .status,
            200);
        QVERIFY(app.terminate());
        QCOMPARE(app.snapshot().value("claude").toObject().value("weekly").toObject().value("remaining").toInt(-1), 3);
        verifyTokenOnlyInCredentialStore(app);
    }

    void cleanupTestCase() { m_app.kill(); }
};

QTEST_GUILESS_MAIN(TestWebhookFaults)
#include "TestWebhookFaults.moc"
