/*
 * Answers credential operations from a hash, passing each one through run(), which executes it at
 * once or queues it while the store is held. Failure and values are consulted when an operation
 * executes, not when it is requested.
 */
#include "support/InMemoryCredentialStore.h"

namespace lumenvane {

void InMemoryCredentialStore::run(std::function<void()> operation) {
    if (m_held)
        m_pending.append(std::move(operation));
    else
        operation();
}

void InMemoryCredentialStore::release() {
    m_held = false;
    // The queue is emptied and the hold lifted before anything runs, so operations started from a
    // callback cannot alter the list being walked.
    const QList<std::function<void()>> pending = std::exchange(m_pending, {});
    for (const auto& operation : pending)
        operation();
}

void InMemoryCredentialStore::read(const QString& key, Callback done) {
    run([this, key, done] {
        if (m_failure)
            return deliver(done, *m_failure);
        const auto it = m_values.constFind(key);
        deliver(done, it == m_values.cend() ? CredentialResult::notFound() : CredentialResult::success(*it));
    });
}

void InMemoryCredentialStore::write(const QString& key, const QString& value, Callback done) {
    run([this, key, value, done] {
        if (m_failure)
            return deliver(done, *m_failure);
        m_values.insert(key, value);
        deliver(done, CredentialResult::success());
    });
}

void InMemoryCredentialStore::remove(const QString& key, Callback done) {
    run([this, key, done] {
        if (m_failure)
            return deliver(done, *m_failure);
        // Removing an absent key reports notFound, not success.
        deliver(done, m_values.remove(key) ? CredentialResult::success() : CredentialResult::notFound());
    });
}

} // namespace lumenvane
