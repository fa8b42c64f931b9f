#include "platform/FileWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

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

std::optional<QString> FileWriter::keepAside(const QString& path) {
    const QFileInfo info(path);
    const QString prefix = info.fileName() + QStringLiteral(".bad");
    const auto numberOf = [&prefix](const QString& name) -> int {
        if (name == prefix)
            return 0;
        bool ok = false;
        const int n = name.startsWith(prefix + QLatin1Char('.')) ? name.mid(prefix.size() + 1).toInt(&ok) : 0;
        return ok && n > 0 ? n : -1;
    };
    QList<QPair<int, QString>> copies;
    for (const QString& name :
         info.dir().entryList({prefix + QLatin1Char('*')}, QDir::AllEntries | QDir::Hidden | QDir::System)) {
        if (const int n = numberOf(name); n >= 0)
            copies.append({n, name});
    }
    std::sort(copies.begin(), copies.end());
    const int next = copies.isEmpty() ? 0 : copies.last().first + 1;
    const QString aside = path + QStringLiteral(".bad") + (next == 0 ? QString() : QStringLiteral(".%1").arg(next));
    if (!QDir().rename(path, aside))
        return std::nullopt;
    // Only the copy itself is made private: through a link, chmod would change the file (or device) it
    // leads to.
    if (!QFileInfo(aside).isSymLink())
        QFile::setPermissions(aside, QFile::ReadOwner | QFile::WriteOwner);
    copies.append({next, QFileInfo(aside).fileName()});
    while (copies.size() > kKeptBadCopies) {
        const QString oldest = info.dir().filePath(copies.takeFirst().second);
        if (!QFile::remove(oldest))
            QDir(oldest).removeRecursively();
    }
    return aside;
}

} // namespace lumenvane
