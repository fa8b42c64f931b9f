/*
 * Drives StorageNotices with settings and credential stores that are made to fail, and checks what
 * reaches the user. Failures come from a small tmpfs that is filled or made read-only, from JSON
 * files cut off midway, or from an in-memory keychain that holds back or refuses its answers.
 * Notifications are recorded by m_center and printed lines by m_lines, and the tests compare the
 * two. A test builds its store, hands it to StorageNotices, calls start(), and for credentials
 * also followCredentials(), then provokes the failure. Tests that need the tmpfs are skipped where
 * it cannot be mounted.
 */
#include "services/StorageNotices.h"

#include "common/Files.h"
#include "common/Tmpfs.h"
#include "platform/Defaults.h"
#include "platform/FallbackCredentialStore.h"
#include "platform/FileCredentialStore.h"
#include "support/InMemoryCredentialStore.h"
#include "support/InMemoryNotificationCenter.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace lumenvane;

// What the user is told about the settings file, with the settings on a real filesystem that runs
// full, turns read-only and comes back.
class TestStorageNotices : public QObject {
    Q_OBJECT
private:
    // Held by pointer so that init() can replace it. The StorageNotices given a reference to it is
    // local to a test, so it is gone before the next replacement.
    std::unique_ptr<InMemoryNotificationCenter> m_center;
    QStringList m_lines;

    // The returned function captures this and appends to m_lines, so it may be called only while
    // the test object lives.
    StorageNotices::LinePrinter printer() {
        return [this](const QString& line) { m_lines.append(line); };
    }
    // Lists the titles of all requests in the order they were posted, including those that
    // replaced an earlier one on screen. A repeated notice therefore shows up as an extra entry.
    QStringList titles() const {
        QStringList out;
        for (const auto& request : m_center->added())
            out.append(request.title);
        return out;
    }

private slots:
    // Qt Test calls this before each test function and again before each data row, so the counts
    // below start from zero in every row.
    void init() {
        m_center = std::make_unique<InMemoryNotificationCenter>();
        m_lines.clear();
    }

    void toldOncePerErrorAndOnceWhenItWorksAgain() {
        // Declared before the store, so it is destroyed after it: the filesystem outlives the
        // Defaults that writes to it.
        testfs::Tmpfs fs(64);
        if (!fs.isMounted())
            QSKIP(fs.skipReason());
        Defaults defaults(fs.filePath("lumenvane/defaults.json"));
        // A first save while there is room. The empty check after start() shows that a working
        // save is not announced.
        defaults.setValue("k", 0);
        StorageNotices notices(defaults, *m_center, printer());
        notices.start();
        QVERIFY(m_center->added().isEmpty());

        QVERIFY(fs.fill());
        // Three saves fail for the same reason, yet one notice and one line are expected: repeats
        // of a cause already told stay silent.
        for (int i = 1; i <= 3; ++i)
            defaults.setValue("k", i);
        QCOMPARE(titles(), QStringList{"Lumenvane can't save its settings: No space left on device"});
        QVERIFY(m_center->added().constLast().body.contains(fs.filePath("lumenvane")));
        QCOMPARE(m_lines.size(), 1);
        QVERIFY(m_lines.constLast().contains("No space left on device"));
        QVERIFY(m_lines.constLast().contains(fs.filePath("lumenvane")));

        // Another cause is news.
        QVERIFY(fs.setReadOnly(true));
        // The filesystem is still full, but the error is now the read-only one. Two failing saves
        // raise the total from 1 to 2, not to 3.
        defaults.setValue("k", 4);
        defaults.setValue("k", 5);
        QCOMPARE(m_center->added().size(), 2);
        QCOMPARE(m_center->added().constLast().title,
                 QStringLiteral("Lumenvane can't save its settings: Read-only file system"));

        // Both causes have to go before a save can succeed.
        QVERIFY(fs.setReadOnly(false));
        QVERIFY(fs.free());
        // The save of 6 brings the recovery notice and the save of 7 adds nothing. The total is 3:
        // full, read-only, working again.
        defaults.setValue("k", 6);
        defaults.setValue("k", 7);
        QCOMPARE(m_center->added().size(), 3);
        QCOMPARE(m_center->added().constLast().title, QStringLiteral("Lumenvane saves its settings again"));
        QCOMPARE(m_lines.size(), 3);
        // One notice on screen, updated in place.
        for (const auto& request : m_center->added())
            QCOMPARE(request.identifier, QString(StorageNotices::savingIdentifier));
        // The last value must be in the file itself, so the recovery notice is backed by a real
        // save.
        QCOMPARE(testfiles::readObject(defaults.filePath()).value("k"), QJsonValue(7));
    }

