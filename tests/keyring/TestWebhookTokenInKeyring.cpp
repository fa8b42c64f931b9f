/*
 * Follows one token through three launches against a live keyring: taken over from the defaults,
 * read back and replaced, then read back once more. Each launch builds a new controller and new
 * credential stores over the same fixture, so a token can pass to the next one only through what
 * was stored. A separate keychain store looks into the keyring directly, past the controller.
 */
#include "common/UsageFixture.h"
#include "platform/FallbackCredentialStore.h"
#include "platform/FileCredentialStore.h"
#include "platform/KeychainCredentialStore.h"
#include "sources/WebhookController.h"
#include "keyring/CredentialWait.h"
#include "keyring/KeyringSkip.h"

#include <QFile>
#include <QTest>

using namespace lumenvane;

// Runs inside with-keyring.sh: the token left in the defaults ends up in a real Secret Service.
class TestWebhookTokenInKeyring : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (const QString why = whyNoKeyring(); !why.isEmpty())
            QSKIP(qPrintable(why));
    }

    void tokenMovesIntoTheKeyringAndStaysThere() {
        UsageFixture usage(UsageFixture::Providers::asDefault);
        Defaults& defaults = usage.defaults;
        const QString file = usage.dir.filePath(QStringLiteral("credentials.json"));
        defaults.setValue(QStringLiteral("webhookToken"), QStringLiteral("lv_left_in_defaults"));

        const auto launch = [&](std::function<void(WebhookController&)> check) {
            // Declared before the controller that uses it, so it is destroyed after it.
            FallbackCredentialStore credentials(std::make_unique<KeychainCredentialStore>(),
                                                std::make_unique<FileCredentialStore>(file));
            WebhookController controller(usage.settings, usage.store, defaults, credentials, usage.clock);
            // The token arrives asynchronously; check runs only once it is loaded, within 20
            // seconds.
            QVERIFY(QTest::qWaitFor([&] { return controller.tokenLoaded(); }, 20000));
            check(controller);
        };

        launch([&](WebhookController& c) {
            QCOMPARE(c.token(), QStringLiteral("lv_left_in_defaults"));
            // The defaults' copy may go some time after the token is loaded, so this waits inside
            // the launch, while the controller and its stores still exist.
            QVERIFY(QTest::qWaitFor([&] { return !defaults.contains(QStringLiteral("webhookToken")); }, 20000));
        });
        KeychainCredentialStore keychain;
        QCOMPARE(readKey(keychain, QStringLiteral("webhookToken"))->value, QStringLiteral("lv_left_in_defaults"));
        QVERIFY(!QFile::exists(file));

        // A later launch reads it back; a new token replaces it in the keyring.
        QString fresh;
        launch([&](WebhookController& c) {
            QCOMPARE(c.token(), QStringLiteral("lv_left_in_defaults"));
            c.regenerateToken();
            fresh = c.token();
            // token() gives the new value at once, but the keyring receives it later, so the
            // keyring is polled until it holds fresh. The third launch relies on this: it starts
            // from what the keyring holds.
            QVERIFY(QTest::qWaitFor([&] { return readKey(keychain, QStringLiteral("webhookToken"))->value == fresh; },
                                    20000));
        });
        launch([&](WebhookController& c) { QCOMPARE(c.token(), fresh); });
        QCOMPARE(statusOf(removeKey(keychain, QStringLiteral("webhookToken"))), QByteArray("ok"));
    }
};

QTEST_GUILESS_MAIN(TestWebhookTokenInKeyring)
#include "TestWebhookTokenInKeyring.moc"
