#include "keyring/CredentialWait.h"
#include "platform/FallbackCredentialStore.h"
#include "platform/FileCredentialStore.h"
#include "platform/KeychainCredentialStore.h"

#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/wait.h>

using namespace lumenvane;

// Runs inside with-silent-keyring.sh: the Secret Service name is owned by a peer that never answers.
class TestHungKeychain : public QObject {
    Q_OBJECT
private slots:
    void silentServiceCountsAsNoKeychain() {
        KeychainCredentialStore store(QStringLiteral("Lumenvane"), 300);
        const auto read = readKey(store, "webhookToken");
        QCOMPARE(statusOf(read), QByteArray("noKeychain"));
        QVERIFY2(read->message.contains("did not answer"), qPrintable(read->message));
        QCOMPARE(statusOf(writeKey(store, "webhookToken", "lv_x")), QByteArray("noKeychain"));
        QCOMPARE(statusOf(removeKey(store, "webhookToken")), QByteArray("noKeychain"));
    }

    void fallbackStoreUsesTheFile() {
        QTemporaryDir dir;
        FileCredentialStore file(dir.filePath(QStringLiteral("credentials.json")));
        FallbackCredentialStore store(std::make_unique<KeychainCredentialStore>(QStringLiteral("Lumenvane"), 300),
                                      std::make_unique<FileCredentialStore>(file.filePath()));
        QCOMPARE(statusOf(writeKey(store, "webhookToken", "lv_hung")), QByteArray("ok"));
        QVERIFY(store.usingFallback());
        QCOMPARE(readKey(file, "webhookToken")->value, QStringLiteral("lv_hung"));
    }

    void destroyingTheStoreWithAJobPendingIsSafe() {
        bool called = false;
        {
            KeychainCredentialStore store(QStringLiteral("Lumenvane"), 60000);
            store.read("webhookToken", [&](const CredentialResult&) { called = true; });
            QTest::qWait(100);
        }
        QTest::qWait(100);
        QVERIFY(!called);
    }

    // Last: it ends the silent service. Its pending calls then fail, long after the store gave up on them.
    void aLateAnswerAfterTheTimeoutIsIgnored() {
        const int peer = qEnvironmentVariableIntValue("LUMENVANE_SILENT_SECRETS_PID");
        if (peer <= 0)
            QSKIP("not run under with-silent-keyring.sh");
        KeychainCredentialStore store(QStringLiteral("Lumenvane"), 300);
        int calls = 0;
        store.read("webhookToken", [&](const CredentialResult& r) {
            ++calls;
            QCOMPARE(r.status, CredentialStatus::noKeychain);
        });
        QTRY_COMPARE(calls, 1);

        QCOMPARE(::kill(peer, SIGTERM), 0);
        QCOMPARE(::waitpid(peer, nullptr, 0), peer);
        // Answered only after the bus has failed the earlier call, whose answer must change nothing.
        KeychainCredentialStore patient(QStringLiteral("Lumenvane"), 20000);
        QCOMPARE(statusOf(readKey(patient, "webhookToken")), QByteArray("noKeychain"));
        QCoreApplication::processEvents();
        QCOMPARE(calls, 1);
    }
};

QTEST_GUILESS_MAIN(TestHungKeychain)
#include "TestHungKeychain.moc"
