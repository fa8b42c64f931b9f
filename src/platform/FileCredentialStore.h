#pragma once

#include "platform/CredentialStore.h"

#include <QJsonObject>
#include <QTimer>

#include <chrono>
#include <optional>

namespace lumenvane {

// The fallback where no keychain is available: one JSON object of key -> secret in a file that only
// the user can read (mode 0600, in a folder of mode 0700), replaced atomically on every change.
//
// A file that cannot be read makes reads fail with an error; the next write or remove keeps it aside
// (".bad" suffix, still 0600) rather than overwrite it, and says so with keptAside().
//
// A save that fails (a full disk) reports the failure and leaves the old file whole; the entries it
// meant to store are kept, answer later reads, and are saved again with the next change, after
// `retryInterval` and when the store goes away.
class FileCredentialStore final : public CredentialStore {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds retryInterval{30};

    explicit FileCredentialStore(QString filePath, QObject* parent = nullptr);
    // Makes a last attempt at what could not be saved.
    ~FileCredentialStore() override;

    // $XDG_DATA_HOME/lumenvane/credentials.json, default ~/.local/share/lumenvane/credentials.json.
    static QString standardPath();

    QString filePath() const { return m_path; }

    void read(const QString& key, Callback done) override;
    void write(const QString& key, const QString& value, Callback done) override;
    void remove(const QString& key, Callback done) override;

    // The same operations, answered at once; the asynchronous ones wrap these.
    CredentialResult readNow(const QString& key) const;
    CredentialResult writeNow(const QString& key, const QString& value);
    CredentialResult removeNow(const QString& key);

    std::optional<QString> lastSave() override;

    // Entries a failed save still has to write.
    bool hasUnsavedChanges() const { return m_unsaved.has_value(); }
    // Runs while unsaved entries wait; tests drive it.
    QTimer& retryTimer() { return m_retryTimer; }
    void retrySave();

private:
    // The stored entries; an empty object when there is no file; nullopt (with `problem`) when unreadable.
    std::optional<QJsonObject> load(QString* problem) const;
    bool keepAside(const QString& problem);
    CredentialResult save(const QJsonObject& entries);

    QString m_path;
    std::optional<QJsonObject> m_unsaved;
    bool m_closing = false;
    QTimer m_retryTimer;
};

} // namespace lumenvane
