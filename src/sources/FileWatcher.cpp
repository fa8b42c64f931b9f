#include "sources/FileWatcher.h"

#include <QFile>
#include <QHash>
#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <climits>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

// inotify is used directly rather than through QFileSystemWatcher: that class reports a write and a
// delete alike, silently drops a path whose file was replaced, and folds its watches into one shared
// descriptor, while this watcher must tell a delete or rename (to re-attach) from a write, treat a failed
// watch as a missing file, and own the one descriptor it closes. Each attach gets its own inotify
// instance, so events of an earlier attach can never be taken for the current file's.

namespace lumenvane {

namespace {

// Write and extend both arrive as IN_MODIFY. IN_ATTRIB is only used to notice an unlink: inotify
// reports IN_DELETE_SELF only once the last open descriptor of the file is closed.
constexpr uint32_t watchMask = IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// A link is never written to: it can only be replaced, removed or moved. inotify_add_watch follows links,
// so without a watch on the link itself a replaced link would leave the watch on the old file for good.
constexpr uint32_t linkMask = IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW;
// As the kernel's own limit on links followed in one path.
constexpr int kMaxLinks = 40;

// While the file is missing, its folder tells of a file made, renamed into place or made readable there.
constexpr uint32_t folderMask = IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_ONLYDIR;

// The symbolic links met on the way from `native` to a file that is not one, in order; `end`, when given,
// receives the path they lead to.
QList<QByteArray> linksOf(const QByteArray& native, QByteArray* end = nullptr) {
    QList<QByteArray> links;
    QByteArray path = native;
    for (int i = 0; i < kMaxLinks; ++i) {
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            break;
        links.append(path);
        char target[PATH_MAX];
        const ssize_t n = ::readlink(path.constData(), target, sizeof target);
        if (n <= 0 || n >= ssize_t(sizeof target))
            break;
        QByteArray next(target, qsizetype(n));
        if (!next.startsWith('/'))
            next.prepend(path.left(path.lastIndexOf('/') + 1));
        path = next;
    }
    if (end)
        *end = path;
    return links;
}

} // namespace

struct FileWatcher::Source {
    int fd = -1;
    FileState state;
    // Owned by the watcher (as its child) so that it may be released while it is delivering.
    QSocketNotifier* notifier = nullptr;

    ~Source() {
        notifier->setEnabled(false);
        notifier->deleteLater();
        ::close(fd);
    }
};

// The folders in which the missing file may appear: the path's own, and those of the links on the way and
// of the file they lead to. Each folder watch names the entries that would bring the file back.
struct FileWatcher::Folders {
    int fd = -1;
    QSocketNotifier* notifier = nullptr;
    QHash<int, QList<QByteArray>> names;

    ~Folders() {
        notifier->setEnabled(false);
        notifier->deleteLater();
        ::close(fd);
    }
};

FileWatcher::FileWatcher(QString path, std::function<void()> onChange, QObject* parent)
    : FileWatcher(std::move(path), std::move(onChange), Delays{}, parent) {}

FileWatcher::FileWatcher(QString path, std::function<void()> onChange, Delays delays, QObject* parent)
    : QObject(parent), m_path(std::move(path)), m_onChange(std::move(onChange)), m_delays(delays) {
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &FileWatcher::attach);
    attach();
}

FileWatcher::~FileWatcher() {
    m_retry.stop();
    cancel();
}

FileWatcher::FileState FileWatcher::stateOf(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    FileState state;
    for (const QByteArray& link : linksOf(native)) {
        struct stat st {};
        if (::lstat(link.constData(), &st) == 0)
            state.links.append({st.st_dev, st.st_ino});
    }
    struct stat st {};
    if (!native.isEmpty() && ::stat(native.constData(), &st) == 0) {
        state.exists = true;
        state.file = {st.st_dev, st.st_ino};
        state.size = qint64(st.st_size);
        state.modifiedNs = qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    }
    return state;
}

void FileWatcher::cancel() {
    m_source.reset();
    m_folders.reset();
}