    // What went wrong before the notices were set up (loading writes the settings back) is told at start.
    void failureDuringStartUpIsToldAtStart() {
        testfs::Tmpfs fs(64);
        if (!fs.isMounted())
            QSKIP(fs.skipReason());
        QVERIFY(fs.setReadOnly(true));
        Defaults defaults(fs.filePath("defaults.json"));
        // This save fails before any StorageNotices exists to hear of it, so start() has to find
        // the failure in what Defaults remembers.
        defaults.setValue("k", 1);
        StorageNotices notices(defaults, *m_center, printer());
        notices.start();
        QCOMPARE(titles(), QStringList{"Lumenvane can't save its settings: Read-only file system"});
        QCOMPARE(m_lines.size(), 1);
    }

    void unreadableFileKeptAsideIsTold() {
        QTemporaryDir dir;
        const QString file = dir.filePath("defaults.json");
        // The text stops in the middle of a literal, so it does not parse as JSON. No value is set
        // afterwards: loading alone has to bring the notice.
        QVERIFY(testfiles::write(file, "{\"truncated\": tr"));
        Defaults defaults(file);
        StorageNotices notices(defaults, *m_center, printer());
        notices.start();
        QCOMPARE(titles(), QStringList{"Lumenvane couldn't read its settings"});
        const QString body = m_center->added().constFirst().body;
        QVERIFY2(body.contains(file + ".bad") && body.contains("default settings"), qPrintable(body));
        QCOMPARE(m_lines.size(), 1);
        QVERIFY(m_lines.constFirst().contains(file + ".bad"));
    }

    // Quitting with changes that cannot be written: one line says they are lost, naming the folder and the
    // reason, and nothing promises a later save. Saved at the last moment: nothing to say.
    void quitting_data() {
        // Both rows begin with a failed save. They differ only in whether room is made before
        // saveAtQuit().
        QTest::addColumn<bool>("roomAtQuit");
        QTest::newRow("still full") << false;
        QTest::newRow("room again") << true;
    }
    void quitting() {
        QFETCH(bool, roomAtQuit);
        testfs::Tmpfs fs(64);
        if (!fs.isMounted())
            QSKIP(fs.skipReason());
        Defaults defaults(fs.filePath("lumenvane/defaults.json"));
        defaults.setValue("k", 0);
        StorageNotices notices(defaults, *m_center, printer());
        notices.start();
        QVERIFY(fs.fill());
        defaults.setValue("k", 1);
        QCOMPARE(m_lines.size(), 1);
        // Taken before quitting, so that a notification posted by saveAtQuit() would show as a
        // higher count.
        const qsizetype told = m_center->added().size();
        if (roomAtQuit)
            QVERIFY(fs.free());

        // Tries the save once more by itself: in the "room again" row the value 1 reaches the file
        // without another setValue().
        notices.saveAtQuit();
        QCOMPARE(m_center->added().size(), told);
        if (roomAtQuit) {
            // Still only the line from the first failure. The recovery told while the application
            // runs is not told at quit.
            QCOMPARE(m_lines.size(), 1);
            QCOMPARE(testfiles::readObject(defaults.filePath()).value("k"), QJsonValue(1));
            return;
        }
        QCOMPARE(m_lines.size(), 2);
        const QString last = m_lines.constLast();
        QVERIFY2(last.contains("lost") && last.contains(fs.filePath("lumenvane")) &&
                     last.contains("No space left on device") && !last.contains("as soon as"),
                 qPrintable(last));
        // The store's last attempt, as it goes, fails the same way: still nothing more is said.
        defaults.setValue("k", 2);
        QCOMPARE(m_lines.size(), 2);
        QVERIFY(fs.free());
    }

