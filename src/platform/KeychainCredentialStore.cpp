/*
 * Puts several keychains behind one credential store and remembers which of them holds each key.
 * Every operation first asks the keychain remembered for the key; without one it walks m_keychains
 * in order of preference, each step taken from the answer of the step before. The place is
 * recorded after a successful read or a write that reads back the same, and forgotten after a
 * removal. It is kept as a map from key to keychain name in m_places; while that is null, nothing
 * is remembered and each operation walks the list.
 */
#include "platform/KeychainCredentialStore.h"

#include "platform/Defaults.h"
#include "platform/KWalletCredentialStore.h"
#include "platform/SecretServiceCredentialStore.h"
#include "platform/dbus/ServiceTracker.h"

#include <QTimer>

namespace lumenvane {

namespace {

const QString kSecretService = QStringLiteral("secretService");

// The variable is a list, so "ubuntu:KDE" counts while an entry that merely contains KDE does not.
// KDE_FULL_SESSION counts by being set, whatever its value.
bool isKdeSession() {
    const QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':', Qt::SkipEmptyParts);
    return desktops.contains(QLatin1String("KDE"), Qt::CaseInsensitive) ||
           qEnvironmentVariableIsSet("KDE_FULL_SESSION");
}

} // namespace

KeychainCredentialStore::KeychainCredentialStore(QString service, int slowMs, const QDBusConnection& bus,
                                                 QObject* parent)
    : CredentialStore(parent), m_service(std::move(service)), m_slowMs(slowMs) {
    auto* secrets = new SecretServiceCredentialStore(m_service, bus, this);
    // Running means that the tracker knows an owner for the service. Asking this sends no call, so
    // it cannot start the service.
    const Keychain secretService{kSecretService, secrets, [secrets] { return !secrets->tracker().owner().isEmpty(); }};
    const auto kwallet = [&](int version) {
        auto* wallet = new KWalletCredentialStore(version, m_service, bus, this);
        return Keychain{QStringLiteral("kwallet%1").arg(version), wallet,
                        [wallet] { return !wallet->tracker().owner().isEmpty(); }};
    };
    // KDE's own keychain first on a KDE session: its Secret Service side, where one runs, files entries
    // apart from the wallet folder the desktop's applications use.
    if (isKdeSession()) {
        // Anything but "6", an unset variable included, puts version 5 first. Version 6 gives the
        // order kwallet6, secretService, kwallet5.
        const bool six = qEnvironmentVariable("KDE_SESSION_VERSION") == QLatin1String("6");
        m_keychains = {kwallet(six ? 6 : 5), secretService, kwallet(six ? 5 : 6)};
    } else {
        m_keychains = {secretService, kwallet(6), kwallet(5)};
    }
    for (const Keychain& keychain : std::as_const(m_keychains))
        connect(keychain.store, &CredentialStore::availabilityChanged, this, &CredentialStore::availabilityChanged);
}

QStringList KeychainCredentialStore::keychains() const {
    QStringList names;
    for (const Keychain& keychain : m_keychains)
        names.append(keychain.name);
    return names;
}

// The result points into m_keychains, so it holds only while that list is left unchanged. An empty
// or unknown name gives null.
const KeychainCredentialStore::Keychain* KeychainCredentialStore::find(const QString& name) const {
    for (const Keychain& keychain : m_keychains) {
        if (keychain.name == name)
            return &keychain;
    }
    return nullptr;
}

QString KeychainCredentialStore::keychainOf(const QString& key) const {
    if (!m_places)
        return {};
    const QString name = m_places->dictionary(QString(keychainsKey)).value_or(QVariantMap()).value(key).toString();
    // A remembered name that matches no keychain in the list is treated as no name at all, so the
    // key is searched for again.
    return find(name) ? name : QString();
}

// An empty `name` forgets the key. Nothing is written when the place is already the one
// remembered, which spares the settings a write on each successful read.
void KeychainCredentialStore::setKeychainOf(const QString& key, const QString& name) {
    if (!m_places || keychainOf(key) == name)
        return;
    QVariantMap keychains = m_places->dictionary(QString(keychainsKey)).value_or(QVariantMap());
    if (name.isEmpty())
        keychains.remove(key);
    else
        keychains.insert(key, name);
    // When the last key goes, the whole setting is removed rather than left as an empty map.
    if (keychains.isEmpty())
        m_places->remove(QString(keychainsKey));
    else
        m_places->setValue(QString(keychainsKey), keychains);
}

// Wraps `done` so that slow() is emitted once if no result has come after m_slowMs. One timer
// covers the whole operation, however many keychains it visits, so public methods wrap their
// callback once and the recursive helpers do not.
CredentialStore::Callback KeychainCredentialStore::watched(Callback done) {
    // The timer goes with the store, and so do the back ends' answers.
    auto* slow = new QTimer(this);
    slow->setSingleShot(true);
    connect(slow, &QTimer::timeout, this, &CredentialStore::slow);
    slow->start(m_slowMs);
    return [slow, done = std::move(done)](const CredentialResult& result) {
        slow->stop();
        slow->deleteLater();
        done(result);
    };
}

void KeychainCredentialStore::read(const QString& key, Callback done) {
    done = watched(std::move(done));
    // A remembered keychain is the only one asked: its answer is final, even when it is
    // noKeychain.
    if (const Keychain* keychain = find(keychainOf(key)))
        return keychain->store->read(key, done);
    readFrom(0, key, std::nullopt, std::move(done));
}

