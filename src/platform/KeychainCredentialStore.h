#pragma once

#include "platform/CredentialStore.h"

#include <QDBusConnection>

namespace QKeychain {
class Job;
}

namespace lumenvane {

// Credentials in the desktop's keychain (the Secret Service or KDE Wallet, through QtKeychain).
//
// A missing or locked keychain ends an operation with `noKeychain`. One that has not answered is waited
// for, however long it takes (KDE Wallet's first-use wizard, a locked keyring's prompt): after `slowMs`
// the store signals slow() and goes on waiting, so a slow keychain is never taken for a missing one. A
// write is read back before it counts as done. A keychain service that appears or is replaced on the
// session bus is signalled as availabilityChanged().
class KeychainCredentialStore final : public CredentialStore {
    Q_OBJECT
public:
    static constexpr int kDefaultSlowMs = 5000;

    explicit KeychainCredentialStore(QString service = QStringLiteral("Lumenvane"), int slowMs = kDefaultSlowMs,
                                     const QDBusConnection& bus = QDBusConnection::sessionBus(),
                                     QObject* parent = nullptr);

    QString service() const { return m_service; }

    void read(const QString& key, Callback done) override;
    void write(const QString& key, const QString& value, Callback done) override;
    void remove(const QString& key, Callback done) override;

private:
    // Starts `job` and calls `finished` once with it; slow() after `slowMs` without an answer.
    void run(QKeychain::Job* job, std::function<void(QKeychain::Job*)> finished);
    static CredentialResult resultOf(const QKeychain::Job* job);

    QString m_service;
    int m_slowMs;
};

} // namespace lumenvane
