#pragma once

#include <QByteArray>
#include <QJsonObject>

#include <optional>

namespace lumenvane {

// Other tools' JSON files as Qt reads them, with one mend: a number too small for a double reads as zero
// (as simdjson reads it) instead of making the whole file unreadable. Any thread.
class JsonBytes {
public:
    // The top-level object of `bytes`; nothing when they are not JSON or hold something else.
    static std::optional<QJsonObject> object(const QByteArray& bytes);
    // `bytes` with every number that is too small for a double written as zero (keeping its sign); nothing
    // when there is no such number. Strings are left as they are.
    static std::optional<QByteArray> tinyNumbersAsZero(const QByteArray& bytes);

    // A member of `object` of the one type the files give it; a member of any other type counts as absent.
    static std::optional<QString> text(const QJsonObject& object, QLatin1String key);
    static std::optional<double> number(const QJsonObject& object, QLatin1String key);
};

} // namespace lumenvane
