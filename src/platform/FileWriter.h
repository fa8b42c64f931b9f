#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <optional>

namespace lumenvane {

// Every file Lumenvane writes goes through here: the new content lands in a temporary file beside the
// old one, is written out, flushed and checked, and only then replaces it. Any failure on the way leaves
// the old file exactly as it was. QSaveFile::commit() alone is not enough: Qt 6.4's commit reports
// success after a buffered write failed (a full disk), and the empty file replaces the good one.
class FileWriter {
public:
    // Why a write failed: `reason` is the system's own words ("No space left on device"), `message`
    // names the file as well.
    struct Failure {
        QString reason;
        QString message;
    };

    // Replaces `path` with `bytes`, the file private to the user when `mode` says so (the temporary
    // file gets the mode before any byte is written). The folder must exist.
    static std::optional<Failure> write(const QString& path, const QByteArray& bytes,
                                        QFileDevice::Permissions mode = QFileDevice::ReadOwner |
                                                                        QFileDevice::WriteOwner);

    // Moves an unreadable `path` (a file, or a folder in its place) aside as "<path>.bad", then
    // "<path>.bad.1", ".2"…, in the order the copies are made, private to the user since it may hold
    // what was private in the file, and removes all but the newest kKeptBadCopies. The copy's path, or
    // nothing when the move failed (the file stays where it was).
    static std::optional<QString> keepAside(const QString& path);
    static constexpr int kKeptBadCopies = 3;
};

} // namespace lumenvane
