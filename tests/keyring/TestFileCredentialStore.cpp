/*
 * Tests the store that keeps credentials in a JSON file. The tests prepare what lies at the path,
 * whether nothing, valid JSON, broken bytes or a FIFO, call the store through the waiting helpers,
 * and then look at the disk themselves for contents, modes and leftover copies. They hold the
 * store to a few rules: only the user can read the file, content it cannot parse is moved aside
 * and not lost, error messages do not quote a secret, and a token that could not be saved is kept
 * until it can be.
 */
#include "common/EnvGuard.h"
#include "common/Files.h"
#include "common/Tmpfs.h"
#include "keyring/CredentialWait.h"
#include "platform/FileCredentialStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/stat.h>

using namespace lumenvane;

namespace {

// Returns -1 when stat fails, which equals no real mode, so a missing file fails the comparison.
int modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // The mask drops the file type: a regular file has st_mode 0100600 and gives 0600. The setuid,
    // setgid and sticky bits stay in, so a stray one is noticed.
    return int(st.st_mode & 07777);
}

} // namespace

class TestFileCredentialStore : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    QString path() const { return m_dir.filePath(QStringLiteral("data/lumenvane/credentials.json")); }
    // A QVERIFY that fails in here returns from this helper only; the test is marked as failed but
    // runs on.
    void writeRaw(const QByteArray& bytes) { QVERIFY(testfiles::write(path(), bytes)); }

