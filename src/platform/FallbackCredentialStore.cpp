#include "platform/FallbackCredentialStore.h"

#include "platform/FileCredentialStore.h"
#include "platform/KeychainCredentialStore.h"

#include <QPointer>

namespace lumenvane {

FallbackCredentialStore::FallbackCredentialStore(std::unique_ptr<CredentialStore> primary,
                                                 std::unique_ptr<CredentialStore> fallback, QObject* parent)
    : CredentialStore(parent), m_primary(primary.release()), m_fallback(fallback.release()) {
    m_primary->setParent(this);
    m_fallback->setParent(this);
    connect(m_primary, &CredentialStore::keptAside, this, &CredentialStore::keptAside);
    connect(m_fallback, &CredentialStore::keptAside, this, &CredentialStore::keptAside);
}

std::unique_ptr<FallbackCredentialStore> FallbackCredentialStore::createStandard(QObject* parent) {
    return std::make_unique<FallbackCredentialStore>(
        std::make_unique<KeychainCredentialStore>(),
        std::make_unique<FileCredentialStore>(FileCredentialStore::standardPath()), parent);
}

void FallbackCredentialStore::read(const QString& key, Callback done) {
    // Callbacks of the child stores die with them, hence with this object: `this` is safe inside.
    m_fallback->read(key, [this, key, done](const CredentialResult& kept) {
        if (kept.ok() || m_usingFallback)
            return done(kept);
        m_primary->read(key, [this, done, kept](const CredentialResult& result) {
            if (result.status != CredentialStatus::noKeychain)
                return done(result);
            m_usingFallback = true;
            done(kept);
        });
    });
}

void FallbackCredentialStore::write(const QString& key, const QString& value, Callback done) {
    if (m_usingFallback)
        return m_fallback->write(key, value, std::move(done));
    m_primary->write(key, value, [this, key, value, done](const CredentialResult& result) {
        if (result.ok()) {
            // The file must not shadow the newer value in the keychain, nor keep a copy of it.
            return m_fallback->remove(key, [done](const CredentialResult& removed) {
                if (removed.ok() || removed.status == CredentialStatus::notFound)
                    return done(CredentialResult::success());
                done(removed);
            });
        }
        if (result.status != CredentialStatus::noKeychain)
            return done(result);
        m_usingFallback = true;
        m_fallback->write(key, value, done);
    });
}

void FallbackCredentialStore::remove(const QString& key, Callback done) {
    m_fallback->remove(key, [this, key, done](const CredentialResult& fromFile) {
        if (m_usingFallback ||
            (fromFile.status != CredentialStatus::ok && fromFile.status != CredentialStatus::notFound))
            return done(fromFile);
        m_primary->remove(key, [this, done, fromFile](const CredentialResult& result) {
            if (result.status == CredentialStatus::noKeychain) {
                m_usingFallback = true;
                return done(fromFile);
            }
            // Gone from either place is gone.
            if (result.status == CredentialStatus::notFound && fromFile.ok())
                return done(fromFile);
            done(result);
        });
    });
}

std::optional<QString> FallbackCredentialStore::lastSave() {
    const std::optional<QString> primary = m_primary->lastSave();
    const std::optional<QString> fallback = m_fallback->lastSave();
    return fallback ? fallback : primary;
}

} // namespace lumenvane
