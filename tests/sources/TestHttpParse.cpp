/*
 * Checks which verdict WebhookServer::parse gives to raw request bytes and which bytes
 * HTTPResponse writes back, all in memory without a socket. The request tests build a buffer with
 * head() or headOfSize(), hand it to the static parser and compare the kind of result: incomplete
 * (more bytes may help), invalid, or complete. The parsed request is looked at only after the kind
 * has been compared with complete. The response tests work the other way round, from a status, a
 * body and a content type to the exact serialized bytes, and from a JSON object to its body text.
 */
#include "sources/HTTPRequest.h"
#include "sources/HTTPResponse.h"
#include "sources/WebhookServer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <limits>

using namespace lumenvane;
using Kind = WebhookServer::ParseResult::Kind;

// Makes Kind known to Qt's meta-type system, through which addColumn and QFETCH pass the expected
// verdict. The macro specialises a Qt template, so it stands at global scope, outside the unnamed
// namespace.
Q_DECLARE_METATYPE(Kind)

namespace {

// A request head from its lines, ended by the blank line.
QByteArray head(std::initializer_list<QByteArray> lines) {
    QByteArray out;
    for (const QByteArray& line : lines)
        out += line + "\r\n";
    // The last line already has its own line break, so this second one makes the blank line:
    // head({get, host}) ends in \r\n\r\n.
    return out + "\r\n";
}

// Together with the host line below this is a head the parser accepts, so a row that adds or swaps
// one line fails for that line alone.
const QByteArray get = "GET /health HTTP/1.1";
const QByteArray host = "Host: 127.0.0.1:47823";

// Pads a head with one filler header so that it is exactly `size` bytes long, blank line included.
QByteArray headOfSize(qsizetype size) {
    const QByteArray start = get + "\r\n" + host + "\r\nX-Fill: ";
    const QByteArray end = "\r\n\r\n";
    // The fixed parts take 53 + 4 = 57 bytes, so a size of 16384 gets 16327 filler bytes. Sizes
    // below 57 cannot be met: the filler is then empty and the head stays 57 bytes long.
    return start + QByteArray(size - start.size() - end.size(), 'a') + end;
}

} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data is no test itself: it
// fills the table for the slot of the same name without the suffix, which then runs once per row.
class TestHttpParse : public QObject {
    Q_OBJECT
private slots:
    void parsesASimpleRequest() {
        const auto result = WebhookServer::parse(head({get, host}));
        // The kind comes first because a failed QCOMPARE leaves the function, so request() is not
        // asked of a result that has none.
        QCOMPARE(result.kind(), Kind::complete);
        const HTTPRequest& request = result.request();
        QCOMPARE(request.method, QStringLiteral("GET"));
        QCOMPARE(request.path, QStringLiteral("/health"));
        QCOMPARE(request.headers.size(), 1);
        // The name is looked up in lower case although it was sent as "Host"; the value keeps its
        // port.
        QCOMPARE(request.headers.value(QStringLiteral("host")), QStringLiteral("127.0.0.1:47823"));
        QVERIFY(request.body.isEmpty());
    }

    void lowerCaseMethodAndQuery() {
        // The method comes out in upper case and the path ends before the question mark; the slash
        // inside the query has no effect on it.
        const auto result = WebhookServer::parse(head({"get /v1/usage?x=1&y=/z HTTP/1.1", host}));
        QCOMPARE(result.kind(), Kind::complete);
        QCOMPARE(result.request().method, QStringLiteral("GET"));
        QCOMPARE(result.request().path, QStringLiteral("/v1/usage"));
    }

