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
        QVERIFY(events.isValid());
        QCOMPARE(events.watchedFolders(), 4);
        QVERIFY(write(path(file), "{}\n"));
        QTRY_COMPARE(calls, 1);
    }

    void followsFoldersMadeLater() {
        int calls = 0;
        FolderEvents events(path("root"), 20ms, [&] { ++calls; });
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
        for (int i = 0; i < 50; ++i)
            QVERIFY(write(path(QStringLiteral("root/a/f%1.jsonl").arg(i % 3)), "line\n"));
        QTRY_COMPARE(calls, 1);
        QCoreApplication::processEvents();
        QCOMPARE(calls, 1);
    }

    void doesNotFollowLinksOutOfTheTree() {
        QVERIFY(QDir().mkpath(path("elsewhere")));
        QVERIFY(QFile::link(path("elsewhere"), path("root/link")));
        int calls = 0;
        FolderEvents events(path("root"), 20ms, [&] { ++calls; });
        QCOMPARE(events.watchedFolders(), 4);
    }

    void watchesAFolderReachedThroughALink() {
        // The watched folder itself may be a link (a dotfiles setup, another disk); only links below it
        // are not followed.
        QVERIFY(QFile::link(path("root"), path("linked")));
        int calls = 0;
        FolderEvents events(path("linked"), 20ms, [&] { ++calls; });
        QVERIFY(events.isValid());
        QCOMPARE(events.watchedFolders(), 4);
        QVERIFY(write(path("root/a/b/x.jsonl"), "{}\n"));
        QTRY_COMPARE(calls, 1);
        QVERIFY(QDir().mkpath(path("root/new")));
        QTRY_COMPARE(events.watchedFolders(), 5);
    }

    void missingFolderIsNotValid_data() {
        QTest::addColumn<QString>("target");
        QTest::newRow("missing") << "gone";
        QTest::newRow("a file") << "file";
        QTest::newRow("empty path") << "";
    }
    void missingFolderIsNotValid() {
        QFETCH(QString, target);
        QVERIFY(write(path("file"), "x"));
        int calls = 0;
        FolderEvents events(target.isEmpty() ? QString() : path(target), 20ms, [&] { ++calls; });
        QVERIFY(!events.isValid());
        QCOMPARE(events.watchedFolders(), 0);
    }

    void destroyingInsideTheCallbackIsSafe() {
        FolderEvents* events = nullptr;
        events = new FolderEvents(path("root"), 20ms, [&] {
            delete events;
            events = nullptr;
        });
        QVERIFY(write(path("root/a/x"), "x"));
        QTRY_VERIFY(events == nullptr);
    }
};

QTEST_GUILESS_MAIN(TestFolderEvents)
#include "TestFolderEvents.moc"
