#pragma once

#include "platform/CredentialStore.h"

namespace QKeychain {
class Job;
}

namespace lumenvane {

// Credentials in the desktop's keychain (the Secret Service, through QtKeychain).
//
// A missing, locked or silent Secret Service ends an operation with `noKeychain`; every job is given
// `timeoutMs` to answer, so a hung service never stalls the caller. A write is read back before it
// counts as done.
class KeychainCredentialStore final : public CredentialStore {
    Q_OBJECT
public:
    static constexpr int kDefaultTimeoutMs = 5000;

    explicit KeychainCredentialStore(QString service = QStringLiteral("Lumenvane"), int timeoutMs = kDefaultTimeoutMs,
                                     QObject* parent = nullptr);

    QString service() const { return m_service; }

    void read(const QString& key, Callback done) override;
    void write(const QString& key, const QString& value, Callback done) override;
    void remove(const QString& key, Callback done) override;

private:
    // Starts `job` and calls `finished` once with its result or with `noKeychain` on timeout.
    void run(QKeychain::Job* job, std::function<void(QKeychain::Job*)> finished, Callback timedOut);
    static CredentialResult resultOf(const QKeychain::Job* job);

    QString m_service;
    int m_timeoutMs;
};

} // namespace lumenvane
