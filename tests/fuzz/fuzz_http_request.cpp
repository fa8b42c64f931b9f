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
    FUZZ_CHECK(request.body.size() <= WebhookServer::maxContentLength);
    FUZZ_CHECK(whole.contains(request.body));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray whole = fuzz::bytes(data, size);
    const WebhookServer::ParseResult verdict = WebhookServer::parse(whole);
    if (verdict.kind() == Kind::complete)
        checkRequest(verdict.request(), whole);

    const qsizetype n = whole.size();
    if (n <= 512) {
        // Short inputs: every prefix is `incomplete` or already the final verdict.
        for (qsizetype i = 0; i < n; ++i) {
            const WebhookServer::ParseResult r = WebhookServer::parse(whole.left(i));
            FUZZ_CHECK(r.kind() == Kind::incomplete || r == verdict);
        }
    } else {
        // Longer ones: the prefixes around the end of the head, where the verdict usually changes.
        const qsizetype blank = whole.indexOf("\r\n\r\n");
        if (blank >= 0) {
            for (qsizetype i = std::max<qsizetype>(0, blank - 2); i <= std::min(n, blank + 6); ++i) {
                const WebhookServer::ParseResult r = WebhookServer::parse(whole.left(i));
                FUZZ_CHECK(r.kind() == Kind::incomplete || r == verdict);
            }
        }
    }

    // A few random ways of splitting the same bytes all settle on the whole input's verdict.
    fuzz::Random random(whole);
    for (int round = 0; round < 4 && n > 0; ++round) {
        std::vector<qsizetype> cuts;
        const int pieces = 1 + int(random.below(round == 0 ? 2 : 16));
        for (int k = 0; k < pieces; ++k)
            cuts.push_back(qsizetype(random.below(uint64_t(n) + 1)));
        cuts.push_back(n);
        std::sort(cuts.begin(), cuts.end());
        FUZZ_CHECK(feed(whole, cuts) == verdict);
    }
    return 0;
}
