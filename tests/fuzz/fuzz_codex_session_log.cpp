// The tail of one Codex session log from arbitrary bytes: the newest rate-limit record and the updates made of it.

#include "fuzz/LocalChecks.h"
#include "sources/CodexSessionLogs.h"

using namespace lumenvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray tail = fuzz::bytes(data, size);
    const std::optional<CodexSessionLogs::Record> record = CodexSessionLogs::lastRateLimitsIn(tail);
    if (!record)
        return 0;
    FUZZ_CHECK(record->limits.value(QStringLiteral("primary")).isObject() ||
               record->limits.value(QStringLiteral("secondary")).isObject());

    const std::optional<CodexSessionLogs::Snapshot> snapshot = CodexSessionLogs::snapshot(*record, fuzz::now());
    if (!snapshot)
        return 0;
    FUZZ_CHECK(snapshot->stamp == record->stamp);
    fuzz::checkUpdates(snapshot->updates, Provider::chatgpt);
    const bool dated = CodexSessionLogs::codexDate(record->stamp).has_value();
    for (const UsageUpdate& update : snapshot->updates)
        FUZZ_CHECK(update.observedAt.has_value() == dated);
    return 0;
}
