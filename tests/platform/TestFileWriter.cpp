#include "platform/FileWriter.h"

#include "common/Files.h"
#include "common/Tmpfs.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <sys/stat.h>

using namespace lumenvane;

namespace {

int modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

} // namespace

// The writer on a real filesystem that runs full or refuses the final rename: whatever fails, the old
// file keeps every byte and no temporary file is left behind.
class TestFileWriter : public QObject {
    Q_OBJECT
private:
    static QByteArray oldBytes() { return QByteArrayLiteral("{\n    \"webhookPort\": 50123\n}\n"); }

private slots:
    void replacesTheFilePrivately() {
        testfs::Tmpfs fs(64);
        if (!fs.isMounted())
            QSKIP(fs.skipReason());
        const QString path = fs.filePath("defaults.json");
        QVERIFY(testfiles::write(path, oldBytes()));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
        const QByteArray bytes(20'000, 'n');
        const std::optional<FileWriter::Failure> failure = FileWriter::write(path, bytes);
        QVERIFY2(!failure, failure ? qPrintable(failure->message) : "");
        QCOMPARE(testfiles::read(path), bytes);
        QCOMPARE(modeOf(path), 0600);
        QCOMPARE(QDir(fs.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"defaults.json"});
    }

    void failureKeepsTheOldFile_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("full");
        QTest::addColumn<QString>("reason");
        // Larger than Qt's write buffer: the write itself fails.
        QTest::newRow("write fails") << QByteArray(40'000, 'w') << true << "No space left on device";
        // Small enough to sit in the buffer: the write "succeeds" and only the flush fails.
        QTest::newRow("flush fails") << QByteArray(880, 'f') << true << "No space left on device";
        QTest::newRow("rename fails") << QByteArray(880, 'r') << false << "Device or resource busy";
    }
    void failureKeepsTheOldFile() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, full);
        QFETCH(QString, reason);
        testfs::Tmpfs fs(64);
        if (!fs.isMounted())
            QSKIP(fs.skipReason());
        const QString path = fs.filePath("defaults.json");
        QVERIFY(testfiles::write(path, oldBytes()));
        if (full)
            QVERIFY(fs.fill());
        else
            QVERIFY(fs.pin(path));

        const std::optional<FileWriter::Failure> failure = FileWriter::write(path, bytes);
        QVERIFY(failure);
        QCOMPARE(failure->reason, reason);
        QVERIFY2(failure->message.contains(path), qPrintable(failure->message));
        QCOMPARE(testfiles::read(path), oldBytes());
        const QStringList left = QDir(fs.path()).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(left, full ? QStringList({".filler", "defaults.json"}) : QStringList{"defaults.json"});

        // Once the obstacle is gone the same write goes through.
        if (full)
            QVERIFY(fs.free());
        else
            QVERIFY(fs.unpin(path));
        QVERIFY(!FileWriter::write(path, bytes));
        QCOMPARE(testfiles::read(path), bytes);
    }

    void missingFolderIsAFailure() {
        QTemporaryDir dir;
        const std::optional<FileWriter::Failure> failure = FileWriter::write(dir.filePath("gone/defaults.json"), "{}");
        QVERIFY(failure);
        QVERIFY(!failure->reason.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestFileWriter)
#include "TestFileWriter.moc"
