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

    // The whole file when it holds at most `limit` bytes (it is never read past `limit` + 1 bytes), or why
    // it was refused.
    static Contents read(const QString& path, qint64 limit);
    // At most `limit` bytes from the start. Nothing when the file cannot be opened or read, is empty,
    // or holds more than `limit` bytes.
    static std::optional<QByteArray> head(const QString& path, qint64 limit);
    // The last `limit` bytes (the whole file when it is shorter). Nothing when the file cannot be
    // opened or read, or is empty.
    static std::optional<QByteArray> tail(const QString& path, qint64 limit);
};

} // namespace lumenvane
