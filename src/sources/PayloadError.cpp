/*
 * Pairs each reason for refusing a payload with the text its sentence needs, and builds that
 * sentence on demand. Two reasons quote their text; the other two carry an empty one that
 * errorDescription() does not read.
 */
#include "sources/PayloadError.h"

namespace lumenvane {

PayloadError PayloadError::unknownProvider(const QString& text) {
    return PayloadError(Kind::unknownProvider, text);
}

PayloadError PayloadError::noLimits(const QString& providerName) {
    return PayloadError(Kind::noLimits, providerName);
}

PayloadError PayloadError::notJSON() {
    return PayloadError(Kind::notJSON, QString());
}

PayloadError PayloadError::missingProvider() {
    return PayloadError(Kind::missingProvider, QString());
}

QString PayloadError::errorDescription() const {
    switch (m_kind) {
    case Kind::unknownProvider:
        return QStringLiteral("Unknown provider \"") + m_payload + QStringLiteral("\". Use \"claude\" or \"chatgpt\".");
    case Kind::noLimits:
        return QStringLiteral("No limits found for ") + m_payload +
               QStringLiteral(". Send \"five_hour\" and/or \"weekly\" with \"remaining_percent\" or \"used_percent\".");
    case Kind::notJSON:
        return QStringLiteral("Body must be a JSON object or array.");
    case Kind::missingProvider:
        return QStringLiteral("Missing \"provider\" (\"claude\" or \"chatgpt\").");
    }
    // Reached only by a value outside the enum, since each kind returns above. With no default
    // case, a compiler can warn when a new kind has no sentence.
    return QString();
}

} // namespace lumenvane
