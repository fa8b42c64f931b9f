#include "sources/FileWatcher.h"

#include <QDir>
#include <QMetaObject>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <memory>
#include <unistd.h>

using namespace lumenvane;
using namespace std::chrono_literals;

namespace {

bool write(const QString& path, const QByteArray& bytes, bool append = true) {
    QFile f(path);
    if (!f.open(append ? QIODevice::Append : (QIODevice::WriteOnly | QIODevice::Truncate)))
        return false;
    return f.write(bytes) == bytes.size();
}

// The inotify instances this process holds open.
int inotifyDescriptors() {
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& name : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        char target[256] = {};
        const QByteArray link = QFile::encodeName(fds.filePath(name));
        const ssize_t n = readlink(link.constData(), target, sizeof target - 1);
        if (n > 0 && QByteArray(target, int(n)) == "anon_inode:inotify")
            ++count;
    }
    return count;
}

enum class Replace { atomicSave, deleteAndCreate, deleteWhileOpen, moveAway };

// How another program writes the watched file, or the link that stands at its path.
enum class Way {
    inPlace,                  // written where it is
    renameOnce,               // a new file renamed over it
    renameTwiceQuickly,       // another one renamed over that before the watcher is back
    linkReplaced,             // the path is a link; a new link to another file is renamed over it
    linkReplacedTwiceQuickly, // and again before the watcher is back
    linkTargetReplaced,       // a new file renamed over the file the link leads to
    linkTargetWrittenInPlace, // the file the link leads to, written where it is
};

bool renameOver(const QString& from, const QString& to) {
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// Runs the pending re-attach (or retry) now, as its timer would.
bool driveReattach(FileWatcher& watcher) {
    if (!watcher.reattachTimer().isActive())
        return false;
    return QMetaObject::invokeMethod(&watcher.reattachTimer(), "timeout");
}

} // namespace

class TestFileWatcher : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString file() const { return m_dir->filePath(QStringLiteral("watched.json")); }