    // The credentials too: an entry that could not be written is lost at quit, and said so; written at the
    // last moment, nothing is said.
    void quittingWithUnsavedCredentials_data() {
        QTest::addColumn<bool>("roomAtQuit");
        QTest::newRow("still full") << false;
        QTest::newRow("room again") << true;
    }
    void quittingWithUnsavedCredentials() {
        QFETCH(bool, roomAtQuit);
        testfs::Tmpfs fs(64);
        if (!fs.isMounted())
            QSKIP(fs.skipReason());
        QTemporaryDir dir;
        // The settings are on an ordinary directory and keep working, so whatever is told below
        // comes from the credentials.
        Defaults defaults(dir.filePath("defaults.json"));
        StorageNotices notices(defaults, *m_center, printer());
        notices.start();
        const QString file = fs.filePath("lumenvane/credentials.json");
        // Declared after notices and so destroyed before it: notices outlives the store it
        // follows.
        FileCredentialStore store(file);
        notices.followCredentials(store);
        QVERIFY(fs.fill());
        // The write reports the error at once, but the store keeps the entry as unsaved. That is
        // what saveAtQuit() writes in the "room again" row.
        QCOMPARE(store.writeNow("webhookToken", "lv_secret").status, CredentialStatus::error);
        QVERIFY(store.hasUnsavedChanges());
        if (roomAtQuit)
            QVERIFY(fs.free());

        notices.saveAtQuit();
        // Neither the failed write nor quitting posts a notification. A lost credential is told in
        // the printed line alone.
        QVERIFY(m_center->added().isEmpty());
        if (roomAtQuit) {
            QVERIFY(m_lines.isEmpty());
            QCOMPARE(testfiles::readObject(file).value("webhookToken"), QJsonValue("lv_secret"));
            return;
        }
        QCOMPARE(m_lines.size(), 1);
        const QString line = m_lines.constFirst();
        // The line names the file and the reason but must not contain the token's value.
        QVERIFY2(line.contains("lost") && line.contains(file) && line.contains("No space left on device") &&
                     !line.contains("lv_secret"),
                 qPrintable(line));
        QVERIFY(fs.free());
    }

    // A credential file that cannot be read is moved aside when a new token is written: told like the settings
    // file, naming the copy, also through the store the application uses.
    void unreadableCredentialFileKeptAsideIsTold_data() {
        QTest::addColumn<bool>("behindTheKeychain");
        QTest::newRow("the file store") << false;
        QTest::newRow("the file behind a missing keychain") << true;
    }
    void unreadableCredentialFileKeptAsideIsTold() {
        QFETCH(bool, behindTheKeychain);
        QTemporaryDir dir;
        const QString file = dir.filePath("credentials.json");
        QVERIFY(testfiles::write(file, "{\"webhookToken\": \"lv_"));
        Defaults defaults(dir.filePath("defaults.json"));
        StorageNotices notices(defaults, *m_center, printer());
        notices.start();

        auto fileStore = std::make_unique<FileCredentialStore>(file);
        // Kept because ownership moves into store below. It stays valid as long as store does.
        FileCredentialStore* direct = fileStore.get();
        std::unique_ptr<CredentialStore> store;
        if (behindTheKeychain) {
            auto keychain = std::make_unique<InMemoryCredentialStore>();
            // With no keychain to be had, the write goes on to the file store, which then meets
            // the unreadable file.
            keychain->setFailure(CredentialResult::noKeychain("no Secret Service"));
            store = std::make_unique<FallbackCredentialStore>(std::move(keychain), std::move(fileStore));
        } else {
            store = std::move(fileStore);
        }
        notices.followCredentials(*store);
        QVERIFY(m_center->added().isEmpty());

        bool written = false;
        // The result comes through a callback, possibly later, so QTRY_VERIFY runs the event loop
        // until it arrives. The captured flag has to live that long.
        store->write("webhookToken", "lv_new", [&](const CredentialResult& result) { written = result.ok(); });
        QTRY_VERIFY(written);
        // Read from the file store directly, which shows that the token landed there in both rows.
        QCOMPARE(direct->readNow("webhookToken").value, QStringLiteral("lv_new"));
        QCOMPARE(titles(), QStringList{"Lumenvane couldn't read its credential file"});
        QCOMPARE(m_center->added().constFirst().identifier, QString(StorageNotices::credentialsKeptAsideIdentifier));
        const QString body = m_center->added().constFirst().body;
        QVERIFY2(body.contains(file + ".bad"), qPrintable(body));
        // The broken file's fragment and the new token both begin with "lv_", so this one check
        // covers the two of them.
        QVERIFY(!body.contains("lv_"));
        QCOMPARE(m_lines.size(), 1);
        QVERIFY(m_lines.constFirst().contains(file + ".bad"));
        QVERIFY(QFileInfo::exists(file + ".bad"));
    }

