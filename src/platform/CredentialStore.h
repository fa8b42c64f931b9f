#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace lumenvane {

// How a credential operation ended.
enum class CredentialStatus {
    ok,         // done; for a read, `value` holds the secret
    notFound,   // no entry under that key (also for removing a missing entry)
    noKeychain, // no keychain service is running (none installed, or it stopped)
    locked,     // the keychain is there but stayed shut: locked, or the user cancelled its prompt
    error,      // the store answered with a failure; see `message`
};

struct CredentialResult {
    CredentialStatus status = CredentialStatus::error;
    QString value;   // the secret read; empty for writes and removes
    QString message; // what went wrong, for the user; never contains a secret

    bool ok() const { return status == CredentialStatus::ok; }

    static CredentialResult success(QString value = {}) { return {CredentialStatus::ok, std::move(value), {}}; }
    static CredentialResult notFound() { return {CredentialStatus::notFound, {}, {}}; }
    static CredentialResult noKeychain(QString message) {
        return {CredentialStatus::noKeychain, {}, std::move(message)};
    }
    static CredentialResult locked(QString message) { return {CredentialStatus::locked, {}, std::move(message)}; }
    static CredentialResult failure(QString message) { return {CredentialStatus::error, {}, std::move(message)}; }
};

// A store of small secrets (the webhook token) that only the user's own account can read.
//
// Every operation is asynchronous: the callback runs exactly once, later, on the thread that owns the
// store (never inside the call itself), unless the store is destroyed first.
class CredentialStore : public QObject {
    Q_OBJECT
public:
    using Callback = std::function<void(const CredentialResult&)>;

    // Why something waits on the keychain.
    enum class KeychainWait {
        answering, // it has not answered yet: asking for its password, setting up a wallet, or slow
        stopped,   // its service is not running
        locked,    // it stayed locked: its prompt was cancelled
    };
    Q_ENUM(KeychainWait)

    using QObject::QObject;
    ~CredentialStore() override = default;

    virtual void read(const QString& key, Callback done) = 0;
    virtual void write(const QString& key, const QString& value, Callback done) = 0;
    virtual void remove(const QString& key, Callback done) = 0;

    // Before the application ends: a last attempt at what could not be saved yet. What still failed, if
    // anything; those entries are lost with the application.
    virtual std::optional<QString> lastSave() { return std::nullopt; }
    // Asks the keychain again for what waits on it (the user unlocked it, or wants its prompt again).
    virtual void retry() {}

signals:
    // A file of the store that could not be read (`problem` says why) was moved aside to `keptAs`, so that a
    // new one can take its place.
    void keptAside(const QString& path, const QString& keptAs, const QString& problem);
    // An operation has gone unanswered for a while (a keychain asking the user something, a slow or hung
    // service); it is still waited for and ends when the store answers.
    void slow();
    // The store may answer otherwise now: a keychain service came, or another took its place.
    void availabilityChanged();
    // Something the application asked for waits on the keychain, for the reason given. Told once per
    // reason until the keychain answers.
    void waitingForKeychain(lumenvane::CredentialStore::KeychainWait why);
    // The keychain answered what waited on it: what was told with waitingForKeychain() is over.
    void keychainAnswered();

protected:
    // Runs `done` with `result` on the next turn of this store's event loop.
    void deliver(Callback done, CredentialResult result);
};

} // namespace lumenvane
