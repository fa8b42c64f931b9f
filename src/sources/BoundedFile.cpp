#include "sources/BoundedFile.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumenvane {

namespace {

// Closes on every path out; a failing close changes nothing for a reader.
class Descriptor {
public:
    explicit Descriptor(const QString& path) {
        // Non-blocking so that opening a FIFO cannot hang; regular files ignore the flag.
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    }
    ~Descriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    // The size of the open regular file, or -1.
    qint64 regularSize() const {
        struct stat st {};
        if (m_fd < 0 || ::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode))
            return -1;
        return qint64(st.st_size);
    }

    // Reads up to `count` bytes at `offset`, retrying short reads; nothing on an error or no bytes.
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
        if (done == 0)
            return std::nullopt;
        bytes.truncate(qsizetype(done));
        return bytes;
    }

private:
    int m_fd = -1;
};

} // namespace

std::optional<QByteArray> BoundedFile::head(const QString& path, qint64 limit) {
    const Descriptor file(path);
    const qint64 size = file.regularSize();
    if (limit < 0 || size < 0)
        return std::nullopt;
    // One byte past the expected end tells a file at the cap from a larger one, and notices a file that
    // grew since it was measured; such a file is read again up to the cap plus one.
    qint64 want = std::min(size, limit) + 1;
    std::optional<QByteArray> bytes = file.readAt(0, want);
    if (bytes && bytes->size() == want && want <= limit)
        bytes = file.readAt(0, limit + 1);
    if (!bytes || bytes->size() > limit)
        return std::nullopt;
    return bytes;
}

std::optional<QByteArray> BoundedFile::tail(const QString& path, qint64 limit) {
    const Descriptor file(path);
    const qint64 size = file.regularSize();
    if (limit <= 0 || size < 0)
        return std::nullopt;
    return file.readAt(size >= limit ? size - limit : 0, limit);
}

} // namespace lumenvane
