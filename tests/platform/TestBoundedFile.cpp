/*
 * Checks reading one path under a byte cap: whole reads, the head and tail forms, reads into
 * private memory, and streams. A test puts something at the shared path, reads it, and compares
 * the bytes, the refusal and its reason. One data table drives both the whole read and the stream,
 * so the two must refuse the same things in the same words. The remaining tests cover what the
 * table cannot: a file changed during a stream, moved ownership, missing permission and a tail cut
 * from a longer file.
 */
#include "platform/BoundedFile.h"

#include "common/Files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace lumenvane;
using Refusal = BoundedFile::Refusal;

class TestBoundedFile : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    QString file() const { return m_dir.filePath(QStringLiteral("file")); }

private slots:
    // Qt Test runs this before each data row too. Two removals are needed: the first unlinks a
    // file, link or FIFO but cannot remove a folder, which the second does.
    void init() {
        QFile::remove(file());
        QDir(file()).removeRecursively();
    }

    // What stands at the path, read with a cap of 8 bytes. Nothing that is not a regular file is read, and
    // none of it waits: a FIFO nobody writes to, a device without end.
    void read_data() {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<Refusal>("refusal");
        QTest::addColumn<QString>("reason");
        QTest::newRow("file") << "file" << QByteArray("{\"a\":1}") << Refusal::none << "";
        QTest::newRow("empty file") << "file" << QByteArray() << Refusal::none << "";
        // Eight bytes fill the cap and pass; the nine of the next row are refused whole, not cut
        // to eight.
        QTest::newRow("at the cap") << "file" << QByteArray("12345678") << Refusal::none << "";
        QTest::newRow("one byte over") << "file" << QByteArray("123456789") << Refusal::tooLarge << "file too large";
        QTest::newRow("missing") << "missing" << QByteArray() << Refusal::missing << "No such file or directory";
        QTest::newRow("link to nothing") << "dangling" << QByteArray() << Refusal::missing
                                         << "No such file or directory";
        QTest::newRow("folder") << "folder" << QByteArray() << Refusal::notRegular << "a folder, not a regular file";
        QTest::newRow("FIFO") << "fifo" << QByteArray() << Refusal::notRegular << "a FIFO, not a regular file";
        QTest::newRow("endless device") << "/dev/zero" << QByteArray() << Refusal::notRegular
                                        << "a device, not a regular file";
        QTest::newRow("empty device") << "/dev/null" << QByteArray() << Refusal::notRegular
                                      << "a device, not a regular file";
    }
    void read() {
        QFETCH(QString, what);
        QFETCH(QByteArray, bytes);
        QFETCH(Refusal, refusal);
        QFETCH(QString, reason);
        // The "missing" row matches no branch, so the path stays empty. Devices are reached
        // through a link, because making a device node needs privileges.
        if (what == "file")
            QVERIFY(testfiles::write(file(), bytes));
        else if (what == "dangling")
            QVERIFY(QFile::link(m_dir.filePath("gone"), file()));
        else if (what == "folder")
            QVERIFY(QDir().mkpath(file()));
        else if (what == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(file()).constData(), 0600), 0);
        else if (what.startsWith('/'))
            QVERIFY(QFile::link(what, file()));

        const BoundedFile::Contents contents = BoundedFile::read(file(), 8);
        QCOMPARE(contents.refusal, refusal);
        QCOMPARE(contents.ok(), refusal == Refusal::none);
        // A refusal carries no bytes, not even the part of a too large file that would fit the
        // cap.
        QCOMPARE(contents.bytes, contents.ok() ? bytes : QByteArray());
        QCOMPARE(contents.reason, reason);

        // The shorter forms give bytes only when there are some.
        const std::optional<QByteArray> expected =
            refusal == Refusal::none && !bytes.isEmpty() ? std::optional(bytes) : std::nullopt;
        // An empty file passes the full read above with ok(), yet gives nullopt here.
        QCOMPARE(BoundedFile::head(file(), 8), expected);
        // The nine-byte row is left out because tail() does not refuse a longer file; it returns
        // the end of it.
        if (refusal != Refusal::tooLarge)
            QCOMPARE(BoundedFile::tail(file(), 8), expected);

        // In memory of their own: the same bytes, then the padding, all zeros.
        const std::optional<BoundedFile::OwnBytes> own = BoundedFile::headInOwnMemory(file(), 8, 64);
        QCOMPARE(bool(own), bool(expected));
        if (own) {
            const QByteArray view = own->view();
            QCOMPARE(view, *expected);
            // Reading 64 bytes past the end of the view is allowed only because 64 bytes of
            // padding were asked for.
            QCOMPARE(QByteArray(view.constData() + view.size(), 64), QByteArray(64, '\0'));
        }
    }

    // Streamed in pieces: the same refusals, and every byte once.
    void stream_data() { read_data(); }
    void stream() {
        QFETCH(QString, what);
        QFETCH(QByteArray, bytes);
        QFETCH(Refusal, refusal);
        QFETCH(QString, reason);
        if (what == "file")
            QVERIFY(testfiles::write(file(), bytes));
        else if (what == "dangling")
            QVERIFY(QFile::link(m_dir.filePath("gone"), file()));
        else if (what == "folder")
            QVERIFY(QDir().mkpath(file()));
        else if (what == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(file()).constData(), 0600), 0);
        else if (what.startsWith('/'))
            QVERIFY(QFile::link(what, file()));

        BoundedFile::Stream stream(file(), 8);
        QCOMPARE(stream.status().refusal, refusal);
        QCOMPARE(stream.status().reason, reason);
        QByteArray read;
        // Three bytes are fewer than the filled files hold, so "12345678" needs at least three
        // calls and the joins between pieces are tested.
        char piece[3];
        qint64 n = 0;
        while ((n = stream.read(piece, sizeof piece)) > 0)
            read.append(piece, n);
        // The loop leaves its last result in n: 0 at the end of a good stream, -1 from a refused
        // one.
        QCOMPARE(n, stream.status().ok() ? 0 : -1);
        QCOMPARE(read, stream.status().ok() ? bytes : QByteArray());
        QCOMPARE(stream.wholeAndUnchanged(), stream.status().ok());
    }

    // A file written while it is streamed is no one version of it: the reader is told to read it again.
    void streamChangedWhileRead_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("grown") << "grown";
        QTest::newRow("cut") << "cut";
        QTest::newRow("rewritten in place") << "rewritten";
        QTest::newRow("unchanged") << "";
    }
    void streamChangedWhileRead() {
        QFETCH(QString, change);
        // With pieces of 4096 bytes, 5904 are still unread when the change is made, so it falls in
        // the middle of the stream.
        const QByteArray bytes(10'000, 'a');
        QVERIFY(testfiles::write(file(), bytes));
        // Its times one second back, so that a change within the clock's tick still shows.
        const timespec past[2] = {{::time(nullptr) - 1, 0}, {::time(nullptr) - 1, 0}};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(file()).constData(), past, 0), 0);
        BoundedFile::Stream stream(file(), 1'000'000);
        QVERIFY(stream.status().ok());
        char piece[4096];
        QCOMPARE(stream.read(piece, sizeof piece), 4096);
        QFile f(file());
        if (change == "grown") {
            // The three added bytes lie past the size the stream started with and must not be
            // delivered; the bound on total below checks that.
            QVERIFY(f.open(QIODevice::Append) && f.write("bbb") == 3);
        } else if (change == "cut") {
            QVERIFY(f.resize(5000));
        } else if (change == "rewritten") {
            // ReadWrite does not truncate, and the new content is as long as the old, so the size
            // cannot give this change away.
            QVERIFY(f.open(QIODevice::ReadWrite) && f.write(QByteArray(10'000, 'c')) == 10'000);
        }
        // Closing flushes what QFile still buffers, so the change is in the file before the rest
        // is streamed.
        f.close();
        qint64 total = 4096;
        for (qint64 n = 0; (n = stream.read(piece, sizeof piece)) > 0;)
            total += n;
        QVERIFY(total <= bytes.size());
        QCOMPARE(stream.wholeAndUnchanged(), change.isEmpty());
    }

    // A large file in memory of its own; moved, the bytes stay where they were and go with their last owner.
    void largeFileInOwnMemory() {
        // The size is no round number of blocks, and the 26-letter pattern does not line up with
        // powers of two, so a block put in the wrong place would show.
        QByteArray bytes(5 * 1024 * 1024 + 3, Qt::Uninitialized);
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = char('a' + i % 26);
        QVERIFY(testfiles::write(file(), bytes));
        std::optional<BoundedFile::OwnBytes> own = BoundedFile::headInOwnMemory(file(), 16 * 1024 * 1024, 64);
        QVERIFY(own);
        const char* data = own->view().constData();
        BoundedFile::OwnBytes moved = std::move(*own);
        // Destroys the moved-from object first; if it still owned the memory, the checks below
        // would read freed bytes.
        own.reset();
        QCOMPARE(moved.view().constData(), data);
        QCOMPARE(moved.view(), bytes);
        // A cap one byte below the size gives nothing at all, not a shortened copy.
        QCOMPARE(BoundedFile::headInOwnMemory(file(), bytes.size() - 1, 64).has_value(), false);
    }

    void unreadableFile() {
        if (geteuid() == 0)
            QSKIP("permissions do not stop root");
        QVERIFY(testfiles::write(file(), "{}"));
        // Leaves write permission only, so the file exists and is regular but cannot be opened for
        // reading.
        QVERIFY(QFile::setPermissions(file(), QFileDevice::WriteOwner));
        const BoundedFile::Contents contents = BoundedFile::read(file(), 8);
        QCOMPARE(contents.refusal, Refusal::unreadable);
        QCOMPARE(contents.reason, QStringLiteral("Permission denied"));
    }

    // The end of a file longer than the cap: what a log reader wants.
    void tailOfALongerFile() {
        QVERIFY(testfiles::write(file(), "12345678901234"));
        // Of 14 bytes the last 8 are kept, so the first six, "123456", are dropped.
        QCOMPARE(BoundedFile::tail(file(), 8), std::optional<QByteArray>("78901234"));
        QCOMPARE(BoundedFile::head(file(), 8), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestBoundedFile)
#include "TestBoundedFile.moc"
