#include "platform/BoundedFile.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumenvane {

namespace {

QString errorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

QString kindOf(mode_t mode) {
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    return QStringLiteral("a special file");
}

// Closes on every path out; a failing close changes nothing for a reader.
class Descriptor {
public:
    explicit Descriptor(const QString& path) {
        // Non-blocking so that opening a FIFO cannot hang; regular files ignore the flag.
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        m_error = m_fd < 0 ? errno : 0;
    }
    ~Descriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    // The size of the open regular file, or why there is none to read.
    BoundedFile::Contents measure(qint64& size) const {
        using Refusal = BoundedFile::Refusal;
        if (m_fd < 0) {
            const Refusal refusal = m_error == ENOENT || m_error == ENOTDIR ? Refusal::missing : Refusal::unreadable;
            return {{}, refusal, errorText(m_error)};
        }
        struct stat st {};
        if (::fstat(m_fd, &st) != 0)
            return {{}, Refusal::unreadable, errorText(errno)};
        if (!S_ISREG(st.st_mode))
            return {{}, Refusal::notRegular, kindOf(st.st_mode) + QStringLiteral(", not a regular file")};
        size = qint64(st.st_size);
        return {};
    }

    // The size of the open regular file, or -1.
    qint64 regularSize() const {
        qint64 size = -1;
        return measure(size).ok() ? size : -1;
    }

    // Reads up to `count` bytes at `offset`, retrying short reads; nothing on an error.
    std::optional<QByteArray> readAt(qint64 offset, qint64 count) const {
        // Spare room after the bytes lets a JSON parser read them in place instead of copying them.
        QByteArray bytes;
        bytes.reserve(qsizetype(count) + 64);
        bytes.resize(qsizetype(count));
        qint64 done = 0;
        while (done < count) {
            const ssize_t n = ::pread(m_fd, bytes.data() + done, size_t(count - done), off_t(offset + done));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return std::nullopt;
            }
            if (n == 0)
                break;
            done += n;
        }
        bytes.truncate(qsizetype(done));
        return bytes;
    }

private:
    int m_fd = -1;
    int m_error = 0;
};

} // namespace

BoundedFile::Contents BoundedFile::read(const QString& path, qint64 limit) {
    const Descriptor file(path);
    qint64 size = -1;
    if (Contents refused = file.measure(size); !refused.ok())
        return refused;
    if (limit < 0 || size > limit)
        return {{}, Refusal::tooLarge, QStringLiteral("file too large")};
    // One byte past the expected end tells a file at the cap from a larger one, and notices a file that
    // grew since it was measured; such a file is read again up to the cap plus one.
    const qint64 want = size + 1;
    std::optional<QByteArray> bytes = file.readAt(0, want);
    if (bytes && bytes->size() == want && want <= limit)
        bytes = file.readAt(0, limit + 1);
    if (!bytes)
        return {{}, Refusal::unreadable, errorText(errno)};
    if (bytes->size() > limit)
        return {{}, Refusal::tooLarge, QStringLiteral("file too large")};
    return {std::move(*bytes), Refusal::none, {}};
}

std::optional<QByteArray> BoundedFile::head(const QString& path, qint64 limit) {
    Contents contents = read(path, limit);
    if (!contents.ok() || contents.bytes.isEmpty())
        return std::nullopt;
    return std::move(contents.bytes);
}

std::optional<QByteArray> BoundedFile::tail(const QString& path, qint64 limit) {
    const Descriptor file(path);
    const qint64 size = file.regularSize();
    if (limit <= 0 || size < 0)
        return std::nullopt;
    std::optional<QByteArray> bytes = file.readAt(size >= limit ? size - limit : 0, limit);
    if (!bytes || bytes->isEmpty())
        return std::nullopt;
    return bytes;
}

} // namespace lumenvane