private slots:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    void reportsMergedWritesOnce() {
        QVERIFY(write(file(), "{}"));
        int calls = 0;
        FileWatcher watcher(file(), [&] { ++calls; });
        QVERIFY(watcher.isAttached());

        // The events of these writes are all queued before the watcher reads any of them.
        QVERIFY(write(file(), "a"));
        QVERIFY(write(file(), "b", false));
        QVERIFY(write(file(), "c"));
        QTRY_COMPARE(calls, 1);
        QCoreApplication::processEvents();
        QCOMPARE(calls, 1);
        QVERIFY(watcher.isAttached());
    }

    void ignoresAttributeChangesOfTheSameFile() {
        QVERIFY(write(file(), "{}"));
        int calls = 0;
        FileWatcher watcher(file(), [&] { ++calls; });
        QVERIFY(QFile::setPermissions(file(), QFile::ReadOwner | QFile::WriteOwner));
        QVERIFY(QFile::link(file(), m_dir->filePath(QStringLiteral("second-name"))));
        QCoreApplication::processEvents();
        QCOMPARE(calls, 0);
        QVERIFY(watcher.isAttached());

        QVERIFY(write(file(), "x"));
        QTRY_COMPARE(calls, 1);
    }

    void followsAReplacedFile_data() {
        QTest::addColumn<Replace>("how");
        QTest::newRow("atomic save by rename") << Replace::atomicSave;
        QTest::newRow("delete and re-create") << Replace::deleteAndCreate;
        QTest::newRow("delete while another program holds it open") << Replace::deleteWhileOpen;
        QTest::newRow("moved away, then re-created") << Replace::moveAway;
    }
    // A replacement makes the watcher re-attach; what was written at the path in between is told then.
    void followsAReplacedFile() {
        QFETCH(Replace, how);
        QVERIFY(write(file(), "{\"v\":1}"));
        const int baseline = inotifyDescriptors();
        int calls = 0;
        // Both delays far off: following the new file comes from the re-attach, which the test runs.
        FileWatcher watcher(
            file(), [&] { ++calls; }, FileWatcher::Delays{1h, 1h});
        QCOMPARE(inotifyDescriptors(), baseline + 1);

        QFile holder(file());
        switch (how) {
        case Replace::atomicSave: {
            const QString temp = m_dir->filePath(QStringLiteral("watched.json.tmp"));
            QVERIFY(write(temp, "{\"v\":2}"));
            QVERIFY(renameOver(temp, file()));
            break;
        }
        case Replace::deleteAndCreate:
            QVERIFY(QFile::remove(file()));
            break;
        case Replace::deleteWhileOpen:
            QVERIFY(holder.open(QIODevice::ReadOnly));
            QVERIFY(QFile::remove(file()));
            break;
        case Replace::moveAway:
            QVERIFY(QFile::rename(file(), m_dir->filePath(QStringLiteral("elsewhere.json"))));
            break;
        }
        QTRY_COMPARE(calls, 1);
        QVERIFY(!watcher.isAttached());
        if (how != Replace::atomicSave)
            QVERIFY(write(file(), "{\"v\":2}", false)); // before the re-attach

        QVERIFY(driveReattach(watcher));
        QVERIFY(watcher.isAttached());
        QCoreApplication::processEvents();
        // Re-attaching tells only of a file that is not the one last reported: the one written meanwhile.
        const int reported = how == Replace::atomicSave ? 1 : 2;
        QCOMPARE(calls, reported);
        QCOMPARE(inotifyDescriptors(), baseline + 1);

        QVERIFY(write(file(), "\n"));
        QTRY_COMPARE(calls, reported + 1);
    }

    // Every way a program may write the file, with real files: each change is told at once or, when it fell
    // between a replacement and the re-attach, by the re-attach itself; later writes reach the watcher too.
    void everyWayOfWriting_data() {
        QTest::addColumn<Way>("way");
        QTest::addColumn<int>("calls");       // once the change is told, re-attach included
        QTest::addColumn<bool>("reattaches"); // the change left a re-attach pending
        QTest::newRow("in place") << Way::inPlace << 1 << false;
        QTest::newRow("renamed over") << Way::renameOnce << 1 << true;
        QTest::newRow("renamed over twice in quick succession") << Way::renameTwiceQuickly << 2 << true;
        QTest::newRow("link replaced") << Way::linkReplaced << 1 << true;
        QTest::newRow("link replaced twice in quick succession") << Way::linkReplacedTwiceQuickly << 2 << true;
        QTest::newRow("link target renamed over") << Way::linkTargetReplaced << 1 << true;
        QTest::newRow("link target written in place") << Way::linkTargetWrittenInPlace << 1 << false;
    }
    void everyWayOfWriting() {
        QFETCH(Way, way);
        QFETCH(int, calls);
        QFETCH(bool, reattaches);
        const bool linked = way == Way::linkReplaced || way == Way::linkReplacedTwiceQuickly ||
                            way == Way::linkTargetReplaced || way == Way::linkTargetWrittenInPlace;
        const auto target = [&](int n) { return m_dir->filePath(QStringLiteral("dotfiles/claude-%1.json").arg(n)); };
        QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("dotfiles"))));
        for (int n = 1; n <= 3; ++n)
            QVERIFY(write(target(n), "{\"v\":" + QByteArray::number(n) + "}", false));
        // A link relative to its folder, as dotfile managers often make them.
        const auto link = [&](int n, const QString& at) {
            return QFile::link(QStringLiteral("dotfiles/claude-%1.json").arg(n), at);
        };
        if (linked)
            QVERIFY(link(1, file()));
        else
            QVERIFY(write(file(), "{\"v\":0}", false));
        // The file that stands at the path in the end, once the change is made.
        QString current = linked ? target(1) : file();

        int seen = 0;
        FileWatcher watcher(
            file(), [&] { ++seen; }, FileWatcher::Delays{1h, 1h});
        QVERIFY(watcher.isAttached());
        const QString temp = m_dir->filePath(QStringLiteral("watched.json.tmp"));
        switch (way) {
        case Way::inPlace:
        case Way::linkTargetWrittenInPlace:
            QVERIFY(write(current, "\n"));
            break;
        case Way::renameOnce:
        case Way::renameTwiceQuickly:
            QVERIFY(write(temp, "{\"v\":1}", false));
            QVERIFY(renameOver(temp, file()));
            if (way == Way::renameTwiceQuickly) {
                QTRY_COMPARE(seen, 1);
                QVERIFY(write(temp, "{\"v\":22}", false));
                QVERIFY(renameOver(temp, file()));
            }
            break;
        case Way::linkReplaced:
        case Way::linkReplacedTwiceQuickly:
            QVERIFY(link(2, temp));
            QVERIFY(renameOver(temp, file()));
            current = target(2);
            if (way == Way::linkReplacedTwiceQuickly) {
                QTRY_COMPARE(seen, 1);
                QVERIFY(link(3, temp));
                QVERIFY(renameOver(temp, file()));
                current = target(3);
            }
            break;
        case Way::linkTargetReplaced:
            QVERIFY(write(temp, "{\"v\":11}", false));
            QVERIFY(renameOver(temp, target(1)));
            break;
        }
        QTRY_VERIFY(seen >= 1);
        QCoreApplication::processEvents();
        QCOMPARE(watcher.reattachTimer().isActive(), reattaches);
        if (reattaches) {
            QVERIFY(driveReattach(watcher));
            QVERIFY(watcher.isAttached());
        }
        QCOMPARE(seen, calls);

        // The watcher is on the file that stands at the path now, and on nothing else.
        QCoreApplication::processEvents();
        for (int n = 1; n <= 3; ++n)
            if (!linked || target(n) != current)
                QVERIFY(write(target(n), "\n"));
        QCoreApplication::processEvents();
        QCOMPARE(seen, calls);
        QVERIFY(write(current, "\n"));
        QTRY_COMPARE(seen, calls + 1);
    }

    void waitsForAFileThatAppearsLater() {
        int calls = 0;
        FileWatcher watcher(
            file(), [&] { ++calls; }, FileWatcher::Delays{10ms, 50ms});
        QVERIFY(!watcher.isAttached());

        QVERIFY(write(file(), "{}"));
        QTRY_VERIFY(watcher.isAttached());
        QCoreApplication::processEvents();
        QCOMPARE(calls, 0);

        QVERIFY(write(file(), "x"));
        QTRY_COMPARE(calls, 1);
    }

    // A file away for longer than the re-attach delay is watched again as soon as it is back, whichever way
    // it comes back: its folder tells of it, no retry is needed (the retry here is an hour off).
    void seesAFileBackLaterWithoutTheRetry_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("deleted, written again") << "write";
        QTest::newRow("deleted, a new file renamed into place") << "rename";
        QTest::newRow("moved away, moved back") << "move back";
        QTest::newRow("the file a link leads to, deleted and written again") << "link target";
        QTest::newRow("the link deleted, made again") << "link";
    }
    void seesAFileBackLaterWithoutTheRetry() {
        QFETCH(QString, how);
        const QString target = m_dir->filePath(QStringLiteral("dotfiles/claude.json"));
        const bool linked = how.startsWith(QStringLiteral("link"));
        if (linked) {
            QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("dotfiles"))));
            QVERIFY(write(target, "{}", false));
            QVERIFY(QFile::link(QStringLiteral("dotfiles/claude.json"), file()));
        } else {
            QVERIFY(write(file(), "{}", false));
        }
        const int baseline = inotifyDescriptors();
        int calls = 0;
        FileWatcher watcher(
            file(), [&] { ++calls; }, FileWatcher::Delays{1h, 1h});
        QVERIFY(watcher.isAttached());

        const QString away = m_dir->filePath(QStringLiteral("away.json"));
        const QString gone = how == "link target" ? target : file();
        if (how == "move back")
            QVERIFY(renameOver(gone, away));
        else
            QVERIFY(QFile::remove(gone));
        QTRY_COMPARE(calls, 1);
        // The re-attach, due half a second later, finds nothing: the watcher waits.
        QVERIFY(driveReattach(watcher));
        QVERIFY(!watcher.isAttached());
        QVERIFY(watcher.reattachTimer().isActive());

        // Another file in the same folder is no reason to look.
        QVERIFY(write(m_dir->filePath(QStringLiteral("other.json")), "{}", false));
        if (how == "write" || how == "link target") {
            QVERIFY(write(gone, "{\"v\":2}", false));
        } else if (how == "rename") {
            QVERIFY(write(away, "{\"v\":2}", false));
            QVERIFY(renameOver(away, file()));
        } else if (how == "move back") {
            QVERIFY(renameOver(away, file()));
        } else {
            QVERIFY(QFile::link(QStringLiteral("dotfiles/claude.json"), file()));
        }
        QTRY_VERIFY(watcher.isAttached());
        QVERIFY(!watcher.reattachTimer().isActive());
        // What stands at the path now is told once, by the re-attach; later writes as ever.
        QCOMPARE(calls, 2);
        QCOMPARE(inotifyDescriptors(), baseline + 1);
        QVERIFY(write(linked ? target : file(), "\n"));
        QTRY_COMPARE(calls, 3);
    }

    void keepsRetryingAfterADeletedFileStaysAway() {
        QVERIFY(write(file(), "{}"));
        int calls = 0;
        FileWatcher watcher(
            file(), [&] { ++calls; }, FileWatcher::Delays{1h, 2h});
        QVERIFY(QFile::remove(file()));
        QTRY_COMPARE(calls, 1);
        // The re-attach finds nothing and falls back to retrying.
        QVERIFY(driveReattach(watcher));
        QVERIFY(!watcher.isAttached());
        QCOMPARE(watcher.reattachTimer().interval(), int(std::chrono::milliseconds(2h).count()));
        QVERIFY(driveReattach(watcher));
        QVERIFY(!watcher.isAttached());

        // Back at last: the retry that finds it tells of it, as it is not the file last reported (none).
        QVERIFY(write(file(), "{}"));
        QVERIFY(driveReattach(watcher));
        QVERIFY(watcher.isAttached());
        QCOMPARE(calls, 2);
        QVERIFY(write(file(), "x"));
        QTRY_COMPARE(calls, 3);
    }

    void retriesAFileThatCannotBeWatched() {
        if (geteuid() == 0)
            QSKIP("permissions do not stop root");
        const QString locked = m_dir->filePath(QStringLiteral("locked"));
        QVERIFY(QDir().mkpath(locked));
        const QString path = locked + QStringLiteral("/watched.json");
        QVERIFY(write(path, "{}"));
        QVERIFY(QFile::setPermissions(locked, QFileDevice::Permissions()));
        int calls = 0;
        FileWatcher watcher(
            path, [&] { ++calls; }, FileWatcher::Delays{10ms, 50ms});
        QVERIFY(!watcher.isAttached());

        QVERIFY(QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QTRY_VERIFY(watcher.isAttached());
        QVERIFY(write(path, "x"));
        QTRY_COMPARE(calls, 1);
    }

    void droppingTheWatcherClosesItsDescriptorOnce() {
        QVERIFY(write(file(), "{}"));
        const int baseline = inotifyDescriptors();
        int calls = 0;
        auto watcher = std::make_unique<FileWatcher>(
            file(), [&] { ++calls; }, FileWatcher::Delays{20ms, 20ms});
        QCOMPARE(inotifyDescriptors(), baseline + 1);

        // Leave a re-attach pending, then drop the watcher.
        QVERIFY(QFile::remove(file()));
        QTRY_COMPARE(calls, 1);
        watcher.reset();
        QCOMPARE(inotifyDescriptors(), baseline);

        // A descriptor opened now likely takes a number the watcher used; nothing may close it later.
        const int other = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        QVERIFY(other >= 0);
        QVERIFY(write(file(), "{}"));
        QTest::qWait(100); // several times every delay of the dropped watcher
        QVERIFY(write(file(), "x"));
        QCoreApplication::processEvents();
        QCOMPARE(fcntl(other, F_GETFD), FD_CLOEXEC);
        QCOMPARE(calls, 1);
        QCOMPARE(inotifyDescriptors(), baseline);
        ::close(other);
    }

    void callbackMayDropTheWatcher() {
        QVERIFY(write(file(), "{}"));
        const int baseline = inotifyDescriptors();
        int calls = 0;
        FileWatcher* watcher = nullptr;
        watcher = new FileWatcher(
            file(),
            [&] {
                ++calls;
                delete watcher;
                watcher = nullptr;
            },
            FileWatcher::Delays{10ms, 10ms});
        QVERIFY(QFile::remove(file()));
        QTRY_COMPARE(calls, 1);
        QCOMPARE(inotifyDescriptors(), baseline);
        QVERIFY(write(file(), "{}"));
        QTest::qWait(50);
        QCOMPARE(calls, 1);
    }
};

QTEST_GUILESS_MAIN(TestFileWatcher)
#include "TestFileWatcher.moc"
