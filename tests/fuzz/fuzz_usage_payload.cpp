// The usage payload parser on arbitrary bytes, with every choice of default provider.

#include "fuzz/FuzzCheck.h"
#include "sources/UsagePayloadParser.h"

#include <QTimeZone>

#include <optional>

using namespace lumenvane;

namespace {

// Numeric times stop at 4001; texts name four-digit years, and an offset can push the last one into 10000.
const QDateTime& latest() {
    static const QDateTime t = QDateTime::fromSecsSinceEpoch(253402387140LL, QTimeZone::utc()); // 10000-01-01T23:59:00Z
    return t;
}

void check(const UsagePayloadParser::Result& result) {
    if (result.error) {
        FUZZ_CHECK(result.updates.isEmpty());
        FUZZ_CHECK(!result.error->errorDescription().isEmpty());
        return;
    }
    for (const UsageUpdate& update : result.updates) {
        FUZZ_CHECK(update.provider == Provider::claude || update.provider == Provider::chatgpt);
        FUZZ_CHECK(!update.windows.empty() || update.noWeeklyLimit);
        FUZZ_CHECK(!(update.noWeeklyLimit && update.windows.contains(LimitKind::weekly)));
        if (update.plan)
            FUZZ_CHECK(!update.plan->isEmpty());
        for (const auto& [kind, window] : update.windows) {
            FUZZ_CHECK(kind == LimitKind::fiveHour || kind == LimitKind::weekly);
            FUZZ_CHECK(window.remaining >= 0 && window.remaining <= 100);
            if (window.resetsAt) {
                FUZZ_CHECK(window.resetsAt->isValid());
                FUZZ_CHECK(*window.resetsAt <= latest());
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray json = fuzz::bytes(data, size);
    // A fixed "now" keeps relative reset times reproducible.
    static const QDateTime now = QDateTime::fromSecsSinceEpoch(1767225600LL, QTimeZone::utc());
    const std::optional<Provider> defaults[] = {std::nullopt, Provider::claude, Provider::chatgpt};
    for (const std::optional<Provider>& fallback : defaults) {
        const UsagePayloadParser::Result result = UsagePayloadParser::parse(json, fallback, now);
        check(result);
        FUZZ_CHECK(UsagePayloadParser::parse(json, fallback, now).updates == result.updates);
    }
    return 0;
}
