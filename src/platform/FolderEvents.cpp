#include "platform/FolderEvents.h"

#include "platform/Background.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <cerrno>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumenvane {

namespace {

// IN_ONLYDIR: a path replaced by a file (or a link to one) between listing and watching is not watched.
constexpr uint32_t folderMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// While the folder is missing: what appears in the nearest existing folder above it, and that folder going.
constexpr uint32_t ancestorMask = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t goneMask = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED;

bool isFolder(const QString& path) {
    return QFileInfo(path).isDir();
}

QString parentOf(const QString& path) {
    return QFileInfo(path).path();
}

} // namespace

FolderEvents::FolderEvents(QString path, std::chrono::milliseconds latency, std::function<void()> onEvents,
                           QObject* parent)
    : QObject(parent), m_onEvents(std::move(onEvents)) {
    if (!path.isEmpty())
        m_path = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    m_batch.setSingleShot(true);
    m_batch.setInterval(latency);
    connect(&m_batch, &QTimer::timeout, this, [this] {
        // The callback may destroy this object: call a copy and touch nothing after.
        if (const auto callback = m_onEvents)
            callback();
    });
    m_retry.setSingleShot(true);
    m_retry.setInterval(retryInterval);
    connect(&m_retry, &QTimer::timeout, this, [this] {
        m_reportWhenWatching = true;
        restart();
    });
    restart();
}

FolderEvents::~FolderEvents() {
    m_batch.stop();
    closeInstance();
}

void FolderEvents::closeInstance() {
    ++m_generation;
    if (m_notifier) {
        m_notifier->setEnabled(false);
        // Possibly the sender of the activation being handled right now.
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    // Closing drops every watch of the instance at once; a list still being built keeps its own descriptor.
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_folders.clear();
    m_rootWd = -1;
    m_building = false;
    m_ancestorWd = -1;
    m_ancestor.clear();
    m_awaited.clear();
}

void FolderEvents::restart() {
    closeInstance();
    m_retry.stop();
    if (m_path.isEmpty())
        return;
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0) {
        m_retry.start();
        return;
    }
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &FolderEvents::readEvents);

    // Each round goes at least one folder deeper, so this ends within the depth of the path.
    for (;;) {
        if (isFolder(m_path)) {
            buildTree();
            return;
        }
        QString below = m_path;
        QString above = parentOf(below);
        while (!isFolder(above)) {
            const QString next = parentOf(above);
            if (next == above) { // not even the file system's root: nothing to wait on
                m_retry.start();
                return;
            }
            below = above;
            above = next;
        }
        const int wd = inotify_add_watch(m_fd, QFile::encodeName(above).constData(), ancestorMask);
        if (wd < 0) {
            m_retry.start();
            return;
        }
        m_ancestorWd = wd;
        m_ancestor = above;
        m_awaited = QFileInfo(below).fileName();
        // Made between the look and the watch: nothing will report it, so go on down now.
        if (!isFolder(below))
            return;
        inotify_rm_watch(m_fd, wd);
        m_ancestorWd = -1;
    }
}

void FolderEvents::buildTree() {
    // A descriptor of its own for the task: the instance outlives a restart until the task is done with it.
    const int fd = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        closeInstance();
        m_retry.start();
        return;
    }
    m_building = true;
    // Events of the meantime wait in the kernel's queue until the list is here to place them.
    m_notifier->setEnabled(false);
    const quint64 generation = m_generation;
    runInBackground(
        this,
        [fd, root = m_path, ignored = m_ignored] {
            Tree tree = watchTree(fd, root, ignored);
            ::close(fd);
            return tree;
        },
        [this, generation](const Tree& tree) { treeBuilt(generation, tree); });
}

void FolderEvents::treeBuilt(quint64 generation, const Tree& tree) {
    if (generation != m_generation)
        return; // built for an instance closed since
    m_building = false;
    if (tree.rootWd < 0) {
        // Gone meanwhile: wait for it again. Still there but not watchable (inotify limits): later.
        if (isFolder(m_path)) {
            closeInstance();
            m_retry.start();
        } else {
            restart();
        }
        return;
    }
    m_folders = tree.folders;
    m_rootWd = tree.rootWd;
    m_notifier->setEnabled(true);
    if (m_reportWhenWatching) {
        m_reportWhenWatching = false;
        // Made by our own program (for its own folder in it): nothing of anyone else's has happened.
        if (tree.foreign)
            noteChange();
    }
    readEvents();
}