    void headerNamesAndValues() {
        // Names are lower-cased and may use the punctuation HTTP allows in a token. Values lose
        // blanks at both ends, the no-break space (bytes c2 a0) included, but keep an inner tab.
        // The line is split at its first colon, so "Bearer a:b" stays whole.
        const auto result = WebhookServer::parse(
            head({"POST /x%20y HTTP/1.1", "hOsT: \t127.0.0.1 \t", "X-Token!#$%&'*+-.^_`|~:  a\tb  ",
                  "Empty:", "Nbsp: \xc2\xa0v\xc2\xa0", "Authorization: Bearer a:b"}));
        QCOMPARE(result.kind(), Kind::complete);
        const HTTPRequest& request = result.request();
        QCOMPARE(request.path, QStringLiteral("/x%20y")); // never percent-decoded
        const QMap<QString, QString> expected{
            {QStringLiteral("host"), QStringLiteral("127.0.0.1")},
            {QStringLiteral("x-token!#$%&'*+-.^_`|~"), QStringLiteral("a\tb")},
            {QStringLiteral("empty"), QString()},
            {QStringLiteral("nbsp"), QStringLiteral("v")},
            {QStringLiteral("authorization"), QStringLiteral("Bearer a:b")},
        };
        // Comparing whole maps also catches a surplus or missing header. QString treats null and
        // empty as equal, so QString() above matches an empty value of either sort.
        QCOMPARE(request.headers, expected);
    }

    // Each row is one buffer and its verdict. Rows that expect invalid mostly differ from an
    // accepted request in one detail, so when adding one, keep the rest of the request good or the
    // row may pass for the wrong reason.
    void verdicts_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<Kind>("expected");

        const QByteArray whole = head({get, host});
        QTest::newRow("empty buffer") << QByteArray() << Kind::incomplete;
        // Without its last two bytes the buffer ends right after the Host line, and the blank line
        // may still arrive.
        QTest::newRow("without the final line break") << whole.chopped(2) << Kind::incomplete;
        // The blank line is there, so the head is finished; what it lacks is a request line, and
        // more bytes cannot mend that.
        QTest::newRow("only the blank line") << QByteArray("\r\n\r\n") << Kind::invalid;

        // Header block limit.
        QTest::newRow("no blank line, 16383 bytes") << QByteArray(16383, 'a') << Kind::incomplete;
        // With 16384 bytes and no blank line yet, a finished head would be over the limit, so
        // waiting is pointless. One byte fewer, in the row above, still waits.
        QTest::newRow("no blank line, 16384 bytes") << QByteArray(16384, 'a') << Kind::invalid;
        // Each added line is 17 bytes, so the loop stops at 964 lines or 16388 bytes, enough for
        // left(16384) to cut a full-length buffer that has line breaks but no blank line.
        QByteArray lines;
        while (lines.size() < 16384)
            lines += "X-Header: value\r\n";
        QTest::newRow("16384 bytes of header lines") << (get + "\r\n" + lines).left(16384) << Kind::invalid;
        // The limit counts the blank line too: 16384 bytes in all pass, and the next row's single
        // extra byte does not.
        QTest::newRow("head of exactly 16384 bytes") << headOfSize(16384) << Kind::complete;
        QTest::newRow("head of 16385 bytes") << headOfSize(16385) << Kind::invalid;

        // Request line.
        QTest::newRow("HTTP/1.0") << head({"GET /health HTTP/1.0", host}) << Kind::invalid;
        // The version is matched by case, unlike the method, which may be written in lower case.
        QTest::newRow("lower-case version") << head({"GET /health http/1.1", host}) << Kind::invalid;
        // Exactly one space separates the three words; doubled, trailing or replaced by a tab, it
        // spoils the request line.
        QTest::newRow("two spaces") << head({"GET  /health HTTP/1.1", host}) << Kind::invalid;
        QTest::newRow("trailing space") << head({"GET /health HTTP/1.1 ", host}) << Kind::invalid;
        QTest::newRow("target without slash") << head({"GET health HTTP/1.1", host}) << Kind::invalid;
        // Only a target that starts with a slash is accepted, so the full-URL form is refused even
        // for the right address.
        QTest::newRow("absolute target") << head({"GET http://127.0.0.1/ HTTP/1.1", host}) << Kind::invalid;
        QTest::newRow("fourth word") << head({"GET /health HTTP/1.1 extra", host}) << Kind::invalid;
        QTest::newRow("empty method") << head({" /health HTTP/1.1", host}) << Kind::invalid;
        QTest::newRow("tab as separator") << head({"GET\t/health HTTP/1.1", host}) << Kind::invalid;

