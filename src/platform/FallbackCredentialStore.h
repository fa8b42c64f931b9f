#pragma once

#include "platform/CredentialStore.h"

#include <memory>

namespace lumenvane {

// The keychain when there is one, else a private file.
//
// Operations go to `primary` until it answers `noKeychain`; from then on, for the life of this object,
// they go to `fallback` alone. An entry in `fallback` takes precedence on reading, so a token kept
// there while the keychain was unavailable is still the one found when the keychain is back; a
// successful write to `primary` removes the key from `fallback` so the two never disagree.
class FallbackCredentialStore final : public CredentialStore {
    Q_OBJECT
public:
    // Takes ownership of both stores.
    FallbackCredentialStore(std::unique_ptr<CredentialStore> primary, std::unique_ptr<CredentialStore> fallback,
                            QObject* parent = nullptr);

    // The store the application uses: the Secret Service (service "Lumenvane"), falling back to
    // FileCredentialStore::standardPath().
    static std::unique_ptr<FallbackCredentialStore> createStandard(QObject* parent = nullptr);

    // Whether `primary` reported that there is no keychain.
    bool usingFallback() const { return m_usingFallback; }

    void read(const QString& key, Callback done) override;
    void write(const QString& key, const QString& value, Callback done) override;
    void remove(const QString& key, Callback done) override;
    std::optional<QString> lastSave() override;

private:
    CredentialStore* m_primary;
    CredentialStore* m_fallback;
    bool m_usingFallback = false;
};

} // namespace lumenvane
