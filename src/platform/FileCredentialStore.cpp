#include "platform/FileCredentialStore.h"

#include "platform/XdgDirs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

namespace lumenvane {

namespace {

// A handful of tokens; anything far larger is not ours.
constexpr qint64 kMaxFileSize = 1024 * 1024;

constexpr QFile::Permissions kFileMode = QFile::ReadOwner | QFile::WriteOwner;
constexpr QFile::Permissions kFolderMode = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

} // namespace

FileCredentialStore::FileCredentialStore(QString filePath, QObject* parent)
    : CredentialStore(parent), m_path(std::move(filePath)) {}

QString FileCredentialStore::standardPath() {
    return XdgDirs::dataHome() + QStringLiteral("/lumenvane/credentials.json");
}

void FileCredentialStore::read(const QString& key, Callback done) {
    deliver(std::move(done), readNow(key));
}

void FileCredentialStore::write(const QString& key, const QString& value, Callback done) {
    deliver(std::move(done), writeNow(key, value));
}

void FileCredentialStore::remove(const QString& key, Callback done) {
    deliver(std::move(done), removeNow(key));
}

std::optional<QJsonObject> FileCredentialStore::load(QString* problem) const {
    QFile file(m_path);
    if (!file.exists())
        return QJsonObject();
    if (!file.open(QIODevice::ReadOnly)) {
        *problem = QStringLiteral("Cannot open %1: %2").arg(m_path, file.errorString());
        return std::nullopt;
    }
    if (file.size() > kMaxFileSize) {
        *problem = QStringLiteral("%1 is too large to be a credential file").arg(m_path);
        return std::nullopt;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        // The parser's message may quote the file's content: keep it out.
        *problem = QStringLiteral("%1 is not a readable credential file").arg(m_path);
        return std::nullopt;
    }
    return doc.object();
}

CredentialResult FileCredentialStore::readNow(const QString& key) const {
    QString problem;
    const std::optional<QJsonObject> entries = load(&problem);
    if (!entries)
        return CredentialResult::failure(problem);
    const QJsonValue v = entries->value(key);
    if (!v.isString())
        return CredentialResult::notFound();
    return CredentialResult::success(v.toString());
}

CredentialResult FileCredentialStore::writeNow(const QString& key, const QString& value) {
    QString problem;
    std::optional<QJsonObject> entries = load(&problem);
    if (!entries) {
        if (!keepAside())
            return CredentialResult::failure(problem);
        entries = QJsonObject();
    }
    entries->insert(key, value);
    return save(*entries);
}

CredentialResult FileCredentialStore::removeNow(const QString& key) {
    QString problem;
    std::optional<QJsonObject> entries = load(&problem);
    if (!entries) {
        // Nothing can be found in an unreadable file; keep it aside so it no longer stands in the way.
        return keepAside() ? CredentialResult::notFound() : CredentialResult::failure(problem);
    }
    if (!entries->contains(key))
        return CredentialResult::notFound();
    entries->remove(key);
    return save(*entries);
}

bool FileCredentialStore::keepAside() {
    QString aside = m_path + QStringLiteral(".bad");
    for (int n = 1; QFile::exists(aside); ++n)
        aside = m_path + QStringLiteral(".bad.%1").arg(n);
    if (!QFile::rename(m_path, aside))
        return false;
    QFile::setPermissions(aside, kFileMode);
    return true;
}

CredentialResult FileCredentialStore::save(const QJsonObject& entries) {
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!QDir().mkpath(folder))
        return CredentialResult::failure(QStringLiteral("Cannot create the folder %1").arg(folder));
    QFile::setPermissions(folder, kFolderMode);

    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return CredentialResult::failure(QStringLiteral("Cannot write %1: %2").arg(m_path, file.errorString()));
    // The temporary file is private from the start; make sure the result is too.
    if (!file.setPermissions(kFileMode)) {
        file.cancelWriting();
        return CredentialResult::failure(QStringLiteral("Cannot restrict access to %1").arg(m_path));
    }
    file.write(QJsonDocument(entries).toJson(QJsonDocument::Indented));
    if (!file.commit())
        return CredentialResult::failure(QStringLiteral("Cannot write %1: %2").arg(m_path, file.errorString()));
    return CredentialResult::success();
}

} // namespace lumenvane
