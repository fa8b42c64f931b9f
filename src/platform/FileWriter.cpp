#include "platform/FileWriter.h"

#include <QSaveFile>

#include <cerrno>
#include <cstring>

namespace lumenvane {

namespace {

FileWriter::Failure failure(const QString& path, const QString& reason) {
    return {reason, QStringLiteral("Cannot write %1: %2").arg(path, reason)};
}

// The system's words for what went wrong when it said ("Read-only file system" rather than Qt's "Existing
// file ... is not writable"), else the device's message.
QString reasonOf(const QFileDevice& file, int savedErrno) {
    if (savedErrno != 0)
        return QString::fromLocal8Bit(std::strerror(savedErrno));
    return file.errorString();
}

} // namespace

std::optional<FileWriter::Failure> FileWriter::write(const QString& path, const QByteArray& bytes,
                                                     QFileDevice::Permissions mode) {
    QSaveFile file(path);
    errno = 0;
    if (!file.open(QIODevice::WriteOnly))
        return failure(path, reasonOf(file, errno));
    if (!file.setPermissions(mode)) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return failure(path, reason);
    }
    errno = 0;
    const qint64 written = file.write(bytes);
    // The write may only have filled Qt's buffer; the flush hands it to the system, which may refuse it.
    const bool flushed = written == bytes.size() && file.flush();
    if (!flushed || file.error() != QFileDevice::NoError) {
        const QString reason = file.error() != QFileDevice::NoError ? file.errorString() : reasonOf(file, errno);
        file.cancelWriting();
        return failure(path, reason);
    }
    if (!file.commit())
        return failure(path, file.errorString());
    return std::nullopt;
}

} // namespace lumenvane
