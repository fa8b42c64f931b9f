// The webhook's request parser on arbitrary bytes, fed whole and in arbitrary pieces.

#include "fuzz/FuzzCheck.h"
#include "sources/WebhookServer.h"

#include <algorithm>
#include <vector>

using lumenvane::WebhookServer;
using Kind = WebhookServer::ParseResult::Kind;

namespace {

// What a connection settles on when the bytes arrive in pieces ending at `cuts` (ascending): it parses after every
// piece and stops at the first verdict that is not `incomplete`.
WebhookServer::ParseResult feed(const QByteArray& whole, const std::vector<qsizetype>& cuts) {
    QByteArray buffer;
    qsizetype from = 0;
    for (const qsizetype cut : cuts) {
        buffer.append(whole.constData() + from, cut - from);
        from = cut;
        WebhookServer::ParseResult r = WebhookServer::parse(buffer);
        if (r.kind() != Kind::incomplete)
            return r;
    }
    return WebhookServer::parse(whole);
}

void checkRequest(const lumenvane::HTTPRequest& request, const QByteArray& whole) {
    FUZZ_CHECK(!request.method.isEmpty());
    FUZZ_CHECK(request.method == request.method.toUpper());
    FUZZ_CHECK(request.path.startsWith(u'/'));
    FUZZ_CHECK(!request.path.contains(u'?'));
    FUZZ_CHECK(request.headers.contains(QStringLiteral("host")));
    for (auto it = request.headers.cbegin(); it != request.headers.cend(); ++it)
        FUZZ_CHECK(it.key() == it.key().toLower());
    const QString length = request.headers.value(QStringLiteral("content-length"), QStringLiteral("0"));
    FUZZ_CHECK(request.body.size() == length.toLongLong());
    FUZZ_CHECK(request.body.size() <= WebhookServer::kMaxContentLength);
    FUZZ_CHECK(whole.contains(request.body));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray whole = fuzz::bytes(data, size);
    const WebhookServer::ParseResult verdict = WebhookServer::parse(whole);
    if (verdict.kind() == Kind::complete)
        checkRequest(verdict.request(), whole);

    // Every prefix is `incomplete` or already the final verdict. Short inputs try them all; longer ones the
    // prefixes where a verdict can change (around the end of the head, the end of the body and the head limit)
    // and a few chosen by the input, so that checking costs a bounded number of parses whatever the size.
    const qsizetype n = whole.size();
    std::vector<qsizetype> lengths;
    fuzz::Random random(whole);
    if (n <= 48) {
        for (qsizetype i = 0; i < n; ++i)
            lengths.push_back(i);
    } else {
        const auto around = [&lengths](qsizetype at, qsizetype before, qsizetype after) {
            for (qsizetype i = at - before; i <= at + after; ++i)
                lengths.push_back(i);
        };
        if (const qsizetype blank = whole.indexOf("\r\n\r\n"); blank >= 0) {
            around(blank + 4, 2, 1);
            if (verdict.kind() == Kind::complete)
                around(blank + 4 + verdict.request().body.size(), 1, 0);
        }
        around(WebhookServer::kMaxHeadBytes, 1, 1);
        around(n, 2, 0);
        for (int k = 0; k < 6; ++k)
            lengths.push_back(qsizetype(random.below(uint64_t(n))));
    }
    for (const qsizetype length : lengths) {
        if (length < 0 || length >= n)
            continue;
        const WebhookServer::ParseResult r = WebhookServer::parse(whole.left(length));
        FUZZ_CHECK(r.kind() == Kind::incomplete || r == verdict);
    }

    // One split into a few pieces, as a connection reads them, settles on the whole input's verdict.
    if (n > 0) {
        std::vector<qsizetype> cuts;
        const int pieces = 1 + int(random.below(4));
        for (int k = 0; k < pieces; ++k)
            cuts.push_back(qsizetype(random.below(uint64_t(n) + 1)));
        cuts.push_back(n);
        std::sort(cuts.begin(), cuts.end());
        FUZZ_CHECK(feed(whole, cuts) == verdict);
    }
    return 0;
}
