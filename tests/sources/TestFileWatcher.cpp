#include "sources/FileWatcher.h"

#include <QDir>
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
    void followsAReplacedFile() {
        QFETCH(Replace, how);
        QVERIFY(write(file(), "{\"v\":1}"));
        const int baseline = inotifyDescriptors();
        int calls = 0;
        // The retry is far off: following the new file must come from the re-attach after the event.
        FileWatcher watcher(
            file(), [&] { ++calls; }, FileWatcher::Delays{200ms, 1h});
        QCOMPARE(inotifyDescriptors(), baseline + 1);

        QFile holder(file());
        switch (how) {
        case Replace::atomicSave: {
            const QString temp = m_dir->filePath(QStringLiteral("watched.json.tmp"));
            QVERIFY(write(temp, "{\"v\":2}"));
            QCOMPARE(::rename(QFile::encodeName(temp).constData(), QFile::encodeName(file()).constData()), 0);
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
        if (how != Replace::atomicSave)
            QVERIFY(write(file(), "{\"v\":2}", false)); // within the re-attach delay

        QTRY_VERIFY(watcher.isAttached());
        QCoreApplication::processEvents();
        QCOMPARE(calls, 1); // attaching reports nothing by itself
        QCOMPARE(inotifyDescriptors(), baseline + 1);

        QVERIFY(write(file(), "\n"));
        QTRY_COMPARE(calls, 2);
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

    void keepsRetryingAfterADeletedFileStaysAway() {
        QVERIFY(write(file(), "{}"));
        int calls = 0;
        FileWatcher watcher(
            file(), [&] { ++calls; }, FileWatcher::Delays{10ms, 50ms});
        QVERIFY(QFile::remove(file()));
        QTRY_COMPARE(calls, 1);
        // Long enough for the re-attach to find nothing and fall back to retrying.
        QTest::qWait(120);
        QVERIFY(!watcher.isAttached());

        QVERIFY(write(file(), "{}"));
        QTRY_VERIFY(watcher.isAttached());
        QCOMPARE(calls, 1);
        QVERIFY(write(file(), "x"));
        QTRY_COMPARE(calls, 2);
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
