#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

namespace lumenvane {

// Watches one file and calls `onChange` on the main thread, once per batch of events, when the file is
// written to, extended, deleted or moved away. It follows files that other programs replace (a new file
// renamed over the old one, or deleted and written again) by re-attaching to the path shortly after a
// delete or rename, and waits for a missing file by retrying periodically. Attaching never calls
// `onChange` itself. Stop watching by destroying the watcher.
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

private:
    struct Source;

    void attach();
    void cancel();
    void schedule(std::chrono::milliseconds delay);
    void readEvents(Source* source);

    QString m_path;
    std::function<void()> m_onChange;
    Delays m_delays;
    std::unique_ptr<Source> m_source;
    QTimer m_retry;
};

} // namespace lumenvane
