/*
 * Tests how a store in front of a keychain and a file chooses between them. One test uses the
 * actual keychain and file stores without a bus; the others put two in-memory stores behind the
 * fallback store, so that each side can be filled, made to fail and inspected directly. The rules
 * they hold it to are that the file's copy wins on reading, that a missing keychain leads to the
 * file while a refusal does not, and that a fallback lasts as long as the store object.
 */
#include "platform/FallbackCredentialStore.h"
#include "platform/FileCredentialStore.h"
#include "platform/KeychainCredentialStore.h"
#include "keyring/CredentialWait.h"
#include "support/InMemoryCredentialStore.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace lumenvane;

// Runs with DBUS_SESSION_BUS_ADDRESS pointing at no bus, so the real keychain store finds no Secret Service.
class TestFallbackCredentialStore : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    QString filePath() const { return m_dir.filePath(QStringLiteral("lumenvane/credentials.json")); }

    // The fallback store owns both in-memory stores, and the bare pointers only look into them.
    // They dangle once store is reset or the Pair is gone.
    struct Pair {
        InMemoryCredentialStore* keychain;
        InMemoryCredentialStore* file;
        std::unique_ptr<FallbackCredentialStore> store;
    };
    static Pair makePair() {
        auto keychain = std::make_unique<InMemoryCredentialStore>();
        auto file = std::make_unique<InMemoryCredentialStore>();
        // The pointers are taken here because the moves on the next line empty both unique_ptrs.
        Pair p{keychain.get(), file.get(), nullptr};
        p.store = std::make_unique<FallbackCredentialStore>(std::move(keychain), std::move(file));
        return p;
    }
    // This status, unlike the one from failure(), is what makes the store fall back.
    static CredentialResult noKeychain() { return CredentialResult::noKeychain("no Secret Service"); }

