#pragma once

#include "platform/CredentialStore.h"

#include <QHash>
#include <QList>

#include <functional>

#include <optional>

namespace lumenvane {

// A credential store held in memory, for tests of the code that uses one.
class InMemoryCredentialStore final : public CredentialStore {
    Q_OBJECT
public:
    using CredentialStore::CredentialStore;

    void read(const QString& key, Callback done) override;
    void write(const QString& key, const QString& value, Callback done) override;
    void remove(const QString& key, Callback done) override;
    // Only counted.
    void retry() override { ++m_retries; }
    int retries() const { return m_retries; }

    // Synchronous access for test set-up and checks.
    QHash<QString, QString> values() const { return m_values; }
    void setValues(QHash<QString, QString> values) { m_values = std::move(values); }
    // Makes every later operation end with `result` (and change nothing) until cleared with nullopt.
    void setFailure(std::optional<CredentialResult> result) { m_failure = std::move(result); }
    // Holds every later operation unanswered, as a keychain asking the user something does, until
    // release() answers them in order (with what holds then).
    void hold() { m_held = true; }
    void release();
    int heldCount() const { return int(m_pending.size()); }

private:
    void run(std::function<void()> operation);

    bool m_held = false;
    QList<std::function<void()>> m_pending;
    QHash<QString, QString> m_values;
    std::optional<CredentialResult> m_failure;
    int m_retries = 0;
};

} // namespace lumenvane
