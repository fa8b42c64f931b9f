#include "platform/FolderEvents.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>

namespace lumenvane {

namespace {

// IN_ONLYDIR: a path replaced by a file (or a link to one) between listing and watching is not watched.
constexpr uint32_t folderMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

} // namespace

FolderEvents::FolderEvents(QString path, std::chrono::milliseconds latency, std::function<void()> onEvents,
                           QObject* parent)
    : QObject(parent), m_path(std::move(path)), m_onEvents(std::move(onEvents)) {
    m_batch.setSingleShot(true);
    m_batch.setInterval(latency);
    connect(&m_batch, &QTimer::timeout, this, [this] {
        // The callback may destroy this object: call a copy and touch nothing after.
        if (const auto callback = m_onEvents)
            callback();
    });

    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0)
        return;
    // The folder asked for may itself be a link to a folder; nothing below it is followed.
    if (!addFolder(m_path, true)) {
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    addTree(m_path);
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &FolderEvents::readEvents);
}

FolderEvents::~FolderEvents() {
    m_batch.stop();
    if (m_notifier)
        m_notifier->setEnabled(false);
    if (m_fd >= 0)
        ::close(m_fd);
}

bool FolderEvents::addFolder(const QString& folder, bool followLink) {
    const QByteArray native = QFile::encodeName(folder);
    // IN_DONT_FOLLOW: a symbolic link below the root never leads the watch out of the tree.
    const int wd = inotify_add_watch(m_fd, native.constData(), folderMask | (followLink ? 0 : IN_DONT_FOLLOW));
    if (wd < 0)
        return false;
    m_folders.insert(wd, folder);
    return true;
}

void FolderEvents::addTree(const QString& folder) {
    // Symbolic links are not descended into, so a link cannot lead the watch outside the tree or round a loop.
    QDirIterator it(folder, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        addFolder(it.next()); // a folder that cannot be watched (gone, inotify limits) is skipped
}

void FolderEvents::readEvents() {
    bool any = false;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // drained
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += ssize_t(sizeof(inotify_event)) + event->len;
            if (event->mask & IN_IGNORED) {
                m_folders.remove(event->wd);
                continue;
            }
            any = true;
            if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO)) && event->len > 0) {
                const auto parent = m_folders.constFind(event->wd);
                if (parent == m_folders.cend())
                    continue;
                const QString child = *parent + QLatin1Char('/') + QFile::decodeName(event->name);
                // Folders made inside the new one before its watch existed are found by walking it.
                if (addFolder(child))
                    addTree(child);
            }
        }
    }
    if (any && !m_batch.isActive())
        m_batch.start();
}

} // namespace lumenvane
