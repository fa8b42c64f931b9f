// The webhook token across launches, with the keychain slow, asking the user something, absent, back,
// or holding one token while the file holds another: it changes only when the user makes a new one.
// The keychain is the in-memory stand-in, held unanswered where a real one would be waiting on the user.

#include "common/UsageFixture.h"
#include "keyring/CredentialWait.h"
#include "platform/FallbackCredentialStore.h"
#include "sources/WebhookController.h"
#include "support/InMemoryCredentialStore.h"

#include <QSignalSpy>
#include <QTest>

using namespace lumenvane;

namespace {

const QString kKey = QStringLiteral("webhookToken");

// What each store holds between launches.
struct Stores {
    QHash<QString, QString> keychain;
    QHash<QString, QString> file;
};

// One launch: the stores as they were left, the controller reading its token.
struct Launch {
    InMemoryCredentialStore* keychain;
    InMemoryCredentialStore* file;
    std::unique_ptr<FallbackCredentialStore> credentials;
    std::unique_ptr<WebhookController> controller;
    std::unique_ptr<QSignalSpy> waiting;

    Launch(UsageFixture& usage, const Stores& stores, const std::function<void(InMemoryCredentialStore&)>& keychainIs) {
        auto k = std::make_unique<InMemoryCredentialStore>();
        auto f = std::make_unique<InMemoryCredentialStore>();
        k->setValues(stores.keychain);
        f->setValues(stores.file);
        if (keychainIs)
            keychainIs(*k);
        keychain = k.get();
        file = f.get();
        credentials = std::make_unique<FallbackCredentialStore>(std::move(k), std::move(f), &usage.defaults);
        waiting = std::make_unique<QSignalSpy>(credentials.get(), &CredentialStore::waitingForKeychain);
        controller =
            std::make_unique<WebhookController>(usage.settings, usage.store, usage.defaults, *credentials, usage.clock);
    }
    Stores left() const { return {keychain->values(), file->values()}; }
    // Every answer the stores have to give has been handled.
    void settle() const {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
};

CredentialResult noKeychain() {
    return CredentialResult::noKeychain(QStringLiteral("no Secret Service"));
}

} // namespace

class TestWebhookTokenStays : public QObject {
    Q_OBJECT
private slots:
    void theTokenChangesOnlyWhenTheUserMakesANewOne() {
        UsageFixture usage(UsageFixture::Providers::asDefault);
        Stores stores;

        // First launch, a keychain that answers: the new token goes there.
        QString token;
        {
            Launch first(usage, stores, {});
            QTRY_VERIFY(first.controller->tokenLoaded());
            token = first.controller->token();
            QTRY_COMPARE(first.keychain->values().value(kKey), token);
            first.settle();
            stores = first.left();
        }
        QVERIFY(stores.file.isEmpty());

        // The keychain asks the user something (a wallet to create, a keyring to unlock): the token is
        // waited for, said once, and is the same once the keychain answers.
        {
            Launch slow(usage, stores, [](InMemoryCredentialStore& k) { k.hold(); });
            QTRY_COMPARE(slow.keychain->heldCount(), 1);
            emit slow.keychain->slow();
            emit slow.keychain->slow();
            slow.settle();
            QVERIFY(!slow.controller->tokenLoaded());
            QCOMPARE(slow.waiting->size(), 1);
            QCOMPARE(slow.waiting->at(0).at(0).value<CredentialStore::KeychainWait>(),
                     CredentialStore::KeychainWait::answering);
            slow.keychain->release();
            QTRY_VERIFY(slow.controller->tokenLoaded());
            QCOMPARE(slow.controller->token(), token);
            stores = slow.left();
        }
        QVERIFY(stores.file.isEmpty());

        // The keychain is gone at this launch: nothing is made in its place; when it is back, the token.
        {
            Launch away(usage, stores, [](InMemoryCredentialStore& k) { k.setFailure(noKeychain()); });
            QTRY_COMPARE(away.waiting->size(), 1);
            QCOMPARE(away.waiting->at(0).at(0).value<CredentialStore::KeychainWait>(),
                     CredentialStore::KeychainWait::stopped);
            away.settle();
            QVERIFY(!away.controller->tokenLoaded());
            QVERIFY(away.file->values().isEmpty());
            away.keychain->setFailure(std::nullopt);
            emit away.keychain->availabilityChanged();
            QTRY_VERIFY(away.controller->tokenLoaded());
            QCOMPARE(away.controller->token(), token);
            QCOMPARE(away.waiting->size(), 1);
            stores = away.left();
        }

        // The keychain stays locked (its unlock prompt cancelled): nothing is made in its place, nothing
        // written to the file; once the user unlocks it and asks again, the token.
        {
            Launch locked(usage, stores, [](InMemoryCredentialStore& k) {
                k.setFailure(CredentialResult::locked(QStringLiteral("The keychain's prompt was cancelled")));
            });
            QTRY_COMPARE(locked.waiting->size(), 1);
            QCOMPARE(locked.waiting->at(0).at(0).value<CredentialStore::KeychainWait>(),
                     CredentialStore::KeychainWait::locked);
            locked.settle();
            QVERIFY(!locked.controller->tokenLoaded());
            QVERIFY(locked.file->values().isEmpty());
            locked.controller->retryKeychain(); // still locked: asked again, not told again
            locked.settle();
            QCOMPARE(locked.waiting->size(), 1);
            locked.keychain->setFailure(std::nullopt);
            locked.controller->retryKeychain();
            QTRY_VERIFY(locked.controller->tokenLoaded());
            QCOMPARE(locked.controller->token(), token);
            stores = locked.left();
        }
        QVERIFY(stores.file.isEmpty());

        // A stale token in the file does not shadow the keychain's, where the latest went.
        stores.file.insert(kKey, QStringLiteral("lv_stale"));
        {
            Launch both(usage, stores, {});
            QTRY_VERIFY(both.controller->tokenLoaded());
            QCOMPARE(both.controller->token(), token);
            stores = both.left();
        }
        stores.file.clear();

        // The user makes a new one while the keychain is away: the file keeps it, and it stays the token
        // when the keychain is back, though the keychain still holds the old one.
        QString renewed;
        {
            Launch away(usage, stores, [](InMemoryCredentialStore& k) { k.setFailure(noKeychain()); });
            QTRY_COMPARE(away.waiting->size(), 1);
            away.controller->regenerateToken();
            renewed = away.controller->token();
            QVERIFY(renewed != token);
            QTRY_COMPARE(away.file->values().value(kKey), renewed);
            away.settle(); // the write's answer
            stores = away.left();
        }
        {
            Launch back(usage, stores, {});
            QTRY_VERIFY(back.controller->tokenLoaded());
            QCOMPARE(back.controller->token(), renewed);
            back.settle();
            QVERIFY(back.waiting->isEmpty());
        }
    }

    // A keychain that appears between launches does not take over from the file the token was kept in.
    void aKeychainThatAppearsLaterChangesNothing() {
        UsageFixture usage(UsageFixture::Providers::asDefault);
        Stores stores;
        QString token;
        {
            Launch none(usage, stores, [](InMemoryCredentialStore& k) { k.setFailure(noKeychain()); });
            QTRY_VERIFY(none.controller->tokenLoaded());
            token = none.controller->token();
            QTRY_COMPARE(none.file->values().value(kKey), token);
            none.settle();
            stores = none.left();
        }
        Launch appeared(usage, stores, {});
        QTRY_VERIFY(appeared.controller->tokenLoaded());
        QCOMPARE(appeared.controller->token(), token);
    }
};

QTEST_GUILESS_MAIN(TestWebhookTokenStays)
#include "TestWebhookTokenStays.moc"
