#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <sys/types.h>

namespace lumenvane {

// Watches one file and calls `onChange` on the main thread, once per batch of events, when the file is
// written to, extended, deleted or moved away. It follows files that other programs replace (a new file
// renamed over the old one, or deleted and written again) by re-attaching to the path shortly after a
// delete or rename, and waits for a missing file by watching the folders it would appear in (and, where
// they cannot be watched, by retrying periodically). A path that is a symbolic link
// (dotfile managers make them) is followed too when the link itself is replaced.
//
// Nothing is watched between a delete or rename and the re-attach, so a re-attach looks at the file again:
// when what stands at the path is no longer what was there at the last `onChange` (another file, another
// size or modification time), it calls `onChange`. The first attach reports nothing. Stop watching by
// destroying the watcher.
class FileWatcher : public QObject {
    Q_OBJECT
public:
    struct Delays {
        std::chrono::milliseconds reattach{500}; // after a delete or rename
        std::chrono::milliseconds retry{30'000}; // while the file cannot be watched
    };

    FileWatcher(QString path, std::function<void()> onChange, QObject* parent = nullptr);
    FileWatcher(QString path, std::function<void()> onChange, Delays delays, QObject* parent = nullptr);
    ~FileWatcher() override;

    FileWatcher(const FileWatcher&) = delete;
    FileWatcher& operator=(const FileWatcher&) = delete;

    QString path() const { return m_path; }
    // True while a watch is on the file; false while a re-attach is pending.
    bool isAttached() const { return m_source != nullptr; }
    // Runs while a re-attach is pending; tests drive it.
    QTimer& reattachTimer() { return m_retry; }

    // What stands at a path: each symbolic link on the way, and the file they lead to (its identity, size
    // and modification time). Equal states mean nothing was replaced or written.
    struct FileState {
        struct Node {
            dev_t device = 0;
            ino_t inode = 0;
            bool operator==(const Node&) const = default;
        };
        QList<Node> links;
        bool exists = false;
        Node file;
        qint64 size = 0;
        qint64 modifiedNs = 0;
        bool operator==(const FileState&) const = default;
        // The same links and file, whatever their size and times.
        bool sameIdentity(const FileState& other) const {
            return links == other.links && exists == other.exists && file == other.file;
        }
    };
    static FileState stateOf(const QString& path);

private:
    struct Source;
    struct Folders;

    void attach();
    void cancel();
    // While the file cannot be watched: watch the folders it would appear in.
    void watchFolders();
    void readFolderEvents(Folders* folders);
    void schedule(std::chrono::milliseconds delay);
    void readEvents(Source* source);
    void report();

    QString m_path;
    std::function<void()> m_onChange;
    Delays m_delays;
    std::unique_ptr<Source> m_source;
    std::unique_ptr<Folders> m_folders;
    // What stood at the path when `onChange` was last called; absent before the first call.
    std::optional<FileState> m_reported;
    QTimer m_retry;
};

} // namespace lumenvane
