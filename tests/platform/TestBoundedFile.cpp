#include "platform/BoundedFile.h"

#include "common/Files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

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
        QCOMPARE(contents.bytes, contents.ok() ? bytes : QByteArray());
        QCOMPARE(contents.reason, reason);

        // The shorter forms give bytes only when there are some.
        const std::optional<QByteArray> expected =
            refusal == Refusal::none && !bytes.isEmpty() ? std::optional(bytes) : std::nullopt;
        QCOMPARE(BoundedFile::head(file(), 8), expected);
        if (refusal != Refusal::tooLarge)
            QCOMPARE(BoundedFile::tail(file(), 8), expected);
    }

    void unreadableFile() {
        if (geteuid() == 0)
            QSKIP("permissions do not stop root");
        QVERIFY(testfiles::write(file(), "{}"));
        QVERIFY(QFile::setPermissions(file(), QFileDevice::WriteOwner));
        const BoundedFile::Contents contents = BoundedFile::read(file(), 8);
        QCOMPARE(contents.refusal, Refusal::unreadable);
        QCOMPARE(contents.reason, QStringLiteral("Permission denied"));
    }

    // The end of a file longer than the cap: what a log reader wants.
    void tailOfALongerFile() {
        QVERIFY(testfiles::write(file(), "12345678901234"));
        QCOMPARE(BoundedFile::tail(file(), 8), std::optional<QByteArray>("78901234"));
        QCOMPARE(BoundedFile::head(file(), 8), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestBoundedFile)
#include "TestBoundedFile.moc"
