#include "support/InMemoryCredentialStore.h"

namespace lumenvane {

void InMemoryCredentialStore::read(const QString& key, Callback done) {
    if (m_failure)
        return deliver(std::move(done), *m_failure);
    const auto it = m_values.constFind(key);
    deliver(std::move(done), it == m_values.cend() ? CredentialResult::notFound() : CredentialResult::success(*it));
}

void InMemoryCredentialStore::write(const QString& key, const QString& value, Callback done) {
    if (m_failure)
        return deliver(std::move(done), *m_failure);
    m_values.insert(key, value);
    deliver(std::move(done), CredentialResult::success());
}

void InMemoryCredentialStore::remove(const QString& key, Callback done) {
    if (m_failure)
        return deliver(std::move(done), *m_failure);
    deliver(std::move(done), m_values.remove(key) ? CredentialResult::success() : CredentialResult::notFound());
}

} // namespace lumenvane