        // Host.
        QTest::newRow("host localhost") << head({get, "Host: localhost"}) << Kind::invalid;
        // The name localhost is refused with or without a port; the address has to be written as
        // 127.0.0.1.
        QTest::newRow("host localhost with port") << head({get, "Host: localhost:47823"}) << Kind::invalid;
        QTest::newRow("host without port") << head({get, "Host: 127.0.0.1"}) << Kind::complete;
        // What follows the colon is not checked, not even for being a number.
        QTest::newRow("host with any port") << head({get, "Host: 127.0.0.1:whatever"}) << Kind::complete;
        QTest::newRow("host other address") << head({get, "Host: 127.0.0.10"}) << Kind::invalid;
        QTest::newRow("host other interface") << head({get, "Host: 192.168.1.2:47823"}) << Kind::invalid;
        QTest::newRow("host empty") << head({get, "Host:"}) << Kind::invalid;
        QTest::newRow("no host") << head({get, "Accept: */*"}) << Kind::invalid;
        // Both values would pass alone. The names are the same once case is ignored, and a
        // repeated header is refused.
        QTest::newRow("two hosts") << head({get, host, "HOST: 127.0.0.1"}) << Kind::invalid;

        // Header lines.
        QTest::newRow("names differing in case") << head({get, host, "X-A: 1", "x-a: 2"}) << Kind::invalid;
        QTest::newRow("space in name") << head({get, host, "X A: 1"}) << Kind::invalid;
        // Blanks are trimmed around the value only; one before the colon counts as part of the
        // name, where it is not allowed.
        QTest::newRow("space before colon") << head({get, host, "X-A : 1"}) << Kind::invalid;
        QTest::newRow("no colon") << head({get, host, "X-A 1"}) << Kind::invalid;
        QTest::newRow("empty name") << head({get, host, ": 1"}) << Kind::invalid;
        // A line starting with a space is not joined to the one before it, as old HTTP folding
        // would do.
        QTest::newRow("folded continuation") << head({get, host, "X-A: 1", " 2"}) << Kind::invalid;
        QTest::newRow("non-ASCII name") << head({get, host, "X-\xc3\xa9: 1"}) << Kind::invalid;
        // Tab is the one control character accepted here inside a value; the rows below refuse
        // line feed, return, NUL and DEL.
        QTest::newRow("tab inside value") << head({get, host, "X-A: a\tb"}) << Kind::complete;
        QTest::newRow("bare line feed in value") << head({get, host, "X-A: a\nb"}) << Kind::invalid;
        QTest::newRow("bare return in value") << head({get, host, "X-A: a\rb"}) << Kind::invalid;
        // The explicit length 8 is needed: built from the literal alone, the array would end at
        // the NUL and hold "X-A: a", a good header.
        QTest::newRow("NUL in value") << head({get, host, QByteArray("X-A: a\0b", 8)}) << Kind::invalid;
        QTest::newRow("DEL in value") << head({get, host, "X-A: a\x7f"}) << Kind::invalid;
        QTest::newRow("UTF-8 in value") << head({get, host, "X-A: \xc3\xa9t\xc3\xa9"}) << Kind::complete;
        // The byte ff occurs nowhere in UTF-8, so the value cannot be decoded.
        QTest::newRow("invalid UTF-8 in value") << head({get, host, "X-A: \xff"}) << Kind::invalid;
        // c3 announces a two-byte character, but a space follows it.
        QTest::newRow("invalid UTF-8 in target") << head({"GET /\xc3 HTTP/1.1", host}) << Kind::invalid;
        // These three bytes would decode to U+D800, half of a surrogate pair, which UTF-8 does not
        // allow on its own.
        QTest::newRow("encoded surrogate") << head({"GET /\xed\xa0\x80 HTTP/1.1", host}) << Kind::invalid;
        // c0 af is a two-byte spelling of the slash; UTF-8 permits only the shortest form.
        QTest::newRow("overlong encoding") << head({"GET /\xc0\xaf HTTP/1.1", host}) << Kind::invalid;

