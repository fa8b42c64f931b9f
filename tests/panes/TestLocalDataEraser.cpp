#include "services/LocalDataEraser.h"

#include "panes/LocalDataFixture.h"

#include <QDBusConnection>
#include <QTest>

using namespace lumenvane;
using panesfixture::LocalData;

class TestLocalDataEraser : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "needs a session bus (run under dbus-run-session)");
    }

    void erasesEverythingTheApplicationKeeps() {
        LocalData data;
        QVERIFY(data.build());
        const bool defaultPortFree = !panesfixture::portTaken(quint16(AppSettings::defaultWebhookPort));

        LocalDataEraser(*data.store, *data.notifier, data.settings, *data.access, *data.webhook).eraseAll();

        // Synchronously, before any event is handled: the in-memory state of a fresh install.
        QVERIFY(data.store->usage().empty());
        QVERIFY(data.notifier->reminded().isEmpty());
        QVERIFY(data.notifier->scheduledAtReset().isEmpty());
        QVERIFY(data.center->pendingRequests().isEmpty());
        QVERIFY(!data.settings.enabledClaude());
        QVERIFY(!data.settings.enabledChatGPT());
        QVERIFY(!data.settings.claudeAskUsage());
        QVERIFY(!data.settings.onboardingDone());
        QCOMPARE(data.settings.barStyle(), BarStyle::classic);
        QCOMPARE(data.settings.webhookPort(), AppSettings::defaultWebhookPort);
        QCOMPARE(data.access->home(), QString());
        const QString newToken = data.webhook->token();
        QVERIFY(newToken != panesfixture::kOldToken);
        QVERIFY(newToken.startsWith(QLatin1String(WebhookController::kTokenPrefix)));

        // On disk: only fresh settings are left in the defaults; the new token is in the credential store.
        const QStringList keys = data.keysOnDisk();
        for (const QString& gone :
             {QString::fromLatin1(UsageStore::kSnapshotKey), QString(Notifier::remindedKey),
              QString(Notifier::scheduledKey), HomeAccess::grantKey,
              QString(FreedesktopNotificationCenter::pendingKey), QStringLiteral("someKeyOfAnOlderRelease")})
            QVERIFY2(!keys.contains(gone), qPrintable(gone));
        QCOMPARE(testfiles::readObject(data.defaultsPath()).value(QStringLiteral("webhookPort")).toInteger(),
                 AppSettings::defaultWebhookPort);
        QTRY_COMPARE(data.storedToken(), newToken);

        // The notice on screen is withdrawn from the server.
        QTRY_VERIFY(data.server.closed.contains(data.shownNotice));

        // The custom port is let go; the default one is listened on (the next test covers it being busy).
        QTRY_VERIFY(!panesfixture::portTaken(data.customPort));
        if (defaultPortFree)
            QTRY_COMPARE(data.webhook->state(),
                         WebhookServer::State::listening(quint16(AppSettings::defaultWebhookPort)));
        else
            qWarning("another program holds the default webhook port; listening on it is not checked");

        // Nothing that is not the application's own changed.
        for (auto it = data.foreignFiles.cbegin(); it != data.foreignFiles.cend(); ++it)
            QCOMPARE(testfiles::read(it.key()), it.value());
    }

    // Where the default port is taken, the webhook keeps trying, starting from the first retry delay.
    void retriesFromTwoSecondsWhenTheDefaultPortIsBusy() {
        LocalData data;
        QVERIFY(data.build());
        QTcpServer holder; // may fail when another program holds the port: busy all the same
        holder.listen(QHostAddress::LocalHost, quint16(AppSettings::defaultWebhookPort));
        QVERIFY(panesfixture::portTaken(quint16(AppSettings::defaultWebhookPort)));

        LocalDataEraser(*data.store, *data.notifier, data.settings, *data.access, *data.webhook).eraseAll();

        QTRY_VERIFY(data.webhook->retryPending());
        QCOMPARE(data.webhook->state().kind(), WebhookServer::State::Kind::failed);
        QCOMPARE(data.webhook->retryTimer().interval(), 2000);
        QTRY_VERIFY(!panesfixture::portTaken(data.customPort));
    }
};

QTEST_GUILESS_MAIN(TestLocalDataEraser)
#include "TestLocalDataEraser.moc"