private slots:
    // Removes the whole folder and not just the file, since copies kept aside by an earlier test
    // would shift the .bad numbers the later ones expect.
    void init() { QDir(m_dir.filePath(QStringLiteral("data"))).removeRecursively(); }

    void roundTripsAndPersists() {
        {
            FileCredentialStore store(path());
            // A missing file is an ordinary first launch, so it gives notFound and not an error.
            QCOMPARE(statusOf(readKey(store, "webhookToken")), QByteArray("notFound"));
            QCOMPARE(statusOf(writeKey(store, "webhookToken", "lv_first")), QByteArray("ok"));
            // The accents, quotes and newline have to survive JSON escaping. This second key also
            // shows that rewriting or removing one entry leaves the others alone.
            QCOMPARE(statusOf(writeKey(store, "other", "ünï \"quoted\"\n")), QByteArray("ok"));
            QCOMPARE(statusOf(writeKey(store, "webhookToken", "lv_second")), QByteArray("ok"));
        }
        // A new object on the same path, so the values below come from the disk and not from the
        // memory of the first store.
        FileCredentialStore store(path());
        QCOMPARE(readKey(store, "webhookToken")->value, QStringLiteral("lv_second"));
        QCOMPARE(readKey(store, "other")->value, QStringLiteral("ünï \"quoted\"\n"));

        QCOMPARE(statusOf(removeKey(store, "webhookToken")), QByteArray("ok"));
        QCOMPARE(statusOf(removeKey(store, "webhookToken")), QByteArray("notFound"));
        QCOMPARE(statusOf(readKey(store, "webhookToken")), QByteArray("notFound"));
        QCOMPARE(readKey(store, "other")->value, QStringLiteral("ünï \"quoted\"\n"));
    }

    void onlyTheUserCanRead() {
        // An existing, too open data folder is tightened as well.
        QDir().mkpath(QFileInfo(path()).path());
        // Qt's flags take one hex digit each for owner, user, group and others, so 0x7755 is the
        // Unix mode 0755.
        QFile::setPermissions(QFileInfo(path()).path(), QFile::Permissions(0x7755));
        FileCredentialStore store(path());
        QCOMPARE(statusOf(writeKey(store, "webhookToken", "lv_secret")), QByteArray("ok"));
        QCOMPARE(modeOf(path()), 0600);
        QCOMPARE(modeOf(QFileInfo(path()).path()), 0700);
        // A rewrite keeps the mode (the file is replaced, not edited in place).
        QCOMPARE(statusOf(writeKey(store, "webhookToken", "lv_other")), QByteArray("ok"));
        QCOMPARE(modeOf(path()), 0600);
        // No temporary file is left beside it.
        QCOMPARE(QDir(QFileInfo(path()).path()).entryList(QDir::Files), QStringList{"credentials.json"});
    }

    void unreadableFileIsAnErrorAndKeptAside_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("truncated JSON") << QByteArray("{\"webhookToken\": \"lv_secretvalue");
        QTest::newRow("array") << QByteArray("[\"lv_secretvalue\"]");
        // The length is passed because the data begins with a zero byte, where the constructor
        // would otherwise stop.
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe lv_secretvalue", 17);
        // Valid JSON with 2 * 1024 * 1024 = 2097152 bytes of padding, so its size is the only
        // reason to refuse it.
        QTest::newRow("too large") << (QByteArray("{\"webhookToken\": \"lv_secretvalue\", \"pad\": \"") +
                                       QByteArray(2 * 1024 * 1024, 'x') + "\"}");
    }
    void unreadableFileIsAnErrorAndKeptAside() {
        QFETCH(QByteArray, content);
        writeRaw(content);
        FileCredentialStore store(path());

        const auto read = readKey(store, "webhookToken");
        QCOMPARE(statusOf(read), QByteArray("error"));
        QVERIFY(!read->message.isEmpty());
        // The message has to explain the failure without quoting the content, which may hold a
        // token.
        QVERIFY2(!read->message.contains("secretvalue"), qPrintable(read->message));

        // Writing keeps the old file aside, private, and starts afresh.
        QCOMPARE(statusOf(writeKey(store, "webhookToken", "lv_new")), QByteArray("ok"));
        QCOMPARE(readKey(store, "webhookToken")->value, QStringLiteral("lv_new"));
        QFile aside(path() + ".bad");
        QVERIFY(aside.open(QIODevice::ReadOnly));
        // Compared byte for byte: the old file is kept as it was, not parsed and written again.
        QCOMPARE(aside.readAll(), content);
        // The copy may still hold a token, so it needs the same mode as the live file.
        QCOMPARE(modeOf(aside.fileName()), 0600);
    }

    // A FIFO in the file's place is refused at once, never waited on (no writer ever comes), and a new
    // token's file takes its place with the FIFO kept aside as it is.
    void fifoInItsPlaceIsRefusedWithoutWaiting() {
        QVERIFY(QDir().mkpath(QFileInfo(path()).absolutePath()));
        // Opening a FIFO for reading normally blocks until something opens it for writing, so the
        // store has to recognise it without such an open.
        QCOMPARE(::mkfifo(QFile::encodeName(path()).constData(), 0600), 0);
        FileCredentialStore store(path());

        const auto read = readKey(store, "webhookToken");
        QCOMPARE(statusOf(read), QByteArray("error"));
        QVERIFY2(read->message.contains("FIFO"), qPrintable(read->message));

        QCOMPARE(statusOf(writeKey(store, "webhookToken", "lv_new")), QByteArray("ok"));
        QCOMPARE(readKey(store, "webhookToken")->value, QStringLiteral("lv_new"));
        struct stat aside {};
        // stat looks at the FIFO without opening it, so this check cannot block either.
        QCOMPARE(::stat(QFile::encodeName(path() + ".bad").constData(), &aside), 0);
        QVERIFY(S_ISFIFO(aside.st_mode));
    }

    void removingFromAnUnreadableFileKeepsItAside() {
        writeRaw("not json");
        // Takes the name .bad in advance, so the store has to move on to .bad.1 for its own copy.
        QFile::rename(path(), path() + ".bad"); // an earlier one is not overwritten either
        writeRaw("still not json");
        FileCredentialStore store(path());
        // No key can be found in a file that does not parse, hence notFound, yet the file is still
        // moved out of the way.
        QCOMPARE(statusOf(removeKey(store, "webhookToken")), QByteArray("notFound"));
        QVERIFY(!QFile::exists(path()));
        QFile first(path() + ".bad"), second(path() + ".bad.1");
        QVERIFY(first.open(QIODevice::ReadOnly) && second.open(QIODevice::ReadOnly));
        QCOMPARE(first.readAll(), QByteArray("not json"));
        QCOMPARE(second.readAll(), QByteArray("still not json"));
    }

    // A file that keeps going bad does not fill the disk with copies: the newest three stay.
    void onlyTheNewestCopiesAreKept() {
        FileCredentialStore store(path());
        // Each round breaks the file that the previous write had just repaired. The same store
        // object serves all five, so it has to notice changes made behind its back.
        for (int i = 0; i < 5; ++i) {
            writeRaw("broken " + QByteArray::number(i));
            QCOMPARE(statusOf(writeKey(store, "webhookToken", "lv_new")), QByteArray("ok"));
        }
        const QDir dir = QFileInfo(path()).dir();
        const QString name = QFileInfo(path()).fileName();
        // Five rounds make .bad and then .bad.1 to .bad.4, of which the first two are gone at the
        // end. Numbers keep rising and freed names are not reused, so the highest number is the
        // newest copy.
        QCOMPARE(dir.entryList({name + ".bad*"}, QDir::Files, QDir::Name),
                 QStringList({name + ".bad.2", name + ".bad.3", name + ".bad.4"}));
        QFile newest(path() + ".bad.4");
        QVERIFY(newest.open(QIODevice::ReadOnly));
        QCOMPARE(newest.readAll(), QByteArray("broken 4"));
        QCOMPARE(modeOf(newest.fileName()), 0600);
        QCOMPARE(readKey(store, "webhookToken")->value, QStringLiteral("lv_new"));
    }

    void nonTextEntryIsNotFound() {
        writeRaw(R"({"webhookToken": 42, "other": "x"})");
        FileCredentialStore store(path());
        // An entry that is not a string counts as absent, while the rest of the file stays usable;
        // only a file broken as a whole is an error.
        QCOMPARE(statusOf(readKey(store, "webhookToken")), QByteArray("notFound"));
        QCOMPARE(readKey(store, "other")->value, QStringLiteral("x"));
    }

    void unwritableFolderIsAnError() {
        // A regular file where the folder should be: no one, not even root, can create the folder.
        const QString blocker = m_dir.filePath(QStringLiteral("data/blocker"));
        QDir().mkpath(QFileInfo(blocker).path());
        // Opening for writing creates the empty file, and the temporary QFile closes it again at
        // the end of the statement.
        QFile(blocker).open(QIODevice::WriteOnly);
        FileCredentialStore store(blocker + QStringLiteral("/lumenvane/credentials.json"));
        const auto written = writeKey(store, "webhookToken", "lv_secretvalue");
        QCOMPARE(statusOf(written), QByteArray("error"));
        QVERIFY(!written->message.isEmpty());
        QVERIFY(!written->message.contains("secretvalue"));
    }

    // A full data folder: no empty or cut file is left, the old one stays whole, and the token is kept
    // and saved once there is room (by the retry, or when the store goes away at quit).
    void fullDiskKeepsTheTokenUntilItCanBeSaved_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<bool>("atQuit");
        // An empty before means that no file exists yet; atQuit chooses between destroying the
        // store and firing its retry timer.
        QTest::newRow("first launch, retry") << QByteArray() << false;
        QTest::newRow("first launch, quit") << QByteArray() << true;
        QTest::newRow("replacing, retry") << QByteArray("{\n    \"webhookToken\": \"lv_old\"\n}\n") << false;
    }
    void fullDiskKeepsTheTokenUntilItCanBeSaved() {
        QFETCH(QByteArray, before);
        QFETCH(bool, atQuit);
        testfs::Tmpfs fs(64);
        // Without the mount there is no small disk to fill, so the test is skipped and not failed.
        if (!fs.isMounted())
            QSKIP(fs.skipReason());
        const QString file = fs.filePath("lumenvane/credentials.json");
        if (!before.isEmpty())
            QVERIFY(testfiles::write(file, before));
        // Filled only after the old file is in place, so the store finds that file whole but has
        // no room for a new one.
        QVERIFY(fs.fill());
        auto store = std::make_unique<FileCredentialStore>(file);
        const auto written = writeKey(*store, "webhookToken", "lv_new");
        QCOMPARE(statusOf(written), QByteArray("error"));
        QVERIFY2(written->message.contains("No space left on device"), qPrintable(written->message));
        // The file must exist exactly when it did before: a failed first write leaves nothing
        // behind, and a failed replacement leaves the old file.
        QCOMPARE(QFile::exists(file), !before.isEmpty());
        QCOMPARE(testfiles::read(file), before);
        QVERIFY(store->hasUnsavedChanges());
        QVERIFY(store->retryTimer().isActive());
        // This run goes on with the token it made.
        QCOMPARE(readKey(*store, "webhookToken")->value, QStringLiteral("lv_new"));

        QVERIFY(fs.free());
        // At quit the destructor does the saving. Otherwise the timer's timeout is emitted by
        // name, which runs the retry at once without waiting out its interval.
        if (atQuit)
            store.reset();
        else
            QVERIFY(QMetaObject::invokeMethod(&store->retryTimer(), "timeout"));
        QCOMPARE(modeOf(file), 0600);
        // A separate store, since the first one would give the token from memory even if it had
        // never been saved.
        FileCredentialStore later(file);
        QCOMPARE(readKey(later, "webhookToken")->value, QStringLiteral("lv_new"));
        // Null in the quit row, where the store was destroyed above.
        if (store) {
            QVERIFY(!store->hasUnsavedChanges());
            QVERIFY(!store->retryTimer().isActive());
        }
    }

    void standardPathFollowsXdgDataHome_data() {
        QTest::addColumn<QByteArray>("xdg");
        QTest::addColumn<QString>("expected");
        QTest::newRow("set") << QByteArray("/srv/data") << QStringLiteral("/srv/data/lumenvane/credentials.json");
        QTest::newRow("unset") << QByteArray() << QDir::homePath() + "/.local/share/lumenvane/credentials.json";
        // A relative XDG_DATA_HOME is ignored, so the result is the same as when it is unset.
        QTest::newRow("relative") << QByteArray("rel") << QDir::homePath() + "/.local/share/lumenvane/credentials.json";
    }
    void standardPathFollowsXdgDataHome() {
        QFETCH(QByteArray, xdg);
        QFETCH(QString, expected);
        // The lambda ends the guard's life before the comparison, since a failing QCOMPARE returns
        // from the test.
        const QString got = [&] {
            EnvGuard saved("XDG_DATA_HOME");
            // isNull, not isEmpty: the default-made QByteArray of the "unset" row stands for no
            // variable at all, which differs from one set to an empty value.
            if (xdg.isNull())
                qunsetenv("XDG_DATA_HOME");
            else
                qputenv("XDG_DATA_HOME", xdg);
            return FileCredentialStore::standardPath();
        }();
        QCOMPARE(got, expected);
    }
};

QTEST_GUILESS_MAIN(TestFileCredentialStore)
#include "TestFileCredentialStore.moc"