    // The token waits on the keychain: the user hears why the webhook is not up, once, on screen and on
    // standard error, whichever way the keychain keeps it waiting; once it answers, the notice is taken back.
    void waitingForTheKeychainIsToldAndWithdrawn_data() {
        QTest::addColumn<CredentialStore::KeychainWait>("why");
        QTest::addColumn<QString>("title");
        QTest::newRow("it asks for its password")
            << CredentialStore::KeychainWait::answering << "Lumenvane is waiting for the keychain";
        QTest::newRow("its service stopped")
            << CredentialStore::KeychainWait::stopped << "Lumenvane is waiting for the keychain to start";
        QTest::newRow("its prompt was cancelled")
            << CredentialStore::KeychainWait::locked << "The keychain stayed locked";
    }
    void waitingForTheKeychainIsToldAndWithdrawn() {
        QFETCH(CredentialStore::KeychainWait, why);
        QFETCH(QString, title);
        QTemporaryDir dir;
        Defaults defaults(dir.filePath("defaults.json"));
        StorageNotices notices(defaults, *m_center, printer());
        notices.start();
        auto keychain = std::make_unique<InMemoryCredentialStore>();
        // Kept to steer the keychain after ownership has moved into store.
        InMemoryCredentialStore* k = keychain.get();
        keychain->setValues({{"webhookToken", "lv_kept"}});
        // The second store is empty, so "lv_kept" can only come from the keychain.
        FallbackCredentialStore store(std::move(keychain), std::make_unique<InMemoryCredentialStore>(), &defaults);
        notices.followCredentials(store);
        // Where the token is kept is remembered from an earlier launch.
        defaults.setValue(QString(FallbackCredentialStore::placesKey), QVariantMap{{"webhookToken", "keychain"}});
        // Sets up the wait before the first read: calls are held without an answer, or fail as no
        // keychain, or fail as locked.
        switch (why) {
        case CredentialStore::KeychainWait::answering:
            k->hold();
            break;
        case CredentialStore::KeychainWait::stopped:
            k->setFailure(CredentialResult::noKeychain("no Secret Service"));
            break;
        case CredentialStore::KeychainWait::locked:
            k->setFailure(CredentialResult::locked("The keychain's prompt was cancelled"));
            break;
        }
        QStringList answers;
        // Two reads wait at the same time. They must share one notice, and both must be answered
        // later.
        for (int i = 0; i < 2; ++i) {
            store.read("webhookToken", [&](const CredentialResult& r) { answers.append(r.value); });
            // A held call gives no result to react to, so the signal that the keychain is slow is
            // emitted by hand, once per read.
            if (why == CredentialStore::KeychainWait::answering)
                emit k->slow();
        }
        QTRY_COMPARE(titles(), QStringList{title});
        QCOMPARE(m_center->added().constFirst().identifier, QString(StorageNotices::keychainIdentifier));
        QVERIFY(m_center->added().constFirst().body.contains(QStringLiteral("webhook")));
        QVERIFY(!m_center->added().constFirst().body.contains(QStringLiteral("lv_")));
        QCOMPARE(m_lines.size(), 1);
        // The waiting reads must not be answered early, neither with an error nor with an empty
        // value from the second store.
        QVERIFY(answers.isEmpty());
        QCOMPARE(m_center->delivered().size(), 1);

        // The keychain answers: its password typed, its service back, or unlocked and asked again.
        switch (why) {
        case CredentialStore::KeychainWait::answering:
            k->release();
            break;
        case CredentialStore::KeychainWait::stopped:
            // The failure is cleared before the signal, so that a store asking again in response
            // finds a keychain that answers.
            k->setFailure(std::nullopt);
            emit k->availabilityChanged();
            break;
        case CredentialStore::KeychainWait::locked:
            k->setFailure(std::nullopt);
            // No signal is emitted in this case: the waiting reads go on because the store is told
            // to ask again.
            store.retry();
            break;
        }
        // Each of the two waiting reads gets the kept token exactly once.
        QTRY_COMPARE(answers, (QStringList{"lv_kept", "lv_kept"}));
        QVERIFY(m_center->delivered().isEmpty());
        QCOMPARE(m_center->removedDeliveredIdentifiers(), QStringList{QString(StorageNotices::keychainIdentifier)});
        // Withdrawing is all that happens. Unlike the settings, the keychain gets no second notice
        // saying that it works again.
        QCOMPARE(m_center->added().size(), 1);
    }
};

// Runs on a QCoreApplication, which gives the QTRY checks an event loop without needing a display.
// The moc include that follows is needed because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestStorageNotices)
#include "TestStorageNotices.moc"
