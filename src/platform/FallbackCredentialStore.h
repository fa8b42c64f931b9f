#pragma once

#include "platform/CredentialStore.h"

#include <QList>

#include <functional>
#include <memory>

namespace lumenvane {

class Defaults;

// The keychain when there is one, else a private file.
//
// Writes go to `primary` until it answers `noKeychain`; from then on, until a keychain service comes
// again, they go to `fallback`. A successful write to `primary` removes the key from `fallback` so the two
// never disagree. Where each key's latest value went is remembered in `places` (never the value), so that
// a read asks the store that holds it and two stores holding one each never swap the value:
// - kept in the file: the file's;
// - kept in the keychain: the keychain's, waited for however long the keychain takes (it may be asking
//   the user something), and while the keychain is not running or stays locked, waited for until it comes
//   back or retry() is asked; never "not found" in its place, which would make its holder replace the value;
// - unknown (stores written before this was remembered): the file's when it has one, else the keychain's.
// A keychain that stays locked (its prompt cancelled) is never taken for a missing one: reads and writes
// wait for it as above. What waits on the keychain is told once per reason with waitingForKeychain(), and
// the end of the wait with keychainAnswered().
class FallbackCredentialStore final : public CredentialStore {
    Q_OBJECT
public:
    // The defaults key remembering where each key's value is kept: a dictionary of key -> "keychain" or
    // "file".
    static constexpr QLatin1StringView placesKey{"credentials.places"};

    // Takes ownership of both stores. Without `places` nothing is remembered between runs.
    FallbackCredentialStore(std::unique_ptr<CredentialStore> primary, std::unique_ptr<CredentialStore> fallback,
                            Defaults* places = nullptr, QObject* parent = nullptr);

    // The store the application uses: the Secret Service (service "Lumenvane"), falling back to
    // FileCredentialStore::standardPath(), with the places remembered in `places`.
    static std::unique_ptr<FallbackCredentialStore> createStandard(Defaults* places, QObject* parent = nullptr);

    // Whether `primary` reported that there is no keychain.
    bool usingFallback() const { return m_usingFallback; }

    void read(const QString& key, Callback done) override;
    void write(const QString& key, const QString& value, Callback done) override;
    void remove(const QString& key, Callback done) override;
    std::optional<QString> lastSave() override;
    void retry() override;

private:
    enum class Place { unknown, keychain, file };
    Place placeOf(const QString& key) const;
    void setPlace(const QString& key, Place place);
    void readKeychain(const QString& key, const CredentialResult& fromFile, Callback done);
    // Holds `again` (an operation on the keychain) until a keychain service comes or retry() is asked.
    void waitForKeychain(KeychainWait why, std::function<void()> again);
    void tellWaiting(KeychainWait why);
    // Ends what was told of the waits once the keychain gave an answer.
    void answered(const CredentialResult& result);

    CredentialStore* m_primary;
    CredentialStore* m_fallback;
    Defaults* m_places;
    bool m_usingFallback = false;
    QList<std::function<void()>> m_waiting;
    // The reasons told (one bit each) since the keychain last answered.
    unsigned m_told = 0;
};

} // namespace lumenvane
