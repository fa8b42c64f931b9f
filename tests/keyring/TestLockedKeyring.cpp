#include "keyring/CredentialWait.h"
#include "keyring/KeychainLaunch.h"
#include "keyring/KeyringSkip.h"

#include <QFile>

using namespace lumenvane;
using keyring::Launch;
using keyring::SecretService;

// Runs inside with-keyring.sh: a real gnome-keyring, locked between launches as at the start of a session,
// whose unlock prompt is cancelled (here no prompter can show it, so the keyring dismisses it, as it does
// when the user cancels). The token is never replaced: the webhook waits, and answers to the old token
// once the keyring is unlocked.
class TestLockedKeyring : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (const QString why = whyNoKeyring(); !why.isEmpty())
            QSKIP(qPrintable(why));
    }

    void aCancelledUnlockKeepsTheToken() {
        UsageFixture usage(UsageFixture::Providers::asDefault);
        const quint16 port = keyring::freePort();
        const QString file = Launch::filePath(usage);

        QString token;
        {
            Launch first(usage, port);
            QTRY_VERIFY_WITH_TIMEOUT(first.listening(), 20000);
            token = first.controller->token();
            QCOMPARE(keyring::postUsage(port, token), 200);
            QTRY_COMPARE(static_cast<KeychainCredentialStore*>(first.keychain)->keychainOf("webhookToken"),
                         QStringLiteral("secretService"));
        }
        QVERIFY(!QFile::exists(file));

        // The next start finds the keyring locked and its prompt cancelled: no new token, the webhook off,
        // said once; the user unlocks the keyring and asks again from Settings.
        QVERIFY(SecretService::lock());
        {
            Launch locked(usage, port);
            QTRY_COMPARE_WITH_TIMEOUT(locked.told(), QList{CredentialStore::KeychainWait::locked}, 30000);
            QVERIFY(!locked.controller->tokenLoaded());
            QCOMPARE(locked.controller->keychainWait(), CredentialStore::KeychainWait::locked);
            QCOMPARE(locked.controller->statusText(), QStringLiteral("Waiting for the keychain, which stayed locked"));
            QCOMPARE(keyring::postUsage(port, token), 0);
            QVERIFY(!QFile::exists(file));

            QVERIFY(SecretService::unlock("pw"));
            locked.controller->retryKeychain();
            QTRY_VERIFY_WITH_TIMEOUT(locked.listening(), 20000);
            QCOMPARE(locked.controller->token(), token);
            QCOMPARE(keyring::postUsage(port, token), 200);
            QCOMPARE(locked.answered->size(), 1);
            QCOMPARE(locked.told(), QList{CredentialStore::KeychainWait::locked});
            QVERIFY(!locked.controller->keychainWait());
        }

        // Locked and cancelled again, then unlocked before the next start: that start reads the same token.
        QVERIFY(SecretService::lock());
        {
            Launch locked(usage, port);
            QTRY_COMPARE_WITH_TIMEOUT(locked.told(), QList{CredentialStore::KeychainWait::locked}, 30000);
            QVERIFY(!locked.controller->tokenLoaded());
        }
        QVERIFY(SecretService::unlock("pw"));
        {
            Launch next(usage, port);
            QTRY_VERIFY_WITH_TIMEOUT(next.listening(), 20000);
            QCOMPARE(next.controller->token(), token);
            QCOMPARE(keyring::postUsage(port, token), 200);
        }
        QVERIFY(!QFile::exists(file));

        // Only the user's new token replaces it, in the keyring, where the next start finds it.
        QString renewed;
        {
            Launch renew(usage, port);
            QTRY_VERIFY_WITH_TIMEOUT(renew.listening(), 20000);
            renew.controller->regenerateToken();
            renewed = renew.controller->token();
            QVERIFY(renewed != token);
            KeychainCredentialStore keychain;
            QTRY_COMPARE_WITH_TIMEOUT(readKey(keychain, "webhookToken")->value, renewed, 20000);
            QCOMPARE(keyring::postUsage(port, token), 401);
            QCOMPARE(keyring::postUsage(port, renewed), 200);
        }
        QVERIFY(!QFile::exists(file));
    }
};

QTEST_GUILESS_MAIN(TestLockedKeyring)
#include "TestLockedKeyring.moc"
