/*
 * Writes, replaces, reads and removes one key in a live Secret Service, first through the keychain
 * store alone and then through the fallback store wrapped around it. The helpers readKey, writeKey
 * and removeKey hand back each answer as a return value, so the steps run in order. Both tests use
 * the same entry, webhookToken under the default service, so each removes it at its end, and the
 * first expects to find none at its start.
 */
#include "keyring/CredentialWait.h"
#include "keyring/KeyringSkip.h"
#include "platform/FallbackCredentialStore.h"
#include "platform/FileCredentialStore.h"
#include "platform/KeychainCredentialStore.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace lumenvane;

// Runs inside with-keyring.sh: a private D-Bus session with an unlocked gnome-keyring.
class TestKeychainCredentialStore : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // A skip in initTestCase skips the whole class, so a machine without a keyring reports the
        // reason instead of failures.
        if (const QString why = whyNoKeyring(); !why.isEmpty())
            QSKIP(qPrintable(why));
    }

    void roundTripsThroughTheSecretService() {
        KeychainCredentialStore store;
        QCOMPARE(store.service(), QStringLiteral("Lumenvane"));
        QCOMPARE(statusOf(readKey(store, "webhookToken")), QByteArray("notFound"));

        const auto written = writeKey(store, "webhookToken", "lv_0123456789abcdef");
        // written is empty when no answer came, so it is checked before its message is read.
        QVERIFY2(written && written->ok(), written ? qPrintable(written->message) : "no answer");
        QCOMPARE(readKey(store, "webhookToken")->value, QStringLiteral("lv_0123456789abcdef"));

        QCOMPARE(statusOf(writeKey(store, "webhookToken", "lv_replaced")), QByteArray("ok"));
        // A second store (a later launch) sees the same entry.
        KeychainCredentialStore later;
        QCOMPARE(readKey(later, "webhookToken")->value, QStringLiteral("lv_replaced"));
        // Entries are filed per service.
        KeychainCredentialStore elsewhere(QStringLiteral("Lumenvane-other"));
        // The default service still holds lv_replaced under this key, so notFound shows that the
        // service name separates the two.
        QCOMPARE(statusOf(readKey(elsewhere, "webhookToken")), QByteArray("notFound"));

        QCOMPARE(statusOf(removeKey(store, "webhookToken")), QByteArray("ok"));
        QCOMPARE(statusOf(readKey(store, "webhookToken")), QByteArray("notFound"));
    }

    void fallbackStoreKeepsTheTokenOutOfTheFile() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("credentials.json"));
        FallbackCredentialStore store(std::make_unique<KeychainCredentialStore>(),
                                      std::make_unique<FileCredentialStore>(path));
        QCOMPARE(statusOf(writeKey(store, "webhookToken", "lv_secure")), QByteArray("ok"));
        // An ok alone does not tell which store took the write; this and the missing file do.
        QVERIFY(!store.usingFallback());
        QVERIFY(!QFile::exists(path));
        QCOMPARE(readKey(store, "webhookToken")->value, QStringLiteral("lv_secure"));
        QCOMPARE(statusOf(removeKey(store, "webhookToken")), QByteArray("ok"));
    }
};

QTEST_GUILESS_MAIN(TestKeychainCredentialStore)
#include "TestKeychainCredentialStore.moc"
