// Claude Code's .claude.json from arbitrary bytes, next to a well-formed desktop history: what the local reader
// makes of it and what the refresher sees in it.

#include "fuzz/LocalChecks.h"
#include "sources/ClaudeUsageRefresher.h"
#include "sources/LocalUsageReader.h"

using namespace lumenvane;

namespace {

const QByteArray kHistory = R"({"version":1,"samples":[
{"org":"org-2222","t":1777892400000,"u":{"fh":10,"sd":50}},
{"org":"org-other","t":1777895900000,"u":{"fh":99,"sd":99}},
{"org":"org-2222","t":1777895700000,"u":{"fh":40.5,"sd":70}}]})";
// Later than every sample above, whichever organisation the bytes name.
constexpr double kNewestSampleMs = 1777895900000.0;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray config = fuzz::bytes(data, size);
    const QDateTime now = fuzz::now();
    const auto sampleOf = [&now](const QString& org) {
        return LocalUsageReader::parseDesktopSample(kHistory, org, now);
    };

    const double limitMs = double(now.toMSecsSinceEpoch()) + LocalUsageReader::kMaxFutureMs;
    const std::optional<LocalUsageReader::ClaudeResult> result =
        LocalUsageReader::parseClaude(config, sampleOf, 0, now);
    if (result) {
        FUZZ_CHECK(result->updates.size() == 1);
        FUZZ_CHECK(result->fetchedAt > 0 && result->fetchedAt <= limitMs);
        FUZZ_CHECK(result->updates.first().observedAt.has_value());
        fuzz::checkUpdates(result->updates, Provider::claude);
        // What was handed over only filters what follows: the same result while it is newer, then nothing.
        for (const double newerThan : {1777895000000.0, result->fetchedAt - 1, result->fetchedAt}) {
            const std::optional<LocalUsageReader::ClaudeResult> again =
                LocalUsageReader::parseClaude(config, sampleOf, newerThan, now);
            FUZZ_CHECK(again.has_value() == (result->fetchedAt > newerThan));
            if (again)
                FUZZ_CHECK(again->fetchedAt == result->fetchedAt && again->updates == result->updates);
        }
    }

    // The refresher's own look at the same bytes. It reads the fetch time whoever is signed in (an account the
    // file names no plan for is asked about through Claude Code, and a run is judged by whether that time moved),
    // never far ahead; where the local reader handed the cache over as its newest, both read the same time.
    const ClaudeUsageRefresher::Saved saved = ClaudeUsageRefresher::parseSaved(config, now);
    if (saved.fetchedAt)
        FUZZ_CHECK(saved.fetchedAt->isValid() && saved.fetchedAt->toMSecsSinceEpoch() <= qint64(limitMs));
    if (result && result->fetchedAt > kNewestSampleMs)
        FUZZ_CHECK(saved.fetchedAt && saved.fetchedAt->toMSecsSinceEpoch() == qint64(result->fetchedAt));
    return 0;
}
