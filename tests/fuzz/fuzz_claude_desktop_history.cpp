// The Claude desktop app's plan-usage-history.json from arbitrary bytes, next to a well-formed .claude.json.

#include "fuzz/LocalChecks.h"
#include "sources/LocalUsageReader.h"

using namespace lumenvane;

namespace {

// The cache is older than the seeds' samples, so a usable sample overlays it.
const QByteArray kConfig = R"({"oauthAccount":{"accountUuid":"acc-1111","organizationUuid":"org-2222",
"organizationType":"claude_max"},"cachedUsageUtilization":{"fetchedAtMs":1777880000000,"accountUuid":"acc-1111",
"utilization":{"five_hour":{"utilization":31.5,"resets_at":"2026-05-05T14:00:00.000000+00:00"},
"seven_day":{"utilization":62.0,"resets_at":"2026-05-08T09:00:00+00:00"}}}})";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray history = fuzz::bytes(data, size);

    const QDateTime now = fuzz::now();
    const double limitMs = double(now.toMSecsSinceEpoch()) + LocalUsageReader::kMaxFutureMs;
    const std::optional<LocalUsageReader::DesktopSample> sample =
        LocalUsageReader::parseDesktopSample(history, QStringLiteral("org-2222"), now);
    if (sample) {
        FUZZ_CHECK(sample->at > 0 && sample->at <= limitMs);
        FUZZ_CHECK(sample->fiveHour || sample->sevenDay);
    }

    // The sample merged into the cache of the account's organisation.
    const std::optional<LocalUsageReader::ClaudeResult> result = LocalUsageReader::parseClaude(
        kConfig,
        [&sample](const QString& org) {
            FUZZ_CHECK(org == QLatin1String("org-2222"));
            return sample;
        },
        0, now);
    // The cache alone is always usable here; a sample newer than the cache is what the result is as of.
    FUZZ_CHECK(result.has_value());
    FUZZ_CHECK(result->updates.size() == 1);
    FUZZ_CHECK(result->fetchedAt == std::max(1777880000000.0, sample ? sample->at : 0.0));
    fuzz::checkUpdates(result->updates, Provider::claude);
    return 0;
}
