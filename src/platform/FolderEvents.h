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
class FolderEvents : public QObject {
    Q_OBJECT
public:
    FolderEvents(QString path, std::chrono::milliseconds latency, std::function<void()> onEvents,
                 QObject* parent = nullptr);
    ~FolderEvents() override;

    FolderEvents(const FolderEvents&) = delete;
    FolderEvents& operator=(const FolderEvents&) = delete;

    // False when the folder could not be watched (missing, not a folder, inotify refused); nothing is
    // ever reported then.
    bool isValid() const { return m_fd >= 0; }
    // The folders currently watched, the root included.
    int watchedFolders() const { return int(m_folders.size()); }

private:
    void addTree(const QString& folder);
    bool addFolder(const QString& folder, bool followLink = false);
    void readEvents();

    QString m_path;
    std::function<void()> m_onEvents;
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    QHash<int, QString> m_folders; // watch descriptor -> folder path
    QTimer m_batch;
};

} // namespace lumenvane
