#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace lumenvane {

// Size-capped reads of files, ours and other tools'. Only regular files are read, and opening never
// waits: a pipe or device planted in a file's place must never block or flood the reader. Any thread.
class BoundedFile {
public:
    enum class Refusal {
        none,
        missing,    // nothing at the path (or a link leading nowhere)
        notRegular, // a folder, FIFO, socket or device
        tooLarge,   // more than the limit
        unreadable, // cannot be opened or read (permissions, I/O errors)
    };
    struct Contents {
        QByteArray bytes; // empty for an empty file
        Refusal refusal = Refusal::none;
        QString reason; // why it was refused, for a message ("a FIFO, not a regular file")

        bool ok() const { return refusal == Refusal::none; }
    };

    // Bytes in memory mapped for them alone, given back to the system when the object goes: the allocator
    // keeps a large freed buffer for reuse, and a file of megabytes read now and then should not hold that
    // memory in between. At least the asked-for padding of zero bytes follows them.
    class OwnBytes {
    public:
        OwnBytes() = default;
        OwnBytes(OwnBytes&& other) noexcept;
        OwnBytes& operator=(OwnBytes&& other) noexcept;
        OwnBytes(const OwnBytes&) = delete;
        OwnBytes& operator=(const OwnBytes&) = delete;
        ~OwnBytes();

        // The bytes, without a copy; valid while this object lives.
        QByteArray view() const;

    private:
        friend class BoundedFile;
        void release();

        void* m_map = nullptr;
        size_t m_mapSize = 0;
        qsizetype m_size = 0;
    };

    // A regular file read once from start to end in pieces, for files too large to hold: opened as read() opens
    // them, so the same kinds are refused.
    class Stream {
    public:
        // Opens `path` and measures it: refused when it holds more than `limit` bytes.
        Stream(const QString& path, qint64 limit);
        ~Stream();
        Stream(const Stream&) = delete;
        Stream& operator=(const Stream&) = delete;

        // Why the file cannot be read (refusal and reason); ok() when it can.
        const Contents& status() const { return m_status; }
        // Its size when it was opened.
        qint64 size() const { return m_size; }
        // The next bytes, at most `room`: 0 at the end, -1 on an error (status() then says which).
        qint64 read(char* into, qint64 room);
        // Whether what was read is one version of the file: every byte it held when it was opened, no more, and
        // its size and times unchanged since. False while it is being written (then it is to be read again).
        bool wholeAndUnchanged() const;

    private:
        int m_fd = -1;
        Contents m_status;
        qint64 m_size = 0;
        qint64 m_read = 0;
        bool m_pastEnd = false;
        qint64 m_modified = 0; // nanoseconds, when it was opened
        qint64 m_changed = 0;
    };

    // The whole file when it holds at most `limit` bytes (it is never read past `limit` + 1 bytes), or why
    // it was refused.
    static Contents read(const QString& path, qint64 limit);
    // At most `limit` bytes from the start. Nothing when the file cannot be opened or read, is empty,
    // or holds more than `limit` bytes.
    static std::optional<QByteArray> head(const QString& path, qint64 limit);
    // As head(), in memory of their own followed by at least `padding` zero bytes; for large files.
    static std::optional<OwnBytes> headInOwnMemory(const QString& path, qint64 limit, qsizetype padding);
    // The last `limit` bytes (the whole file when it is shorter). Nothing when the file cannot be
    // opened or read, or is empty.
    static std::optional<QByteArray> tail(const QString& path, qint64 limit);
};

} // namespace lumenvane