FolderEvents::Tree FolderEvents::watchTree(int fd, const QString& root, const QString& ignored) {
    Tree tree;
    // The folder asked for may itself be a link to a folder; nothing below it is followed.
    const int wd = inotify_add_watch(fd, QFile::encodeName(root).constData(), folderMask);
    if (wd < 0)
        return tree;
    tree.rootWd = wd;
    tree.folders.insert(wd, root);
    watchBelow(fd, root, tree.folders);
    // Looked at after the watches are in place: whatever is made later is an event of its own.
    tree.foreign = ignored.isEmpty() || holdsMoreThan(root, ignored);
    return tree;
}

bool FolderEvents::holdsMoreThan(const QString& folder, const QString& ignored) {
    const QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QString child = folder + QLatin1Char('/') + name;
        if (child == ignored)
            continue;
        // A folder on the way to the ignored one counts only for what else it holds.
        if (ignored.startsWith(child + QLatin1Char('/')) && QFileInfo(child).isDir() && !QFileInfo(child).isSymLink()) {
            if (holdsMoreThan(child, ignored))
                return true;
            continue;
        }
        return true;
    }
    return false;
}

void FolderEvents::watchBelow(int fd, const QString& folder, Folders& folders) {
    std::vector<QByteArray> pending{QFile::encodeName(folder)};
    while (!pending.empty()) {
        const QByteArray current = std::move(pending.back());
        pending.pop_back();
        DIR* dir = ::opendir(current.constData());
        if (!dir)
            continue; // gone meanwhile, or not readable
        const int dirFd = ::dirfd(dir);
        while (const dirent* entry = ::readdir(dir)) {
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            bool folderEntry = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat st {};
                folderEntry = ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
            }
            // Symbolic links (DT_LNK) are not descended into: a link cannot lead the watch out of the tree or
            // round a loop.
            if (!folderEntry)
                continue;
            QByteArray child = current;
            child += '/';
            child += name;
            // IN_DONT_FOLLOW: a folder replaced by a link after the listing is not followed either.
            const int wd = inotify_add_watch(fd, child.constData(), folderMask | IN_DONT_FOLLOW);
            if (wd < 0)
                continue; // gone meanwhile, or inotify limits: skipped
            folders.insert(wd, QFile::decodeName(child));
            pending.push_back(std::move(child));
        }
        ::closedir(dir);
    }
}

bool FolderEvents::addFolder(const QString& folder) {
    const int wd = inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), folderMask | IN_DONT_FOLLOW);
    if (wd < 0)
        return false;
    m_folders.insert(wd, folder);
    return true;
}

void FolderEvents::noteChange() {
    if (!m_batch.isActive())
        m_batch.start();
}

void FolderEvents::ignoreBelow(const QString& path) {
    m_ignored = path.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

bool FolderEvents::isIgnored(const QString& path) const {
    return !m_ignored.isEmpty() &&
           (path == m_ignored || (path.startsWith(m_ignored) && path.at(m_ignored.size()) == QLatin1Char('/')));
}

void FolderEvents::readEvents() {
    if (m_fd < 0 || m_building)
        return;
    bool any = false;
    bool again = false; // the folder appeared, or went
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
            ++m_eventsRead;
            const QString name = event->len > 0 ? QFile::decodeName(event->name) : QString();

            if (event->mask & IN_Q_OVERFLOW) {
                // Folders made while the queue overflowed went unseen: list the tree again.
                any = true;
                if (isWatching())
                    again = true;
                continue;
            }
            if (m_ancestorWd >= 0 && event->wd == m_ancestorWd) {
                if ((event->mask & goneMask) || ((event->mask & (IN_CREATE | IN_MOVED_TO)) && name == m_awaited))
                    again = true;
                continue;
            }
            const auto folder = m_folders.constFind(event->wd);
            if (folder == m_folders.cend())
                continue; // a watch dropped already
            if (event->wd == m_rootWd && (event->mask & goneMask)) {
                any = true;
                again = true;
                continue;
            }
            if (event->mask & IN_IGNORED) {
                m_folders.remove(event->wd);
                continue;
            }
            const QString child = name.isEmpty() ? *folder : *folder + QLatin1Char('/') + name;
            if (isIgnored(child))
                continue;
            any = true;
            if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO)) && !name.isEmpty()) {
                // Folders made inside the new one before its watch existed are found by walking it.
                if (addFolder(child))
                    watchBelow(m_fd, child, m_folders);
            }
        }
        if (again)
            break;
    }
    if (again) {
        m_reportWhenWatching = true;
        restart();
    }
    if (any)
        noteChange();
}

} // namespace lumenvane
