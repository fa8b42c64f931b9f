#pragma once

#include "platform/CredentialStore.h"

#include <QDBusConnection>
#include <QLatin1StringView>
#include <QList>

namespace lumenvane {

class Defaults;

// Credentials in the desktop's keychain: KDE Wallet (through kwalletd's own interface) on a KDE session,
// the Secret Service elsewhere, and the other one when the preferred one is not there.
//
// Which keychain holds each key is remembered in `places` (never the value): a key is read, replaced and
// removed there only, so a keychain reached through another of its interfaces, or another keychain that
// happens to run, never answers for it. A missing keychain ends an operation with `noKeychain`, a locked
// one whose prompt was cancelled with `locked`. One that has not answered is waited for, however long it
// takes (KDE Wallet's first-use wizard, a locked keyring's prompt): after `slowMs` the store signals slow()
// and goes on waiting, so a slow keychain is never taken for a missing one. A write is read back before
// it counts as done. A keychain service that appears or is replaced on the session bus is signalled as
// availabilityChanged().
class KeychainCredentialStore final : public CredentialStore {
    Q_OBJECT
public:
    static constexpr int kDefaultSlowMs = 5000;
    // The defaults key remembering which keychain holds each key: a dictionary of key -> "secretService",
    // "kwallet5" or "kwallet6".
    static constexpr QLatin1StringView keychainsKey{"credentials.keychains"};

    // The keychains are chosen for the session the process runs in (XDG_CURRENT_DESKTOP, KDE_SESSION_VERSION).
    explicit KeychainCredentialStore(QString service = QStringLiteral("Lumenvane"), int slowMs = kDefaultSlowMs,
                                     const QDBusConnection& bus = QDBusConnection::sessionBus(),
                                     QObject* parent = nullptr);

    QString service() const { return m_service; }
    // Where the keychain of each key is remembered; without it, nothing is remembered between runs.
    void setPlaces(Defaults* places) { m_places = places; }
    // The names of the keychains in the order this session prefers them.
    QStringList keychains() const;
    // The keychain remembered for `key`, or empty.
    QString keychainOf(const QString& key) const;

    void read(const QString& key, Callback done) override;
    void write(const QString& key, const QString& value, Callback done) override;
    void remove(const QString& key, Callback done) override;

private:
    struct Keychain {
        QString name;
        CredentialStore* store;
        std::function<bool()> running;
    };
    const Keychain* find(const QString& name) const;
    void setKeychainOf(const QString& key, const QString& name);
    // `done` wrapped so that slow() is said when it is not called within `slowMs`.
    Callback watched(Callback done);
    void readFrom(qsizetype index, const QString& key, std::optional<CredentialResult> notFound, Callback done);
    void writeTo(qsizetype index, const QString& key, const QString& value, Callback done);
    void removeFrom(qsizetype index, const QString& key, std::optional<CredentialResult> notFound, Callback done);

    QString m_service;
    int m_slowMs;
    Defaults* m_places = nullptr;
    QList<Keychain> m_keychains;
};

} // namespace lumenvane
