#include "platform/FileCredentialStore.h"

#include "platform/BoundedFile.h"
#include "platform/FileWriter.h"
#include "platform/XdgDirs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

namespace lumenvane {

namespace {

// A handful of tokens; anything far larger is not ours.
constexpr qint64 kMaxFileSize = 1024 * 1024;

constexpr QFile::Permissions kFileMode = QFile::ReadOwner | QFile::WriteOwner;
constexpr QFile::Permissions kFolderMode = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

} // namespace

FileCredentialStore::FileCredentialStore(QString filePath, QObject* parent)
    : CredentialStore(parent), m_path(std::move(filePath)) {
    m_retryTimer.setSingleShot(true);
    m_retryTimer.setInterval(retryInterval);
    connect(&m_retryTimer, &QTimer::timeout, this, &FileCredentialStore::retrySave);
}

FileCredentialStore::~FileCredentialStore() {
    // A last attempt; nothing can be retried later.
    m_closing = true;
    retrySave();
}

std::optional<QString> FileCredentialStore::lastSave() {
    // Nothing can be retried later.
    m_closing = true;
    if (!m_unsaved)
        return std::nullopt;
    const CredentialResult result = save(*m_unsaved);
    return result.ok() ? std::nullopt : std::optional<QString>(result.message);
}

void FileCredentialStore::retrySave() {
    if (m_unsaved)
        save(*m_unsaved);
}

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
    // What a failed save still holds is newer than the file.
    if (m_unsaved)
        return *m_unsaved;
    // Never opened for a blocking read: a FIFO or device in the file's place is refused, not waited on.
    const BoundedFile::Contents file = BoundedFile::read(m_path, kMaxFileSize);
    switch (file.refusal) {
    case BoundedFile::Refusal::none:
        break;
    case BoundedFile::Refusal::missing:
        return QJsonObject();
    case BoundedFile::Refusal::tooLarge:
        *problem = QStringLiteral("%1 is too large to be a credential file").arg(m_path);
        return std::nullopt;
    case BoundedFile::Refusal::notRegular:
    case BoundedFile::Refusal::unreadable:
        *problem = QStringLiteral("Cannot open %1: %2").arg(m_path, file.reason);
        return std::nullopt;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.bytes, &error);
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
        if (!keepAside(problem))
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
        return keepAside(problem) ? CredentialResult::notFound() : CredentialResult::failure(problem);
    }
    if (!entries->contains(key))
        return CredentialResult::notFound();
    entries->remove(key);
    return save(*entries);
}

bool FileCredentialStore::keepAside(const QString& problem) {
    const std::optional<QString> kept = FileWriter::keepAside(m_path);
    if (kept)
        emit keptAside(m_path, *kept, problem);
    return kept.has_value();
}

CredentialResult FileCredentialStore::save(const QJsonObject& entries) {
    const auto failed = [this, &entries](const QString& message) {
        m_unsaved = entries;
        if (!m_closing)
            m_retryTimer.start();
        return CredentialResult::failure(message);
    };
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!QDir().mkpath(folder))
        return failed(QStringLiteral("Cannot create the folder %1").arg(folder));
    QFile::setPermissions(folder, kFolderMode);

    // The temporary file is private before the first byte is written, and so is the result.
    if (const std::optional<FileWriter::Failure> failure =
            FileWriter::write(m_path, QJsonDocument(entries).toJson(QJsonDocument::Indented), kFileMode))
        return failed(failure->message);
    m_unsaved.reset();
    m_retryTimer.stop();
    return CredentialResult::success();
}

} // namespace lumenvane