void FileWatcher::watchFolders() {
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return; // the periodic retry remains
    auto folders = std::make_unique<Folders>();
    folders->fd = fd;
    folders->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    folders->notifier->setEnabled(false);
    QByteArray end;
    QList<QByteArray> paths = linksOf(QFile::encodeName(m_path), &end);
    paths.append(end);
    for (const QByteArray& path : paths) {
        const qsizetype slash = path.lastIndexOf('/');
        const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
        const QByteArray name = path.mid(slash + 1);
        // A folder that is missing too is left to the periodic retry.
        const int wd = name.isEmpty() ? -1 : inotify_add_watch(fd, folder.constData(), folderMask);
        if (wd >= 0)
            folders->names[wd].append(name);
    }
    if (folders->names.isEmpty())
        return;
    Folders* raw = folders.get();
    connect(raw->notifier, &QSocketNotifier::activated, this, [this, raw] { readFolderEvents(raw); });
    raw->notifier->setEnabled(true);
    m_folders = std::move(folders);
}

void FileWatcher::readFolderEvents(Folders* folders) {
    if (folders != m_folders.get())
        return;
    bool appeared = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(folders->fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & IN_Q_OVERFLOW)
                appeared = true;
            else if (event->len > 0 && (event->mask & folderMask))
                appeared = appeared || folders->names.value(event->wd).contains(QByteArray(event->name));
            at += ssize_t(sizeof(inotify_event)) + event->len;
        }
    }
    if (appeared)
        attach();
}

void FileWatcher::schedule(std::chrono::milliseconds delay) {
    // Restarting drops the pending re-attach, so at most one is ever pending.
    m_retry.start(delay);
}

void FileWatcher::attach() {
    m_retry.stop();
    cancel();

    const QByteArray native = QFile::encodeName(m_path);
    // Watched before the file is tried, so that a file made in between is not missed. A failure here,
    // including running into the inotify limits, counts as a file that cannot be opened; then the folders
    // tell of the file's return, and the periodic retry covers what they cannot (a missing folder).
    watchFolders();
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        schedule(m_delays.retry);
        return;
    }
    bool watched = !native.isEmpty();
    for (const QByteArray& link : linksOf(native))
        watched = watched && inotify_add_watch(fd, link.constData(), linkMask) >= 0;
    if (!watched || inotify_add_watch(fd, native.constData(), watchMask) < 0) {
        ::close(fd);
        schedule(m_delays.retry);
        return;
    }
    m_folders.reset();

    auto source = std::make_unique<Source>();
    source->fd = fd;
    // Taken once the watches stand: anything later is an event.
    source->state = stateOf(m_path);
    source->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    Source* raw = source.get();
    connect(source->notifier, &QSocketNotifier::activated, this, [this, raw] { readEvents(raw); });
    m_source = std::move(source);

    // Nothing was watched since the last report: what was written or put in place meanwhile is told now.
    if (m_reported && m_source->state != *m_reported)
        report();
}

void FileWatcher::readEvents(Source* source) {
    if (source != m_source.get())
        return;

    bool changed = false;
    bool gone = false;
    bool attributes = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(source->fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // drained (EAGAIN); errors of the source itself are not reported
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & (IN_MODIFY | IN_Q_OVERFLOW))
                changed = true;
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT))
                gone = true;
            if (event->mask & IN_ATTRIB)
                attributes = true;
            at += ssize_t(sizeof(inotify_event)) + event->len;
        }
    }

    // A changed link count or mode: it is a delete only when the path no longer leads through the same
    // links to this file.
    if (attributes && !gone)
        gone = !source->state.exists || !stateOf(m_path).sameIdentity(source->state);
    if (!changed && !gone)
        return;

    // The old file no longer stands at the path: stop listening to it now, so its remaining events
    // cannot report the same delete twice, and follow the path again shortly.
    if (gone)
        cancel();
    QPointer<FileWatcher> alive(this);
    report();
    if (alive && gone)
        schedule(m_delays.reattach);
}

void FileWatcher::report() {
    m_reported = stateOf(m_path);
    // The callback may drop this watcher: call a copy, so the closure outlives it, and touch nothing after.
    if (const auto onChange = m_onChange)
        onChange();
}

} // namespace lumenvane
