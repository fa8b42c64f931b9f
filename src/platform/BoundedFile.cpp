#include "platform/BoundedFile.h"

#include <QFile>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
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

// Non-blocking so that opening a FIFO cannot hang; regular files ignore the flag.
int openForReading(const QString& path) {
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
}

// What `fd` (opened with `openError`) is, or why there is nothing to read.
BoundedFile::Contents measureOpen(int fd, int openError, struct stat& st) {
    using Refusal = BoundedFile::Refusal;
    if (fd < 0) {
        const Refusal refusal = openError == ENOENT || openError == ENOTDIR ? Refusal::missing : Refusal::unreadable;
        return {{}, refusal, errorText(openError)};
    }
    if (::fstat(fd, &st) != 0)
        return {{}, Refusal::unreadable, errorText(errno)};
    if (!S_ISREG(st.st_mode))
        return {{}, Refusal::notRegular, kindOf(st.st_mode) + QStringLiteral(", not a regular file")};
    return {};
}

qint64 nanos(const timespec& t) {
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Closes on every path out; a failing close changes nothing for a reader.
class Descriptor {
public:
    explicit Descriptor(const QString& path) {
        m_fd = openForReading(path);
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
        struct stat st {};
        BoundedFile::Contents status = measureOpen(m_fd, m_error, st);
        if (status.ok())
            size = qint64(st.st_size);
        return status;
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

    // Reads from the start into `out` until the end of the file or `capacity` bytes; -1 on an error.
    qint64 readInto(char* out, qint64 capacity) const {
        qint64 done = 0;
        while (done < capacity) {
            const ssize_t n = ::pread(m_fd, out + done, size_t(capacity - done), off_t(done));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return -1;
            }
            if (n == 0)
                break;
            done += n;
        }
        return done;
    }

private:
    int m_fd = -1;
    int m_error = 0;
};

constexpr size_t kHugePage = 2 * 1024 * 1024;

// Anonymous memory of `size` bytes (a multiple of kHugePage) at a huge-page boundary, so that all of it can be
// backed by huge pages: filling fresh memory a 4 KiB page fault at a time costs more than reading the file.
void* mapAligned(size_t size) {
    const size_t reserved = size + kHugePage;
    void* map = ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<uintptr_t>(map);
    const uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
    if (aligned > start)
        ::munmap(map, aligned - start);
    if (const size_t after = start + reserved - (aligned + size); after > 0)
        ::munmap(reinterpret_cast<void*>(aligned + size), after);
    void* result = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
    // Only advice: where the kernel has no huge pages to give, the memory works the same with small ones.
    ::madvise(result, size, MADV_HUGEPAGE);
#endif
    return result;
}

} // namespace

BoundedFile::OwnBytes::OwnBytes(OwnBytes&& other) noexcept
    : m_map(std::exchange(other.m_map, nullptr)), m_mapSize(std::exchange(other.m_mapSize, 0)),
      m_size(std::exchange(other.m_size, 0)) {}

BoundedFile::OwnBytes& BoundedFile::OwnBytes::operator=(OwnBytes&& other) noexcept {
    if (this != &other) {
        release();
        m_map = std::exchange(other.m_map, nullptr);
        m_mapSize = std::exchange(other.m_mapSize, 0);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

BoundedFile::OwnBytes::~OwnBytes() {
    release();
}

void BoundedFile::OwnBytes::release() {
    if (m_map)
        ::munmap(m_map, m_mapSize);
    m_map = nullptr;
    m_mapSize = 0;
    m_size = 0;
}

QByteArray BoundedFile::OwnBytes::view() const {
    return QByteArray::fromRawData(static_cast<const char*>(m_map), m_size);
}

std::optional<BoundedFile::OwnBytes> BoundedFile::headInOwnMemory(const QString& path, qint64 limit,
                                                                  qsizetype padding) {
    const Descriptor file(path);
    qint64 size = -1;
    if (!file.measure(size).ok() || limit < 0 || padding < 0 || size > limit || size == 0)
        return std::nullopt;
    // Room for the whole limit, one byte past it (to tell a file that grew past it) and the padding: pages that
    // are not written take no memory.
    OwnBytes bytes;
    bytes.m_mapSize = (size_t(limit) + 1 + size_t(padding) + kHugePage - 1) & ~(kHugePage - 1);
    bytes.m_map = mapAligned(bytes.m_mapSize);
    if (!bytes.m_map)
        return std::nullopt;
    const qint64 done = file.readInto(static_cast<char*>(bytes.m_map), limit + 1);
    if (done <= 0 || done > limit)
        return std::nullopt;
    bytes.m_size = qsizetype(done);
    return bytes;
}

BoundedFile::Stream::Stream(const QString& path, qint64 limit) : m_fd(openForReading(path)) {
    struct stat st {};
    m_status = measureOpen(m_fd, m_fd < 0 ? errno : 0, st);
    if (!m_status.ok())
        return;
    m_size = qint64(st.st_size);
    m_modified = nanos(st.st_mtim);
    m_changed = nanos(st.st_ctim);
    if (limit < 0 || m_size > limit)
        m_status = {{}, Refusal::tooLarge, QStringLiteral("file too large")};
}

BoundedFile::Stream::~Stream() {
    if (m_fd >= 0)
        ::close(m_fd);
}

qint64 BoundedFile::Stream::read(char* into, qint64 room) {
    if (!m_status.ok())
        return -1;
    // One byte past the size measured tells a file that grew since.
    const qint64 want = std::min(room, m_size + 1 - m_read);
    if (want <= 0)
        return 0;
    for (;;) {
        const ssize_t n = ::pread(m_fd, into, size_t(want), off_t(m_read));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            m_status = {{}, Refusal::unreadable, errorText(errno)};
            return -1;
        }
        m_read += n;
        if (m_read > m_size) {
            // Grown while read: what was read is no one version of it.
            m_pastEnd = true;
            return n - 1;
        }
        return n;
    }
}

bool BoundedFile::Stream::wholeAndUnchanged() const {
    struct stat st {};
    if (!m_status.ok() || m_pastEnd || m_read != m_size || ::fstat(m_fd, &st) != 0)
        return false;
    return qint64(st.st_size) == m_size && nanos(st.st_mtim) == m_modified && nanos(st.st_ctim) == m_changed;
}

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
