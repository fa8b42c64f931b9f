#pragma once

#include <QString>

namespace lumenvane {

// Why a usage payload could not be used. The description is written for whoever sent the data: the webhook
// returns it verbatim to its client.
class PayloadError {
public:
    enum class Kind { unknownProvider, noLimits, notJSON, missingProvider };

    // The provider text exactly as sent.
    static PayloadError unknownProvider(const QString& text);
    // The provider's display name, "Claude" or "ChatGPT".
    static PayloadError noLimits(const QString& providerName);
    static PayloadError notJSON();
    static PayloadError missingProvider();

    Kind kind() const { return m_kind; }
    // The text the case carries; empty for the cases without one.
    const QString& payload() const { return m_payload; }
    QString errorDescription() const;

    friend bool operator==(const PayloadError&, const PayloadError&) = default;

private:
    PayloadError(Kind kind, QString payload) : m_kind(kind), m_payload(std::move(payload)) {}

    Kind m_kind;
    QString m_payload;
};

} // namespace lumenvane
