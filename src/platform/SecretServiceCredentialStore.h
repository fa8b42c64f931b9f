#pragma once

#include "platform/CredentialStore.h"

#include <QDBusConnection>
#include <QDBusObjectPath>

class QDBusMessage;

namespace lumenvane {

class ServiceTracker;

// Credentials in the freedesktop Secret Service (gnome-keyring, KeePassXC, ...), over D-Bus.
//
// Items are filed with the attributes "server" (the service name) and "user" (the key), as the desktop's
// keychain libraries file a password. A locked item or collection is unlocked through the service's
// prompt, which is waited for however long it takes; a prompt the user cancels ends with `locked`, never
// with `notFound`. A service that is not running (or stops while asked) ends with `noKeychain`.
class SecretServiceCredentialStore final : public CredentialStore {
    Q_OBJECT
public:
    static constexpr QLatin1StringView serviceName{"org.freedesktop.secrets"};

    explicit SecretServiceCredentialStore(QString service, const QDBusConnection& bus = QDBusConnection::sessionBus(),
                                          QObject* parent = nullptr);
    ~SecretServiceCredentialStore() override;

    ServiceTracker& tracker() { return *m_tracker; }

    void read(const QString& key, Callback done) override;
    void write(const QString& key, const QString& value, Callback done) override;
    void remove(const QString& key, Callback done) override;

private:
    using Reply = std::function<void(const QDBusMessage& reply)>;
    using Failed = std::function<void(const CredentialResult& failure)>;

    // Sends one call to the service, waiting as long as it takes; `done` gets the reply, `failed` what an
    // error reply means.
    void call(const QString& path, const QString& interface, const QString& method, const QList<QVariant>& arguments,
              Reply done, Failed failed);
    void openSession(std::function<void(const QDBusObjectPath& session)> done, Failed failed);
    // Unlocks `objects` (through a prompt when the service needs one); `done` once they are unlocked.
    void unlock(const QList<QDBusObjectPath>& objects, std::function<void()> done, Failed failed);
    // Runs the prompt at `prompt` ("/" for none) and gives its result, or `locked` when it is dismissed.
    void runPrompt(const QDBusObjectPath& prompt, std::function<void(const QVariant& result)> done, Failed failed);
    // The unlocked paths of the items of `key`.
    void findUnlocked(const QString& key, std::function<void(const QList<QDBusObjectPath>& items)> done, Failed failed,
                      bool unlockedOnce = false);
    void defaultCollection(std::function<void(const QDBusObjectPath& collection)> done, Failed failed);
    QVariantMap attributes(const QString& key) const;

    QString m_service;
    QDBusConnection m_bus;
    ServiceTracker* m_tracker;
};

} // namespace lumenvane
