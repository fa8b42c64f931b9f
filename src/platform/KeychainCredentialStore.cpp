#include "platform/KeychainCredentialStore.h"

#include <QTimer>

#include <memory>
#include <qt6keychain/keychain.h>

namespace lumenvane {

KeychainCredentialStore::KeychainCredentialStore(QString service, int timeoutMs, QObject* parent)
    : CredentialStore(parent), m_service(std::move(service)), m_timeoutMs(timeoutMs) {}

CredentialResult KeychainCredentialStore::resultOf(const QKeychain::Job* job) {
    switch (job->error()) {
    case QKeychain::NoError:
        return CredentialResult::success();
    case QKeychain::EntryNotFound:
        return CredentialResult::notFound();
    // How QtKeychain reports a Secret Service that is absent, unreachable or locked.
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
    case QKeychain::OtherError:
    case QKeychain::AccessDenied:
        return CredentialResult::noKeychain(job->errorString());
    case QKeychain::AccessDeniedByUser:
    case QKeychain::CouldNotDeleteEntry:
        break;
    }
    return CredentialResult::failure(job->errorString());
}

void KeychainCredentialStore::run(QKeychain::Job* job, std::function<void(QKeychain::Job*)> finished,
                                  Callback timedOut) {
    // Whichever comes first, the job's answer or the timeout, settles the operation; the other is ignored.
    // The job deletes itself once it finishes, also after a timeout or after this store is gone, so a late
    // answer from the service never reaches freed memory.
    auto settled = std::make_shared<bool>(false);
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, timer, settled, timedOut = std::move(timedOut)] {
        timer->deleteLater();
        if (std::exchange(*settled, true))
            return;
        deliver(timedOut,
                CredentialResult::noKeychain(
                    QStringLiteral("The keychain did not answer within %1 s").arg(double(m_timeoutMs) / 1000.0)));
    });
    connect(job, &QKeychain::Job::finished, this, [timer, settled, finished = std::move(finished)](QKeychain::Job* j) {
        // After a timeout the timer is already gone: only an unsettled operation may touch it.
        if (std::exchange(*settled, true))
            return;
        timer->stop();
        timer->deleteLater();
        finished(j);
    });
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    timer->start(m_timeoutMs);
    job->start();
}

void KeychainCredentialStore::read(const QString& key, Callback done) {
    auto* job = new QKeychain::ReadPasswordJob(m_service);
    job->setKey(key);
    run(
        job,
        [this, done](QKeychain::Job* j) {
            CredentialResult result = resultOf(j);
            if (result.ok())
                result.value = static_cast<QKeychain::ReadPasswordJob*>(j)->textData();
            deliver(done, std::move(result));
        },
        done);
}

void KeychainCredentialStore::write(const QString& key, const QString& value, Callback done) {
    auto* job = new QKeychain::WritePasswordJob(m_service);
    job->setKey(key);
    job->setTextData(value);
    run(
        job,
        [this, key, value, done](QKeychain::Job* j) {
            const CredentialResult written = resultOf(j);
            if (!written.ok())
                return deliver(done, written);
            // Some services accept a write and keep nothing (a locked or read-only collection): only a value
            // that reads back the same counts as stored.
            read(key, [done, value](const CredentialResult& back) {
                if (back.ok() && back.value == value)
                    return done(CredentialResult::success());
                if (back.status == CredentialStatus::noKeychain)
                    return done(back);
                done(CredentialResult::failure(QStringLiteral("The keychain did not keep the value written")));
            });
        },
        done);
}

void KeychainCredentialStore::remove(const QString& key, Callback done) {
    auto* job = new QKeychain::DeletePasswordJob(m_service);
    job->setKey(key);
    run(
        job, [this, done](QKeychain::Job* j) { deliver(done, resultOf(j)); }, done);
}

} // namespace lumenvane
