// The user defaults file's bytes from arbitrary input: they read as a JSON object's values or as nothing, and the
// bytes a save writes of those values read back as the same values. Moving an unreadable file aside and the
// saving itself are left to the unit tests, on real files.

#include "fuzz/FuzzCheck.h"
#include "platform/Defaults.h"

#include <QVariantList>
#include <QVariantMap>

using lumenvane::Defaults;

namespace {

bool isNumber(const QVariant& v) {
    return v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Double;
}

// Saved and read back, a value keeps its kind and what it says. Numbers may change between integer and floating
// point (1.0 is written as 1); a date only has to stay a date (it is kept to the millisecond as seconds).
void checkSame(const QVariant& before, const QVariant& after) {
    if (isNumber(before)) {
        FUZZ_CHECK(isNumber(after));
        if (before.typeId() == QMetaType::LongLong && after.typeId() == QMetaType::LongLong)
            FUZZ_CHECK(before.toLongLong() == after.toLongLong());
        else
            FUZZ_CHECK(before.toDouble() == after.toDouble());
        return;
    }
    FUZZ_CHECK(before.typeId() == after.typeId());
    switch (before.typeId()) {
    case QMetaType::QDateTime:
        FUZZ_CHECK(before.toDateTime().isValid() == after.toDateTime().isValid());
        break;
    case QMetaType::QVariantMap: {
        const QVariantMap a = before.toMap();
        const QVariantMap b = after.toMap();
        FUZZ_CHECK(a.keys() == b.keys());
        for (auto it = a.cbegin(); it != a.cend(); ++it)
            checkSame(it.value(), b.value(it.key()));
        break;
    }
    case QMetaType::QVariantList: {
        const QVariantList a = before.toList();
        const QVariantList b = after.toList();
        FUZZ_CHECK(a.size() == b.size());
        for (qsizetype i = 0; i < a.size(); ++i)
            checkSame(a.at(i), b.at(i));
        break;
    }
    default:
        FUZZ_CHECK(before == after);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::optional<QVariantMap> values = Defaults::parseFile(fuzz::bytes(data, size));
    if (!values)
        return 0;
    for (auto it = values->cbegin(); it != values->cend(); ++it)
        FUZZ_CHECK(it.value().isValid());

    QVariantMap probed = *values;
    probed.insert(QStringLiteral("fuzz.probe"), true);
    const std::optional<QVariantMap> reread = Defaults::parseFile(Defaults::fileBytes(probed));
    FUZZ_CHECK(reread.has_value());
    checkSame(probed, *reread);
    return 0;
}
