/*
 * Reads, writes and removes credentials in KDE Wallet through chains of asynchronous D-Bus calls,
 * where each call is sent from the reply handler of the one before. Every operation begins in
 * open(), whose wallet handle the later calls pass along. Reading and removing then share
 * onEntry(), while writing makes the folder first. All of it goes through call(), which hands
 * KeychainBus the store's one tracker. No handle is kept between operations, so each opens the
 * wallet anew.
 */
#include "platform/KWalletCredentialStore.h"

#include "platform/KeychainBus.h"
#include "platform/dbus/ServiceTracker.h"

#include <QDBusMessage>

namespace lumenvane {

namespace {

// Shared by both versions: only the service name and the object path carry the number.
const QString kInterface = QStringLiteral("org.kde.KWallet");

CredentialResult unreadable() {
    return CredentialResult::failure(QStringLiteral("KDE Wallet gave an unreadable answer"));
}

} // namespace

KWalletCredentialStore::KWalletCredentialStore(int version, QString service, const QDBusConnection& bus,
                                               QObject* parent)
    : CredentialStore(parent), m_version(version), m_service(std::move(service)),
      m_tracker(new ServiceTracker(bus, serviceName(), this)) {
    connect(m_tracker, &ServiceTracker::ownerChanged, this, [this](const QString& owner) {
        // Only an owner appearing is passed on; kwalletd leaving the bus emits nothing.
        if (!owner.isEmpty())
            emit availabilityChanged();
    });
    m_tracker->lookUp();
}

KWalletCredentialStore::~KWalletCredentialStore() = default;

// Called from the constructor's initializer list to name the tracker's service, so m_version must
// stay declared before m_tracker. Version 6 gives org.kde.kwalletd6.
QString KWalletCredentialStore::serviceName() const {
    return QStringLiteral("org.kde.kwalletd%1").arg(m_version);
}

void KWalletCredentialStore::call(const QString& method, const QList<QVariant>& arguments,
                                  std::function<void(const QDBusMessage&)> done, Failed failed) {
    KeychainBus::call(*m_tracker, this, QStringLiteral("/modules/kwalletd%1").arg(m_version), kInterface, method,
                      arguments, std::move(done), std::move(failed));
}

// Three calls in a row: isEnabled, networkWallet, then open with the name the second returned. The
// first that fails ends the chain through `failed`; `done` gets a handle of 0 or more.
void KWalletCredentialStore::open(std::function<void(int)> done, Failed failed) {
    call(
        QStringLiteral("isEnabled"), {},
        [this, done, failed](const QDBusMessage& enabled) {
            // An empty answer counts as switched off. The result is noKeychain, which lets
            // KeychainCredentialStore move on to its next keychain when it remembers none for the
            // key.
            if (enabled.arguments().isEmpty() || !enabled.arguments().constFirst().toBool())
                return failed(CredentialResult::noKeychain(QStringLiteral("KDE Wallet is switched off")));
            call(
                QStringLiteral("networkWallet"), {},
                [this, done, failed](const QDBusMessage& wallet) {
                    if (wallet.arguments().isEmpty())
                        return failed(unreadable());
                    // The 0 is sent as a 64-bit integer because D-Bus matches calls by argument
                    // type: a plain int would have another signature.
                    call(
                        QStringLiteral("open"), {wallet.arguments().constFirst().toString(), qlonglong(0), m_service},
                        [done, failed](const QDBusMessage& opened) {
                            // A missing handle becomes -1, so an empty answer and a negative
                            // handle both end as locked.
                            const int handle =
                                opened.arguments().isEmpty() ? -1 : opened.arguments().constFirst().toInt();
                            if (handle < 0)
                                return failed(CredentialResult::locked(QStringLiteral("KDE Wallet was not opened")));
                            done(handle);
                        },
                        failed);
                },
                failed);
        },
        failed);
}

void KWalletCredentialStore::onEntry(const QString& key, const QString& method, Callback done,
                                     std::function<void(const QDBusMessage&, const Callback&)> answered) {
    // Wrapped before `failed` copies it, so the success and failure paths share one run-once
    // state.
    done = KeychainBus::once(std::move(done));
    const Failed failed = [done](const CredentialResult& failure) { done(failure); };
    open(
        [this, key, method, done, failed, answered](int handle) {
            // m_service goes out twice: first as the folder, last as the name the application
            // gives itself. Asking hasEntry first makes a missing entry notFound, whatever
            // `method` would answer for it.
            call(
                QStringLiteral("hasEntry"), {handle, m_service, key, m_service},
                [this, handle, key, method, done, failed, answered](const QDBusMessage& has) {
                    if (has.arguments().isEmpty() || !has.arguments().constFirst().toBool())
                        return done(CredentialResult::notFound());
                    call(
                        method, {handle, m_service, key, m_service},
                        [done, answered](const QDBusMessage& answer) { answered(answer, done); }, failed);
                },
                failed);
        },
        failed);
}

void KWalletCredentialStore::read(const QString& key, Callback done) {
    onEntry(key, QStringLiteral("readPassword"), std::move(done), [](const QDBusMessage& read, const Callback& told) {
        // Only a reply without arguments is unreadable; an empty string is a stored value and
        // counts as success.
        if (read.arguments().isEmpty())
            return told(unreadable());
        told(CredentialResult::success(read.arguments().constFirst().toString()));
    });
}

void KWalletCredentialStore::write(const QString& key, const QString& value, Callback done) {
    done = KeychainBus::once(std::move(done));
    const Failed failed = [done](const CredentialResult& failure) { done(failure); };
    open(
        [this, key, value, done, failed](int handle) {
            // The folder must be there before the entry. What createFolder answers is not looked
            // at, only that it replied without an error: writePassword's answer decides the
            // outcome.
            call(
                QStringLiteral("createFolder"), {handle, m_service, m_service},
                [this, handle, key, value, done, failed](const QDBusMessage&) {
                    call(
                        QStringLiteral("writePassword"), {handle, m_service, key, value, m_service},
                        [done](const QDBusMessage& written) {
                            // writePassword reports by number: 0 is success, and any other number
                            // or no answer at all is a failure.
                            if (written.arguments().isEmpty() || written.arguments().constFirst().toInt() != 0)
                                return done(CredentialResult::failure(
                                    QStringLiteral("KDE Wallet did not keep the value written")));
                            done(CredentialResult::success());
                        },
                        failed);
                },
                failed);
        },
        failed);
}

void KWalletCredentialStore::remove(const QString& key, Callback done) {
    // A key without an entry has already ended as notFound in onEntry(), so a nonzero answer here
    // concerns an entry that hasEntry reported.
    onEntry(key, QStringLiteral("removeEntry"), std::move(done), [](const QDBusMessage& removed, const Callback& told) {
        if (removed.arguments().isEmpty() || removed.arguments().constFirst().toInt() != 0)
            return told(CredentialResult::failure(QStringLiteral("KDE Wallet did not remove the entry")));
        told(CredentialResult::success());
    });
}

} // namespace lumenvane