        // Framing.
        QTest::newRow("transfer-encoding chunked")
            << head({"POST /v1/usage HTTP/1.1", host, "Transfer-Encoding: chunked"}) << Kind::invalid;
        // The header is refused whatever its value, even identity, which changes nothing about the
        // body. Content-Length is the only framing accepted.
        QTest::newRow("transfer-encoding identity")
            << head({"POST /v1/usage HTTP/1.1", host, "transfer-encoding: identity"}) << Kind::invalid;

        const QByteArray post = "POST /v1/usage HTTP/1.1";
        // The value follows the colon directly, so each row brings its own blanks. The body size
        // is given apart from the declared length so that the two can disagree.
        const auto withLength = [&](const QByteArray& value, qsizetype bodySize) {
            return head({post, host, "Content-Length:" + value}) + QByteArray(bodySize, 'b');
        };
        QTest::newRow("length with spaces around") << withLength("  5 \t", 5) << Kind::complete;
        // Leading zeros do not mean octal or an error: 005 is read as 5.
        QTest::newRow("length with leading zeros") << withLength("005", 5) << Kind::complete;
        QTest::newRow("length with plus") << withLength(" +5", 5) << Kind::invalid;
        QTest::newRow("length negative") << withLength(" -5", 5) << Kind::invalid;
        // The 50 body bytes fit a reading that skips the space, so a reader that did so would
        // answer complete and fail the row.
        QTest::newRow("length with inner space") << withLength(" 5 0", 50) << Kind::invalid;
        QTest::newRow("length hexadecimal") << withLength(" 0x5", 5) << Kind::invalid;
        QTest::newRow("length fraction") << withLength(" 5.0", 5) << Kind::invalid;
        // A header without a value is not taken as a length of zero.
        QTest::newRow("length empty") << withLength("", 0) << Kind::invalid;
        // d9 a5 is the Arabic-Indic digit five, which a Unicode-wide digit test would accept; only
        // 0 to 9 count.
        QTest::newRow("length non-ASCII digit") << withLength(" \xd9\xa5", 5) << Kind::invalid;
        // Twenty nines exceed 2^64, about 1.8e19, so the conversion must notice the overflow
        // instead of wrapping round to some small length.
        QTest::newRow("length beyond 64 bits") << withLength(" 99999999999999999999", 5) << Kind::invalid;
        QTest::newRow("length one above limit") << withLength(" 262145", 262145) << Kind::invalid;
        // The largest body is 262144 bytes, 256 KiB. At the limit the request is complete, and
        // with one byte missing, as in the next row, it waits.
        QTest::newRow("length at limit") << withLength(" 262144", 262144) << Kind::complete;
        QTest::newRow("length at limit, body short") << withLength(" 262144", 262143) << Kind::incomplete;
        // Repeated lengths are refused even when they agree.
        QTest::newRow("two lengths") << head({post, host, "Content-Length: 1", "content-length: 1"}) + "b"
                                     << Kind::invalid;
        QTest::newRow("body pending") << withLength(" 10", 4) << Kind::incomplete;
        // None of the ten body bytes has come, yet the answer is invalid and not incomplete: a bad
        // head is refused without waiting for its body.
        QTest::newRow("head checked before the body")
            << head({get, "Host: localhost", "Content-Length: 10"}) << Kind::invalid;
    }

    void verdicts() {
        QFETCH(QByteArray, bytes);
        QFETCH(Kind, expected);
        QCOMPARE(WebhookServer::parse(bytes).kind(), expected);
    }

    void bodyIsExactlyContentLength() {
        const QByteArray start = head({"POST /v1/usage HTTP/1.1", host, "Content-Length: 10"});
        // The two bytes after the declared ten are left out of the body and do not make the
        // request invalid.
        const auto result = WebhookServer::parse(start + "0123456789" + "XY");
        QCOMPARE(result.kind(), Kind::complete);
        QCOMPARE(result.request().body, QByteArray("0123456789"));
        QCOMPARE(result.request().method, QStringLiteral("POST"));

        // The body is bytes, not text: anything goes, and a blank line inside it is just data.
        const QByteArray binary("\xff\x00\r\n\r\n\xfe", 7);
        const auto raw = WebhookServer::parse(head({"POST / HTTP/1.1", host, "Content-Length: 7"}) + binary);
        QCOMPARE(raw.kind(), Kind::complete);
        QCOMPARE(raw.request().body, binary);
    }

    // The parser is fed the grown buffer after every read: every prefix of a good request is
    // incomplete, and only the whole is complete.
    void everyPrefixIsIncomplete() {
        const QByteArray bytes = head({"POST /v1/usage HTTP/1.1", host, "Content-Length: 5"}) + "hello";
        // This cuts the request inside each line break, inside the length header and inside the
        // body. The prefix length is passed as the failure message, so a failing cut can be found
        // at once.
        for (qsizetype n = 0; n < bytes.size(); ++n)
            QVERIFY2(WebhookServer::parse(bytes.left(n)).kind() == Kind::incomplete, QByteArray::number(n));
        const auto result = WebhookServer::parse(bytes);
        QCOMPARE(result.kind(), Kind::complete);
        QCOMPARE(result.request().body, QByteArray("hello"));
    }

    void responseBytes() {
        // The braces give status, body and content type in that order. The body is 11 bytes long,
        // which is the Content-Length expected below.
        const HTTPResponse ok{200, "{\"ok\":true}", QStringLiteral("application/json; charset=utf-8")};
        QCOMPARE(ok.serialized(), QByteArray("HTTP/1.1 200 OK\r\n"
                                             "Content-Type: application/json; charset=utf-8\r\n"
                                             "Content-Length: 11\r\n"
                                             "Connection: close\r\n"
                                             "\r\n"
                                             "{\"ok\":true}"));

        // The length counts bytes, not characters.
        const HTTPResponse text{404, "\xc3\xa9", QStringLiteral("text/plain")};
        QCOMPARE(text.serialized(), QByteArray("HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\n"
                                               "Content-Length: 2\r\nConnection: close\r\n\r\n\xc3\xa9"));
    }

    void reasonPhrases_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("statusLine");
        QTest::newRow("200") << 200 << QByteArray("HTTP/1.1 200 OK");
        QTest::newRow("400") << 400 << QByteArray("HTTP/1.1 400 Bad Request");
        QTest::newRow("401") << 401 << QByteArray("HTTP/1.1 401 Unauthorized");
        QTest::newRow("403") << 403 << QByteArray("HTTP/1.1 403 Forbidden");
        QTest::newRow("404") << 404 << QByteArray("HTTP/1.1 404 Not Found");
        QTest::newRow("405") << 405 << QByteArray("HTTP/1.1 405 Method Not Allowed");
        QTest::newRow("413") << 413 << QByteArray("HTTP/1.1 413 Payload Too Large");
        QTest::newRow("503") << 503 << QByteArray("HTTP/1.1 503 Service Unavailable");
        // A status without a phrase of its own gets the word "Status", so the status line keeps
        // its three parts; 500 is such a case too.
        QTest::newRow("418") << 418 << QByteArray("HTTP/1.1 418 Status");
        QTest::newRow("500") << 500 << QByteArray("HTTP/1.1 500 Status");
    }

    void reasonPhrases() {
        QFETCH(int, status);
        QFETCH(QByteArray, statusLine);
        // An empty body still gets a Content-Length of 0. The whole output is compared, so the
        // order of the headers is fixed as well.
        const QByteArray bytes = HTTPResponse{status, {}, QStringLiteral("text/plain")}.serialized();
        QCOMPARE(bytes, statusLine + "\r\nContent-Type: text/plain\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }

    void jsonBodies_data() {
        QTest::addColumn<QJsonObject>("object");
        QTest::addColumn<QByteArray>("body");
        // "ok" is inserted first but written second: QJsonObject keeps its keys in sorted order.
        QTest::newRow("keys sorted") << QJsonObject{{"ok", false}, {"error", "Body too large"}}
                                     << QByteArray("{\"error\":\"Body too large\",\"ok\":false}");
        // JSON allows a slash plain or escaped; the bodies here use the escaped form, in keys too.
        QTest::newRow("solidus escaped") << QJsonObject{{"error", "Not found. POST to /v1/usage."}}
                                         << QByteArray("{\"error\":\"Not found. POST to \\/v1\\/usage.\"}");
        QTest::newRow("UTF-8 as is") << QJsonObject{{"message", QStringLiteral("Starting\u2026 \U0001F600")}}
                                     << QByteArray("{\"message\":\"Starting\xe2\x80\xa6 \xf0\x9f\x98\x80\"}");
        QTest::newRow("escapes") << QJsonObject{{"t", QStringLiteral("a\"b\\c\nd\te\x01")}}
                                 << QByteArray("{\"t\":\"a\\\"b\\\\c\\nd\\te\\u0001\"}");
        QTest::newRow("arrays of texts")
            << QJsonObject{{"ok", true}, {"applied", QJsonArray{"claude", "codex"}}, {"ignored", QJsonArray{}}}
            << QByteArray("{\"applied\":[\"claude\",\"codex\"],\"ignored\":[],\"ok\":true}");
        QTest::newRow("nested objects sorted")
            << QJsonObject{{"b", QJsonObject{{"z", 1}, {"a", 2.5}}}, {"a", QJsonValue()}}
            << QByteArray("{\"a\":null,\"b\":{\"a\":2.5,\"z\":1}}");
        QTest::newRow("empty") << QJsonObject{} << QByteArray("{}");
        // Half a surrogate pair has no UTF-8 form. The whole object is then given up for {}, so
        // even the sound "ok" member is gone.
        QTest::newRow("lone surrogate cannot be written")
            << QJsonObject{{"ok", false}, {"t", QString(QChar(0xd800))}} << QByteArray("{}");
        QTest::newRow("lone surrogate in a key") << QJsonObject{{QString(QChar(0xdc00)), 1}} << QByteArray("{}");
        // A letter follows the high half here, so it is still unpaired; the search has to go
        // through arrays and objects to find it.
        QTest::newRow("lone surrogate deep inside")
            << QJsonObject{{"a", QJsonArray{QJsonObject{{"b", QString(QChar(0xd800)) + "x"}}}}} << QByteArray("{}");
        // The high half is the last character, so there is no next one to look at for its partner.
        QTest::newRow("high surrogate at the end")
            << QJsonObject{{"t", "x" + QString(QChar(0xd83d))}} << QByteArray("{}");
        QTest::newRow("solidus in a key and deep inside") << QJsonObject{{"a/b", QJsonArray{QJsonObject{{"c", "d/e"}}}}}
                                                          << QByteArray("{\"a\\/b\":[{\"c\":\"d\\/e\"}]}");
        // Whole numbers are written without exponent or fraction: 1e15 in full, 4096.0 as 4096.
        QTest::newRow("whole and fractional numbers") << QJsonObject{{"n", QJsonArray{0, -3, 2.5, 1e15, 4096.0}}}
                                                      << QByteArray("{\"n\":[0,-3,2.5,1000000000000000,4096]}");
    }

    void jsonBodies() {
        QFETCH(QJsonObject, object);
        QFETCH(QByteArray, body);
        // The status is handed through unchanged and has no influence on the body.
        const HTTPResponse response = HTTPResponse::json(413, object);
        QCOMPARE(response.status, 413);
        QCOMPARE(response.body, body);
        QCOMPARE(response.contentType, QStringLiteral("application/json; charset=utf-8"));
    }

    void nonFiniteNumberCannotBeWritten() {
        QJsonObject object{{"ok", true}};
        object.insert(QStringLiteral("n"), std::numeric_limits<double>::infinity());
        // JSON has no infinity or NaN. As with a lone surrogate the answer is {}, not an object
        // with a null in that place.
        QCOMPARE(HTTPResponse::json(200, object).body, QByteArray("{}"));
        // Also where it is nested.
        const QJsonObject nested{{"a", QJsonArray{1, QJsonObject{{"nan", std::numeric_limits<double>::quiet_NaN()}}}}};
        QCOMPARE(HTTPResponse::json(200, nested).body, QByteArray("{}"));
    }
};

// A core application is enough, so the test needs no display. The .moc file is included below
// because a class with Q_OBJECT is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestHttpParse)
#include "TestHttpParse.moc"
