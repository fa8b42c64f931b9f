// One Codex session log from arbitrary bytes: the newest rate-limit record and the updates made of it.

#include "fuzz/LocalChecks.h"
#include "sources/CodexSessionLogs.h"

#include <QFile>

using namespace lumenvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QDateTime now = fuzz::now();
    const QString path =
        fuzz::writeHomeFile(QStringLiteral(".codex/sessions/2026/05/04/rollout-fuzz.jsonl"), fuzz::bytes(data, size));
    // A fixed time inside the eight days the reader looks back.
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::ReadWrite));
        FUZZ_CHECK(file.setFileTime(now.addSecs(-3600), QFileDevice::FileModificationTime));
    }

    const std::optional<CodexSessionLogs::Record> record = CodexSessionLogs::lastRateLimits(path);
    if (record)
        FUZZ_CHECK(record->limits.value(QStringLiteral("primary")).isObject() ||
                   record->limits.value(QStringLiteral("secondary")).isObject());

    const std::optional<CodexSessionLogs::Result> result = CodexSessionLogs::codex(fuzz::home(), {}, {}, now);
    FUZZ_CHECK(result.has_value());
    FUZZ_CHECK(!result->logs.isEmpty());
    if (result->snapshot) {
        FUZZ_CHECK(record.has_value());
        FUZZ_CHECK(result->snapshot->stamp == record->stamp);
        fuzz::checkUpdates(result->snapshot->updates, Provider::chatgpt);
    }
    // Unchanged logs are not read again.
    const std::optional<CodexSessionLogs::Result> again = CodexSessionLogs::codex(fuzz::home(), {}, result->logs, now);
    FUZZ_CHECK(again.has_value() && !again->snapshot);
    return 0;
}
