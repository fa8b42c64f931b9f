#include "platform/FolderEvents.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace lumenvane;
using namespace std::chrono_literals;

namespace {

bool write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::Append) && f.write(bytes) == bytes.size();
}

} // namespace

class TestFolderEvents : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path(const QString& relative) const { return m_dir->filePath(relative); }

    // The list of folders is built on a background task; the constructor never waits for it.
    static bool watching(const FolderEvents& events) {
        return QTest::qWaitFor([&] { return events.isWatching(); });
    }

private slots:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        QVERIFY(QDir().mkpath(path("root/a/b")));
        QVERIFY(QDir().mkpath(path("root/.hidden")));
    }

    void reportsChangesAtAnyDepth_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("top") << "root/x.jsonl";
        QTest::newRow("nested") << "root/a/b/x.jsonl";
        QTest::newRow("hidden folder") << "root/.hidden/x";
    }
    void reportsChangesAtAnyDepth() {
        QFETCH(QString, file);
        int calls = 0;
        FolderEvents events(path("root"), 20ms, [&] { ++calls; });
        QVERIFY(!events.isWatching());
        QVERIFY(watching(events));
        QCOMPARE(events.watchedFolders(), 4);
        QVERIFY(write(path(file), "{}\n"));
        QTRY_COMPARE(calls, 1);
    }

    void followsFoldersMadeLater() {
        int calls = 0;
        FolderEvents events(path("root"), 20ms, [&] { ++calls; });
        QVERIFY(watching(events));
        // Made in one go: the inner folders exist before the watch on the outer one can be added.
        QVERIFY(QDir().mkpath(path("root/new/deeper/deepest")));
        QTRY_COMPARE(calls, 1);
        QTRY_COMPARE(events.watchedFolders(), 7);
        QVERIFY(write(path("root/new/deeper/deepest/s.jsonl"), "{}\n"));
        QTRY_COMPARE(calls, 2);

        // A folder moved in from outside is watched too.
        QVERIFY(QDir().mkpath(path("outside/inner")));
        QVERIFY(QDir().rename(path("outside"), path("root/moved")));
        QTRY_COMPARE(calls, 3);
        QTRY_COMPARE(events.watchedFolders(), 9);
        QVERIFY(write(path("root/moved/inner/t.jsonl"), "{}\n"));
        QTRY_COMPARE(calls, 4);

        QVERIFY(QDir(path("root/new")).removeRecursively());
        QTRY_COMPARE(calls, 5);
        QTRY_COMPARE(events.watchedFolders(), 6);
    }

    void coalescesABurstIntoOneCall() {
        int calls = 0;
        FolderEvents events(path("root"), 50ms, [&] { ++calls; });
        QVERIFY(watching(events));
        for (int i = 0; i < 50; ++i)
            QVERIFY(write(path(QStringLiteral("root/a/f%1.jsonl").arg(i % 3)), "line\n"));
        QTRY_COMPARE(calls, 1);
        QCoreApplication::processEvents();
        QCOMPARE(calls, 1);
    }

    // What happens in the ignored folder is read and passed over; the rest of the tree is reported as before.
    void ignoredFolderIsNotReported() {
        QVERIFY(QDir().mkpath(path("root/own")));
        int calls = 0;
        FolderEvents events(path("root"), 20ms, [&] { ++calls; });
        events.ignoreBelow(path("root/own"));
        QVERIFY(watching(events));
        QVERIFY(QDir().mkpath(path("root/own/memory/deep")));
        QVERIFY(write(path("root/own/s.jsonl"), "{}\n"));
        QVERIFY(write(path("root/own/memory/deep/t.jsonl"), "{}\n"));
        QVERIFY(QDir(path("root/own")).removeRecursively());
        QVERIFY(QDir().mkpath(path("root/own")));
        // The queue is read whole at once: once anything of it has been read, all of it has.
        QTRY_VERIFY(events.eventsRead() > 0);
        const quint64 read = events.eventsRead();
        // Made again, it is no longer watched; its removal is still an event of the folder above.
        QVERIFY(QDir().rmdir(path("root/own")));
        QTRY_VERIFY(events.eventsRead() > read);
        QVERIFY(!events.changePending());
        QCOMPARE(calls, 0);

        // A neighbour whose name begins alike is no part of it.
        QVERIFY(write(path("root/owner.jsonl"), "{}\n"));
        QTRY_COMPARE(calls, 1);
    }

    // A missing folder made by our own program, for its own folder in it, has seen nothing of anyone else's; one
    // that appears holding anything more is a change.
    void appearingForTheIgnoredFolderOnly_data() {
        QTest::addColumn<QString>("ignored");
        QTest::addColumn<QStringList>("made"); // folders, or files (with a dot), made in the missing folder
        QTest::addColumn<bool>("reported");
        QTest::newRow("only the ignored folder") << "own" << QStringList({"own/memory"}) << false;
        QTest::newRow("empty") << "own" << QStringList() << false;
        QTest::newRow("ignored deeper, the way to it") << "a/own" << QStringList({"a/own/memory"}) << false;
        QTest::newRow("another folder beside") << "own" << QStringList({"own/memory", "-home-ada-app"}) << true;
        QTest::newRow("a file beside") << "own" << QStringList({"own", "s.jsonl"}) << true;
        QTest::newRow("beside, on the way to it") << "a/own" << QStringList({"a/own", "a/other"}) << true;
    }
    void appearingForTheIgnoredFolderOnly() {
        QFETCH(QString, ignored);
        QFETCH(QStringList, made);
        QFETCH(bool, reported);
        const QString late = path("late");
        const QString staging = path("staging");
        int calls = 0;
        FolderEvents events(late, 20ms, [&] { ++calls; });
        events.ignoreBelow(late + "/" + ignored);
        QCOMPARE(events.waitingAt(), m_dir->path());
        // Made whole elsewhere and moved in at once, as a program's own tree appears in one step at the worst.
        QVERIFY(QDir().mkpath(staging));
        for (const QString& item : made)
            QVERIFY(item.contains('.') ? write(staging + "/" + item, "{}\n") : QDir().mkpath(staging + "/" + item));
        QVERIFY(QDir().rename(staging, late));
        QVERIFY(watching(events));
        // A change in the ignored folder, read after the appearing has been handled.
        const quint64 read = events.eventsRead();
        QVERIFY(QDir().mkpath(late + "/" + ignored + "/x"));
        QTRY_VERIFY(events.eventsRead() > read);
        QTRY_COMPARE(calls, reported ? 1 : 0);
        QVERIFY(!events.changePending());
        QCOMPARE(calls, reported ? 1 : 0);

        QVERIFY(write(late + "/t.jsonl", "{}\n"));
        QTRY_COMPARE(calls, reported ? 2 : 1);
    }

    void doesNotFollowLinksOutOfTheTree() {
        QVERIFY(QDir().mkpath(path("elsewhere")));
        QVERIFY(QFile::link(path("elsewhere"), path("root/link")));
        int calls = 0;
        FolderEvents events(path("root"), 20ms, [&] { ++calls; });
        QVERIFY(watching(events));
        QCOMPARE(events.watchedFolders(), 4);
    }

    void watchesAFolderReachedThroughALink() {
        // The watched folder itself may be a link (a dotfiles setup, another disk); only links below it
        // are not followed.
        QVERIFY(QFile::link(path("root"), path("linked")));
        int calls = 0;
        FolderEvents events(path("linked"), 20ms, [&] { ++calls; });
        QVERIFY(watching(events));
        QCOMPARE(events.watchedFolders(), 4);
        QVERIFY(write(path("root/a/b/x.jsonl"), "{}\n"));
        QTRY_COMPARE(calls, 1);
        QVERIFY(QDir().mkpath(path("root/new")));
        QTRY_COMPARE(events.watchedFolders(), 5);
    }

    // A folder missing at the start is waited for at the nearest folder above it that exists; once it
    // appears (which counts as a change) it is watched like any other.
    void missingFolderIsWaitedFor_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("waitingAt");
        QTest::newRow("missing") << "late"
                                 << "";
        QTest::newRow("missing with its parents") << "p1/p2/late"
                                                  << "";
        QTest::newRow("parent exists") << "root/a/b/late"
                                       << "root/a/b";
        QTest::newRow("a file in its place") << "file"
                                             << "";
        QTest::newRow("a file above it") << "file/late"
                                         << "";
    }
    void missingFolderIsWaitedFor() {
        QFETCH(QString, target);
        QFETCH(QString, waitingAt);
        QVERIFY(write(path("file"), "x"));
        int calls = 0;
        FolderEvents events(path(target), 50ms, [&] { ++calls; });
        QCOMPARE(events.waitingAt(), QDir::cleanPath(path(waitingAt)));
        QCOMPARE(events.watchedFolders(), 0);

        // Unrelated names appearing beside it change nothing.
        const QString beside = waitingAt.isEmpty() ? QString() : waitingAt + '/';
        QVERIFY(QDir().mkpath(path(beside + "other/deeper")));
        QVERIFY(write(path(beside + "other.jsonl"), "{}\n"));

        QVERIFY(QFile::remove(path("file")));
        QVERIFY(QDir().mkpath(path(target + "/project")));
        QVERIFY(watching(events));
        QCOMPARE(events.watchedFolders(), 2);
        QVERIFY(events.waitingAt().isEmpty());
        QTRY_COMPARE(calls, 1);
        QVERIFY(write(path(target + "/project/s.jsonl"), "{}\n"));
        QTRY_COMPARE(calls, 2);
    }

    // A watched folder that goes away is waited for again and watched once more when it is back.
    void folderThatGoesIsWaitedForAgain_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("deleted") << "deleted";
        QTest::newRow("moved away") << "moved";
        QTest::newRow("its parent deleted") << "parent";
    }
    void folderThatGoesIsWaitedForAgain() {
        QFETCH(QString, how);
        QVERIFY(QDir().mkpath(path("home/.claude/projects/p")));
        const QString root = path("home/.claude/projects");
        int calls = 0;
        FolderEvents events(root, 50ms, [&] { ++calls; });
        QVERIFY(watching(events));
        QCOMPARE(events.watchedFolders(), 2);

        if (how == "deleted")
            QVERIFY(QDir(root).removeRecursively());
        else if (how == "moved")
            QVERIFY(QDir().rename(root, path("home/projects.old")));
        else
            QVERIFY(QDir(path("home/.claude")).removeRecursively());
        QTRY_VERIFY(!events.waitingAt().isEmpty());
        QCOMPARE(events.waitingAt(), how == "parent" ? path("home") : path("home/.claude"));
        QCOMPARE(events.watchedFolders(), 0);
        QTRY_COMPARE(calls, 1);

        QVERIFY(QDir().mkpath(path("home/.claude/projects/q")));
        QVERIFY(watching(events));
        QCOMPARE(events.watchedFolders(), 2);
        QTRY_COMPARE(calls, 2);
        QVERIFY(write(path("home/.claude/projects/q/s.jsonl"), "{}\n"));
        QTRY_COMPARE(calls, 3);

        // And again.
        QVERIFY(QDir(root).removeRecursively());
        QTRY_COMPARE(calls, 4);
        QVERIFY(QDir().mkpath(root));
        QVERIFY(watching(events));
        QTRY_COMPARE(calls, 5);
        QVERIFY(write(path("home/.claude/projects/t.jsonl"), "{}\n"));
        QTRY_COMPARE(calls, 6);
    }

    void emptyPathWatchesNothing() {
        int calls = 0;
        FolderEvents events(QString(), 20ms, [&] { ++calls; });
        QVERIFY(!events.isWatching());
        QVERIFY(events.waitingAt().isEmpty());
    }

    void destroyingInsideTheCallbackIsSafe() {
        FolderEvents* events = nullptr;
        events = new FolderEvents(path("root"), 20ms, [&] {
            delete events;
            events = nullptr;
        });
        QVERIFY(watching(*events));
        QVERIFY(write(path("root/a/x"), "x"));
        QTRY_VERIFY(events == nullptr);
    }
};

QTEST_GUILESS_MAIN(TestFolderEvents)
#include "TestFolderEvents.moc"
