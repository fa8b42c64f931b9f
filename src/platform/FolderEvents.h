#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>

class QSocketNotifier;

namespace lumenvane {

// Tells that something changed anywhere under a folder: recursive inotify watches on the folder and every
// folder below it (folders created later are added as they appear). Events are coalesced: `onEvents` runs
// on the owning thread `latency` after the first event of a batch, so at most once per `latency`. Only the
// fact that something changed is reported. Stop by destroying the object.
//
// The folder need not exist: while it is missing, the nearest existing folder above it is watched until the
// missing part appears, and a folder deleted or moved away is waited for again the same way. Its appearing
// counts as a change, unless it holds nothing but the ignored folder (see `ignoreBelow`). The list of folders
// to watch is built on a background task (a large tree takes a walk of its own), and the events of the
// meantime are read once it is handed over. Where no watch can be placed at all (inotify limits), the whole
// set-up is tried again every `retryInterval`.
class FolderEvents : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds retryInterval{30'000};

    FolderEvents(QString path, std::chrono::milliseconds latency, std::function<void()> onEvents,
                 QObject* parent = nullptr);
    ~FolderEvents() override;

    FolderEvents(const FolderEvents&) = delete;
    FolderEvents& operator=(const FolderEvents&) = delete;

    // Changes at `path` (a folder below the watched one) and anywhere below it are not reported: the place
    // where a program of our own writes. Nor is the watched folder appearing when that program made it, with
    // nothing in it besides. Set it before events can arrive, right after construction.
    void ignoreBelow(const QString& path);

    // How many events have been read, reported or not, and whether a report is waiting for its batch to end:
    // together they let a caller see that a change was read and not reported.
    quint64 eventsRead() const { return m_eventsRead; }
    bool changePending() const { return m_batch.isActive(); }

    // The folder itself and the folders below it are watched (the list is built and handed over).
    bool isWatching() const { return m_rootWd >= 0; }
    // The folders currently watched, the root included; 0 while the folder is missing or being listed.
    int watchedFolders() const { return isWatching() ? int(m_folders.size()) : 0; }
    // The folder watched in place of a missing one; empty while the folder itself is watched or listed.
    QString waitingAt() const { return m_ancestorWd >= 0 ? m_ancestor : QString(); }

    // Watch descriptor -> folder path.
    using Folders = QHash<int, QString>;
    // Adds watches on every folder below `folder` (not on `folder` itself) to the inotify instance `fd`,
    // each before its own listing, so that a folder made meanwhile is either listed or reported. Symbolic
    // links are not followed. Any thread.
    static void watchBelow(int fd, const QString& folder, Folders& folders);
    // Whether anything lies in `folder` besides `ignored` (a path below it), everything below `ignored` and
    // the folders that lead to it. Any thread.
    static bool holdsMoreThan(const QString& folder, const QString& ignored);

private:
    struct Tree {
        Folders folders;
        int rootWd = -1;
        bool foreign = true; // it holds more than the ignored folder
    };
    static Tree watchTree(int fd, const QString& root, const QString& ignored);

    void restart();
    void closeInstance();
    void buildTree();
    void treeBuilt(quint64 generation, const Tree& tree);
    bool addFolder(const QString& folder);
    void readEvents();
    void noteChange();

    bool isIgnored(const QString& path) const;

    QString m_path;
    QString m_ignored; // empty: nothing ignored
    quint64 m_eventsRead = 0;
    std::function<void()> m_onEvents;
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    Folders m_folders;
    int m_rootWd = -1;
    // Bumped by every restart: a list built for an earlier instance is dropped.
    quint64 m_generation = 0;
    bool m_building = false;
    // The folder appeared (or came back) after the set-up began: its handover counts as a change.
    bool m_reportWhenWatching = false;
    int m_ancestorWd = -1;
    QString m_ancestor;
    QString m_awaited; // the name, inside m_ancestor, that leads to the folder
    QTimer m_batch;
    QTimer m_retry;
};

} // namespace lumenvane
