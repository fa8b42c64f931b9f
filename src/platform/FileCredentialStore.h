#pragma once

#include "platform/CredentialStore.h"

#include <QJsonObject>

#include <optional>

namespace lumenvane {

// The fallback where no keychain is available: one JSON object of key -> secret in a file that only
// the user can read (mode 0600, in a folder of mode 0700), replaced atomically on every change.
//
// A file that cannot be read makes reads fail with an error; the next write or remove keeps it aside
// (".bad" suffix, still 0600) rather than overwrite it.
class FileCredentialStore final : public CredentialStore {
    Q_OBJECT
public:
    explicit FileCredentialStore(QString filePath, QObject* parent = nullptr);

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

private:
    // The stored entries; an empty object when there is no file; nullopt (with `problem`) when unreadable.
    std::optional<QJsonObject> load(QString* problem) const;
    bool keepAside();
    CredentialResult save(const QJsonObject& entries);

    QString m_path;
};

} // namespace lumenvane
