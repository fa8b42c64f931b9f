#pragma once

#include "platform/CredentialStore.h"

#include <QDBusConnection>

class QDBusMessage;

namespace lumenvane {

class ServiceTracker;

// Credentials in KDE Wallet, through kwalletd's own interface (never its Secret Service side, which files
// entries elsewhere): the network wallet, folder `service`, one password entry per key, as the desktop's
// keychain libraries file them.
//
// Opening the wallet waits however long kwalletd takes: started on demand, asking for the wallet's
// password, or running its first-use wizard. A wallet the user did not open (the dialog cancelled, or
// wallets switched off) ends with `locked`; kwalletd not running, and not startable, with `noKeychain`.
class KWalletCredentialStore final : public CredentialStore {
    Q_OBJECT
public:
    // `version` 5 or 6: the kwalletd of that KDE Frameworks generation.
    explicit KWalletCredentialStore(int version, QString service,
                                    const QDBusConnection& bus = QDBusConnection::sessionBus(),
                                    QObject* parent = nullptr);
    ~KWalletCredentialStore() override;

    QString serviceName() const;
    ServiceTracker& tracker() { return *m_tracker; }

    void read(const QString& key, Callback done) override;
    void write(const QString& key, const QString& value, Callback done) override;
    void remove(const QString& key, Callback done) override;

private:
    using Failed = std::function<void(const CredentialResult& failure)>;
    void call(const QString& method, const QList<QVariant>& arguments, std::function<void(const QDBusMessage&)> done,
              Failed failed);
    // Opens the network wallet (kwalletd asks the user as needed); `done` gets its handle.
    void open(std::function<void(int handle)> done, Failed failed);
    // Opens the wallet and, when it holds `key`, calls `method` on that entry; its answer goes to `answered`,
    // which tells `done`. Without the entry, `done` hears notFound.
    void onEntry(const QString& key, const QString& method, Callback done,
                 std::function<void(const QDBusMessage& answer, const Callback& done)> answered);

    int m_version;
    QString m_service;
    ServiceTracker* m_tracker;
};

} // namespace lumenvane
