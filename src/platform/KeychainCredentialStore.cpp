#include "platform/KeychainCredentialStore.h"

#include "platform/dbus/ServiceTracker.h"

#include <QTimer>

#include <memory>
#include <qt6keychain/keychain.h>

namespace lumenvane {

KeychainCredentialStore::KeychainCredentialStore(QString service, int slowMs, const QDBusConnection& bus,
                                                 QObject* parent)
    : CredentialStore(parent), m_service(std::move(service)), m_slowMs(slowMs) {
    // The services QtKeychain talks to: a keychain that starts (or restarts) may hold what was asked.
    for (const char* name : {"org.freedesktop.secrets", "org.kde.kwalletd5", "org.kde.kwalletd6"}) {
        auto* tracker = new ServiceTracker(bus, QString::fromLatin1(name), this);
        connect(tracker, &ServiceTracker::ownerChanged, this, [this](const QString& owner) {
            if (!owner.isEmpty())
                emit availabilityChanged();
        });
    }
}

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

void KeychainCredentialStore::run(QKeychain::Job* job, std::function<void(QKeychain::Job*)> finished) {
    // The job deletes itself once it finishes, also after this store is gone, so a late answer never
    // reaches freed memory; the store's own timer goes with the store.
    auto* slow = new QTimer(this);
    slow->setSingleShot(true);
    connect(slow, &QTimer::timeout, this, &CredentialStore::slow);
    connect(job, &QKeychain::Job::finished, this, [slow, finished = std::move(finished)](QKeychain::Job* j) {
        slow->stop();
        slow->deleteLater();
        finished(j);
    });
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    slow->start(m_slowMs);
    job->start();
}

void KeychainCredentialStore::read(const QString& key, Callback done) {
    auto* job = new QKeychain::ReadPasswordJob(m_service);
    job->setKey(key);
    run(job, [this, done](QKeychain::Job* j) {
        CredentialResult result = resultOf(j);
        if (result.ok())
            result.value = static_cast<QKeychain::ReadPasswordJob*>(j)->textData();
        deliver(done, std::move(result));
    });
}

void KeychainCredentialStore::write(const QString& key, const QString& value, Callback done) {
    auto* job = new QKeychain::WritePasswordJob(m_service);
    job->setKey(key);
    job->setTextData(value);
    run(job, [this, key, value, done](QKeychain::Job* j) {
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
    });
}

void KeychainCredentialStore::remove(const QString& key, Callback done) {
    auto* job = new QKeychain::DeletePasswordJob(m_service);
    job->setKey(key);
    run(job, [this, done](QKeychain::Job* j) { deliver(done, resultOf(j)); });
}

} // namespace lumenvane