// Where no keychain is remembered (a first run, or a value filed before this was remembered): the
// preferred keychain, then any other that answers: one that is not running is not started for a value it
// is unlikely to hold.
void KeychainCredentialStore::readFrom(qsizetype index, const QString& key, std::optional<CredentialResult> notFound,
                                       Callback done) {
    // With the list used up, one notFound outweighs any noKeychain: some keychain did answer, and
    // it lacks the key.
    if (index >= m_keychains.size())
        return done(notFound.value_or(CredentialResult::noKeychain(QStringLiteral("No keychain is running"))));
    const Keychain& keychain = m_keychains.at(index);
    // Until a keychain has said notFound, the next is asked even if it is not running, since the
    // call may start it. Afterwards only running ones are asked.
    if (notFound && !keychain.running())
        return readFrom(index + 1, key, notFound, std::move(done));
    keychain.store->read(key, [this, index, key, notFound, done, name = keychain.name](const CredentialResult& result) {
        if (result.ok())
            setKeychainOf(key, name);
        // Only notFound and noKeychain move the search on. Anything else ends it, so a locked
        // keychain is reported rather than passed over for one further down. With kwallet6 away
        // and secretService lacking the key, kwallet5 is asked only if it runs, and the result is
        // notFound if it has nothing.
        switch (result.status) {
        case CredentialStatus::notFound:
            return readFrom(index + 1, key, result, done);
        case CredentialStatus::noKeychain:
            return readFrom(index + 1, key, notFound, done);
        default:
            return done(result);
        }
    });
}

void KeychainCredentialStore::write(const QString& key, const QString& value, Callback done) {
    done = watched(std::move(done));
    const Keychain* remembered = find(keychainOf(key));
    // find() returned a pointer into the list's contiguous storage, so subtracting its start gives
    // the index: the third keychain gives 2. With none remembered, writing starts at the preferred
    // one.
    const qsizetype index = remembered ? qsizetype(remembered - m_keychains.constData()) : 0;
    writeTo(index, key, value, std::move(done));
}

void KeychainCredentialStore::writeTo(qsizetype index, const QString& key, const QString& value, Callback done) {
    if (index >= m_keychains.size())
        return done(CredentialResult::noKeychain(QStringLiteral("No keychain is running")));
    const Keychain& keychain = m_keychains.at(index);
    // Taken before the write is sent, as it decides whether noKeychain may lead to the next
    // keychain.
    const bool remembered = keychainOf(key) == keychain.name;
    keychain.store->write(
        key, value, [this, index, key, value, done, remembered, name = keychain.name](const CredentialResult& written) {
            // A value kept in one keychain stays there: one that is away is waited for, not passed over.
            if (written.status == CredentialStatus::noKeychain && !remembered)
                return writeTo(index + 1, key, value, done);
            if (!written.ok())
                return done(written);
            // Some services accept a write and keep nothing (a read-only collection): only a value that reads
            // back the same counts as stored.
            find(name)->store->read(key, [this, key, value, done, name](const CredentialResult& back) {
                // The place is recorded only here, once the value has been read back, so a failed
                // write leaves the earlier place as it was.
                if (back.ok() && back.value == value) {
                    setKeychainOf(key, name);
                    return done(CredentialResult::success());
                }
                // The keychain went away or was locked between the write and the check. That is
                // passed on as it is, since it does not show that the value was lost.
                if (back.status == CredentialStatus::noKeychain || back.status == CredentialStatus::locked)
                    return done(back);
                done(CredentialResult::failure(QStringLiteral("The keychain did not keep the value written")));
            });
        });
}

void KeychainCredentialStore::remove(const QString& key, Callback done) {
    done = watched(std::move(done));
    if (const Keychain* keychain = find(keychainOf(key))) {
        // The place is forgotten when the entry is gone, whether removed now or already missing.
        // After any other result, such as locked, it stays, so that a later try asks the same
        // keychain.
        return keychain->store->remove(key, [this, key, done](const CredentialResult& result) {
            if (result.ok() || result.status == CredentialStatus::notFound)
                setKeychainOf(key, {});
            done(result);
        });
    }
    removeFrom(0, key, std::nullopt, std::move(done));
}

// Walks the list by the rules of readFrom(): notFound and noKeychain lead on, and the first
// success or other failure ends it. There is no place to forget, since remove() comes here only
// when none is remembered.
void KeychainCredentialStore::removeFrom(qsizetype index, const QString& key, std::optional<CredentialResult> notFound,
                                         Callback done) {
    if (index >= m_keychains.size())
        return done(notFound.value_or(CredentialResult::noKeychain(QStringLiteral("No keychain is running"))));
    const Keychain& keychain = m_keychains.at(index);
    if (notFound && !keychain.running())
        return removeFrom(index + 1, key, notFound, std::move(done));
    keychain.store->remove(key, [this, index, key, notFound, done](const CredentialResult& result) {
        switch (result.status) {
        case CredentialStatus::notFound:
            return removeFrom(index + 1, key, result, done);
        case CredentialStatus::noKeychain:
            return removeFrom(index + 1, key, notFound, done);
        default:
            return done(result);
        }
    });
}

} // namespace lumenvane
