#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace lumenvane {

// Size-capped reads of other tools' files. Only regular files are read: a pipe or device planted in
// their place must never block or flood the reader. Any thread.
class BoundedFile {
public:
    // At most `limit` bytes from the start. Nothing when the file cannot be opened or read, is empty,
    // or holds more than `limit` bytes (it is never read past `limit` + 1 bytes).
    static std::optional<QByteArray> head(const QString& path, qint64 limit);
    // The last `limit` bytes (the whole file when it is shorter). Nothing when the file cannot be
    // opened or read, or is empty.
    static std::optional<QByteArray> tail(const QString& path, qint64 limit);
};

} // namespace lumenvane
