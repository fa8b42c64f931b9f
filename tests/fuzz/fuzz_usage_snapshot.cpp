// The saved usage snapshot decoded from arbitrary bytes, as the store reads it back at launch.

#include "fuzz/FuzzCheck.h"
#include "model/Usage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace lumenvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(fuzz::bytes(data, size), &error);
    // The store also offers every member alone and the whole document, whatever its shape.
    QList<QJsonValue> values;
    if (doc.isObject()) {
        values.append(doc.object());
        const QJsonObject obj = doc.object();
        for (auto it = obj.begin(); it != obj.end(); ++it)
            values.append(it.value());
    } else if (doc.isArray()) {
        for (const QJsonValue& v : doc.array())
            values.append(v);
    }
    for (const QJsonValue& value : std::as_const(values)) {
        const std::optional<ProviderUsage> usage = ProviderUsage::fromJson(value);
        if (!usage)
            continue;
        FUZZ_CHECK(usage->updatedAt.isValid());
        (void)usage->tightest();
        // What was decoded is saved again; the saved form decodes and saves the same way.
        const QJsonObject saved = usage->toJson();
        const std::optional<ProviderUsage> again = ProviderUsage::fromJson(saved);
        FUZZ_CHECK(again.has_value());
        FUZZ_CHECK(again->toJson() == saved);
    }
    return 0;
}
