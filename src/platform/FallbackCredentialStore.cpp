/*
 * Spreads credentials over a keychain and a fallback store, and steers each operation by the place
 * remembered for its key. Reads of a key with no place ask the fallback first, writes try the
 * keychain first, and removals go through both. A noKeychain answer sets m_usingFallback, which
 * diverts later calls until retry() clears it. Operations that must have the keychain are parked
 * in m_waiting as closures that start the whole operation again, and retry() runs them.
 */
#include "platform/FallbackCredentialStore.h"

#include "platform/Defaults.h"
#include "platform/FileCredentialStore.h"
#include "platform/KeychainCredentialStore.h"

namespace lumenvane {

FallbackCredentialStore::FallbackCredentialStore(std::unique_ptr<CredentialStore> primary,
                                                 std::unique_ptr<CredentialStore> fallback, Defaults* places,
                                                 QObject* parent)
    : CredentialStore(parent), m_primary(primary.release()), m_fallback(fallback.release()), m_places(places) {
    // The unique pointers were released, so parenting is what now deletes both stores. Neither may
    // be null.
    m_primary->setParent(this);
    m_fallback->setParent(this);
    connect(m_primary, &CredentialStore::keptAside, this, &CredentialStore::keptAside);
    connect(m_fallback, &CredentialStore::keptAside, this, &CredentialStore::keptAside);
    // Nothing is parked for a slow answer: the call is still under way in the keychain store.
    connect(m_primary, &CredentialStore::slow, this, [this] { tellWaiting(KeychainWait::answering); });
    // A keychain came: what waits for it asks again, and writes go to it again.
    connect(m_primary, &CredentialStore::availabilityChanged, this, &FallbackCredentialStore::retry);
}

void FallbackCredentialStore::retry() {
    // Cleared before the closures run, or they would see the keychain as still away and park
    // themselves again.
    m_usingFallback = false;
    // The list is emptied first because an operation run below may append itself again while the
    // loop is going.
    const QList<std::function<void()>> waiting = std::exchange(m_waiting, {});
    for (const auto& again : waiting)
        again();
}

std::unique_ptr<FallbackCredentialStore> FallbackCredentialStore::createStandard(Defaults* places, QObject* parent) {
    auto keychain = std::make_unique<KeychainCredentialStore>();
    // The same defaults object serves both this store and the keychain store. It is held as a
    // plain pointer, so it must outlive them.
    keychain->setPlaces(places);
    return std::make_unique<FallbackCredentialStore>(
        std::move(keychain), std::make_unique<FileCredentialStore>(FileCredentialStore::standardPath()), places,
        parent);
}

FallbackCredentialStore::Place FallbackCredentialStore::placeOf(const QString& key) const {
    // Without defaults every key is unknown, as is one whose stored text is neither of the two
    // words.
    if (!m_places)
        return Place::unknown;
    const QString place = m_places->dictionary(QString(placesKey)).value_or(QVariantMap()).value(key).toString();
    if (place == QLatin1String("keychain"))
        return Place::keychain;
    if (place == QLatin1String("file"))
        return Place::file;
    return Place::unknown;
}

void FallbackCredentialStore::setPlace(const QString& key, Place place) {
    // An unchanged place returns early, which spares a rewrite of the defaults file on each
    // repeated read or write.
    if (!m_places || placeOf(key) == place)
        return;
    QVariantMap places = m_places->dictionary(QString(placesKey)).value_or(QVariantMap());
    if (place == Place::unknown)
        places.remove(key);
    else
        places.insert(key, place == Place::keychain ? QStringLiteral("keychain") : QStringLiteral("file"));
    if (places.isEmpty())
        m_places->remove(QString(placesKey));
    else
        m_places->setValue(QString(placesKey), places);
}

void FallbackCredentialStore::tellWaiting(KeychainWait why) {
    // Each reason has its own bit: one numbered 2 gives 1 << 2 = 4. Ten reads waiting for the same
    // reason thus emit one signal.
    const unsigned bit = 1u << unsigned(why);
    if (m_told & bit)
        return;
    m_told |= bit;
    emit waitingForKeychain(why);
}

void FallbackCredentialStore::answered(const CredentialResult& result) {
    // These two statuses mean the keychain is still out of reach. Anything else, even notFound or
    // an error, counts as an answer and ends the wait.
    if (result.status == CredentialStatus::noKeychain || result.status == CredentialStatus::locked)
        return;
    if (m_told == 0)
        return;
    m_told = 0;
    emit keychainAnswered();
}

void FallbackCredentialStore::read(const QString& key, Callback done) {
    // Callbacks of the child stores die with them, hence with this object: `this` is safe inside.
    if (placeOf(key) == Place::keychain)
        return readKeychain(key, CredentialResult::notFound(), std::move(done));
    m_fallback->read(key, [this, key, done](const CredentialResult& kept) {
        // A value found in the file under an unknown place settles the place, so later reads do
        // not depend on the keychain.
        if (kept.ok() && placeOf(key) == Place::unknown)
            setPlace(key, Place::file);
        // Only notFound moves on to the keychain. Another failure is reported, since the file may
        // hold the value but be unreadable.
        if (kept.ok() || (kept.status != CredentialStatus::notFound))
            return done(kept);
        if (m_usingFallback && placeOf(key) != Place::keychain)
            return done(kept);
        readKeychain(key, kept, done);
    });
}

// `fromFile` is what the caller gets if there turns out to be no keychain and the key is not known
// to be kept there.
void FallbackCredentialStore::readKeychain(const QString& key, const CredentialResult& fromFile, Callback done) {
    if (m_usingFallback) {
        // Known to be away this run; only a value kept there waits for it.
        if (placeOf(key) == Place::keychain)
            return waitForKeychain(KeychainWait::stopped, [this, key, done] { read(key, done); });
        return deliver(std::move(done), fromFile);
    }
    m_primary->read(key, [this, key, done, fromFile](const CredentialResult& result) {
        answered(result);
        if (result.ok() && placeOf(key) == Place::unknown)
            setPlace(key, Place::keychain);
        // A keychain that stayed shut may hold the value: never "not found" in its place.
        if (result.status == CredentialStatus::locked)
            return waitForKeychain(KeychainWait::locked, [this, key, done] { read(key, done); });
        if (result.status != CredentialStatus::noKeychain)
            return done(result);
        // Later calls now skip the keychain until retry(). A key placed there waits instead of
        // receiving the file's answer.
        m_usingFallback = true;
        if (placeOf(key) == Place::keychain)
            return waitForKeychain(KeychainWait::stopped, [this, key, done] { read(key, done); });
        done(fromFile);
    });
}

// The closure holds the caller's callback, which stays uncalled until retry() runs it and the
// operation completes. There is no time limit.
void FallbackCredentialStore::waitForKeychain(KeychainWait why, std::function<void()> again) {
    tellWaiting(why);
    m_waiting.append(std::move(again));
}

void FallbackCredentialStore::write(const QString& key, const QString& value, Callback done) {
    const auto toFile = [this, key, value, done] {
        m_fallback->write(key, value, [this, key, done](const CredentialResult& result) {
            // The place changes only after a successful write, so a failed one leaves reads going
            // where they went before.
            if (result.ok())
                setPlace(key, Place::file);
            done(result);
        });
    };
    if (m_usingFallback)
        return toFile();
    m_primary->write(key, value, [this, key, value, done, toFile](const CredentialResult& result) {
        answered(result);
        // Kept for the keychain until it opens: a locked keychain is not a missing one.
        if (result.status == CredentialStatus::locked)
            return waitForKeychain(KeychainWait::locked, [this, key, value, done] { write(key, value, done); });
        if (result.ok()) {
            // Recorded before the file's copy is removed: if that removal fails, reads already go
            // to the keychain and pass over the old copy.
            setPlace(key, Place::keychain);
            // The file must not shadow the newer value in the keychain, nor keep a copy of it.
            return m_fallback->remove(key, [done](const CredentialResult& removed) {
                // notFound is the ordinary case of a key that was never in the file. Another
                // failure is reported although the keychain has the value, because an old copy may
                // remain.
                if (removed.ok() || removed.status == CredentialStatus::notFound)
                    return done(CredentialResult::success());
                done(removed);
            });
        }
        if (result.status != CredentialStatus::noKeychain)
            return done(result);
        // With no keychain the same value goes to the file at once, and the caller hears only that
        // result.
        m_usingFallback = true;
        toFile();
    });
}

void FallbackCredentialStore::remove(const QString& key, Callback done) {
    m_fallback->remove(key, [this, key, done](const CredentialResult& fromFile) {
        if (m_usingFallback ||
            (fromFile.status != CredentialStatus::ok && fromFile.status != CredentialStatus::notFound)) {
            // With the keychain away, only a place in the file is forgotten. A key marked as kept
            // in the keychain stays marked, since its value was not removed there.
            if (fromFile.ok() && placeOf(key) == Place::file)
                setPlace(key, Place::unknown);
            return done(fromFile);
        }
        m_primary->remove(key, [this, key, done, fromFile](const CredentialResult& result) {
            if (result.status == CredentialStatus::noKeychain) {
                m_usingFallback = true;
                return done(fromFile);
            }
            // A keychain that stayed locked still holds it.
            if (result.ok() || result.status == CredentialStatus::notFound)
                setPlace(key, Place::unknown);
            // Gone from either place is gone.
            if (result.status == CredentialStatus::notFound && fromFile.ok())
                return done(fromFile);
            // Both notFound gives notFound; a locked keychain gives locked, even if the file's
            // copy was removed.
            done(result);
        });
    });
}

std::optional<QString> FallbackCredentialStore::lastSave() {
    // Both stores are asked before either result is looked at, so each gets its last attempt. If
    // both report a problem, the fallback's is returned.
    const std::optional<QString> primary = m_primary->lastSave();
    const std::optional<QString> fallback = m_fallback->lastSave();
    return fallback ? fallback : primary;
}

} // namespace lumenvane