private slots:
    // Runs before each test and each data row. The folder is shared by the whole class, so a token
    // left in the file would be found by the next test.
    void init() { QFile::remove(filePath()); }

    void withoutSecretServiceTheTokenGoesToTheFile() {
        KeychainCredentialStore keychain;
        // Checks the precondition first: asked directly, the keychain store reports that there is
        // none, so what follows can only have come from the file.
        QCOMPARE(statusOf(readKey(keychain, "webhookToken")), QByteArray("noKeychain"));

        {
            FallbackCredentialStore store(std::make_unique<KeychainCredentialStore>(),
                                          std::make_unique<FileCredentialStore>(filePath()));
            // notFound instead of noKeychain shows that the read was passed on to the file, which
            // does not exist yet.
            QCOMPARE(statusOf(readKey(store, "webhookToken")), QByteArray("notFound"));
            QVERIFY(store.usingFallback());
            QCOMPARE(statusOf(writeKey(store, "webhookToken", "lv_abc")), QByteArray("ok"));
        }
        FileCredentialStore file(filePath());
        // Read through a separate store on the same path, so the token must have reached the disk.
        QCOMPARE(readKey(file, "webhookToken")->value, QStringLiteral("lv_abc"));

        // A later launch, still without a keychain, finds it.
        FallbackCredentialStore again(std::make_unique<KeychainCredentialStore>(),
                                      std::make_unique<FileCredentialStore>(filePath()));
        QCOMPARE(readKey(again, "webhookToken")->value, QStringLiteral("lv_abc"));
        QCOMPARE(statusOf(removeKey(again, "webhookToken")), QByteArray("ok"));
        // This object already read the token above, so notFound also shows that it looks at the
        // file again and does not answer from an earlier read.
        QCOMPARE(statusOf(readKey(file, "webhookToken")), QByteArray("notFound"));
    }

    void keychainIsUsedWhenItAnswers() {
        Pair p = makePair();
        QCOMPARE(statusOf(writeKey(*p.store, "webhookToken", "lv_k")), QByteArray("ok"));
        QCOMPARE(p.keychain->values().value("webhookToken"), QStringLiteral("lv_k"));
        // The secret must be in one place only; a copy in the file would win over the keychain at
        // the next read.
        QVERIFY(p.file->values().isEmpty());
        QCOMPARE(readKey(*p.store, "webhookToken")->value, QStringLiteral("lv_k"));
        QVERIFY(!p.store->usingFallback());
    }

    void tokenKeptInTheFileEarlierIsFound() {
        // Kept in the file while the keychain was away; the keychain still has an older one.
        Pair p = makePair();
        p.file->setValues({{"webhookToken", "lv_newer"}});
        p.keychain->setValues({{"webhookToken", "lv_older"}});
        QCOMPARE(readKey(*p.store, "webhookToken")->value, QStringLiteral("lv_newer"));

        // Writing to the keychain removes the file's copy, so it no longer shadows the keychain.
        QCOMPARE(statusOf(writeKey(*p.store, "webhookToken", "lv_regenerated")), QByteArray("ok"));
        QVERIFY(!p.file->values().contains("webhookToken"));
        QCOMPARE(readKey(*p.store, "webhookToken")->value, QStringLiteral("lv_regenerated"));
    }

    void fallingBackSticks() {
        Pair p = makePair();
        p.keychain->setFailure(noKeychain());
        QCOMPARE(statusOf(writeKey(*p.store, "webhookToken", "lv_f")), QByteArray("ok"));
        QVERIFY(p.store->usingFallback());
        QCOMPARE(p.file->values().value("webhookToken"), QStringLiteral("lv_f"));

        // The keychain comes back: this session keeps to the file.
        p.keychain->setFailure(std::nullopt);
        QCOMPARE(statusOf(writeKey(*p.store, "webhookToken", "lv_g")), QByteArray("ok"));
        QCOMPARE(p.file->values().value("webhookToken"), QStringLiteral("lv_g"));
        // The keychain would accept writes again by now, so its being empty shows that the second
        // write did not try it.
        QVERIFY(p.keychain->values().isEmpty());
        QCOMPARE(readKey(*p.store, "webhookToken")->value, QStringLiteral("lv_g"));
    }

    void otherKeychainErrorsDoNotFallBack() {
        // Refused by the keychain (not absent): the secret must not end up in a file instead.
        Pair p = makePair();
        p.keychain->setFailure(CredentialResult::failure("denied"));
        const auto written = writeKey(*p.store, "webhookToken", "lv_x");
        QCOMPARE(statusOf(written), QByteArray("error"));
        // The keychain's own message has to come through unchanged.
        QCOMPARE(written->message, QStringLiteral("denied"));
        QVERIFY(p.file->values().isEmpty());
        QVERIFY(!p.store->usingFallback());
        // The file is empty, so falling through to it would have given notFound; the caller has to
        // see the keychain's error instead.
        QCOMPARE(statusOf(readKey(*p.store, "webhookToken")), QByteArray("error"));
    }

    // Removal succeeds when at least one place held the key, and only the row with neither expects
    // notFound.
    void removeClearsBothPlaces_data() {
        QTest::addColumn<bool>("inKeychain");
        QTest::addColumn<bool>("inFile");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("keychain") << true << false << QByteArray("ok");
        QTest::newRow("file") << false << true << QByteArray("ok");
        QTest::newRow("both") << true << true << QByteArray("ok");
        QTest::newRow("neither") << false << false << QByteArray("notFound");
    }
    void removeClearsBothPlaces() {
        QFETCH(bool, inKeychain);
        QFETCH(bool, inFile);
        QFETCH(QByteArray, expected);
        Pair p = makePair();
        if (inKeychain)
            p.keychain->setValues({{"webhookToken", "lv_k"}});
        if (inFile)
            p.file->setValues({{"webhookToken", "lv_f"}});
        QCOMPARE(statusOf(removeKey(*p.store, "webhookToken")), expected);
        QVERIFY(p.keychain->values().isEmpty());
        QVERIFY(p.file->values().isEmpty());
        // A copy missed in either place would come back here, since a read looks in both.
        QCOMPARE(statusOf(readKey(*p.store, "webhookToken")), QByteArray("notFound"));
    }

    void callbacksDieWithTheStore() {
        Pair p = makePair();
        bool called = false;
        // Callbacks are delivered later from the event loop, so this one is still pending when the
        // store is destroyed on the next line.
        p.store->read("webhookToken", [&](const CredentialResult&) { called = true; });
        p.store.reset();
        // Gives the event loop time to deliver anything still queued; without it the check would
        // pass even if the callback were merely late.
        QTest::qWait(50);
        QVERIFY(!called);
    }
};

// The callbacks need an application object and its event loop, but no display.
QTEST_GUILESS_MAIN(TestFallbackCredentialStore)
#include "TestFallbackCredentialStore.moc"
