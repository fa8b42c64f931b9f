#include "keyring/CredentialWait.h"
#include "platform/FallbackCredentialStore.h"
#include "platform/FileCredentialStore.h"
#include "platform/KeychainCredentialStore.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/wait.h>

using namespace lumenvane;

// Runs inside with-silent-keyring.sh: the Secret Service name is owned by a peer that never answers, as
// a keychain waiting on its user would. It is waited for, never taken for a missing keychain.
class TestHungKeychain : public QObject {
    Q_OBJECT
private slots:
    void aSilentServiceIsWaitedForAndSaidToBeSlow() {
        KeychainCredentialStore store(QStringLiteral("Lumenvane"), 300);
        QSignalSpy slow(&store, &CredentialStore::slow);
        int answers = 0;
        store.read(QStringLiteral("webhookToken"), [&](const CredentialResult&) { ++answers; });
        QTRY_COMPARE(slow.size(), 1);
        QCOMPARE(answers, 0);
    }

    // The token is neither made anew nor written to the file while the keychain says nothing; what waits
    // is told once.
    void theFallbackWaitsTooAndSaysSoOnce() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("credentials.json"));
        FallbackCredentialStore store(std::make_unique<KeychainCredentialStore>(QStringLiteral("Lumenvane"), 300),
                                      std::make_unique<FileCredentialStore>(file));
        QSignalSpy waiting(&store, &CredentialStore::waitingForKeychain);
        int answers = 0;
        store.read(QStringLiteral("webhookToken"), [&](const CredentialResult&) { ++answers; });
        store.write(QStringLiteral("other"), QStringLiteral("lv_x"), [&](const CredentialResult&) { ++answers; });
        QTRY_COMPARE(waiting.size(), 1);
        QCOMPARE(waiting.at(0).at(0).value<CredentialStore::KeychainWait>(), CredentialStore::KeychainWait::answering);
        QCOMPARE(answers, 0);
        QVERIFY(!store.usingFallback());
        QVERIFY(!QFile::exists(file));
    }

    void destroyingTheStoreWithAJobPendingIsSafe() {
        bool called = false;
        {
            KeychainCredentialStore store(QStringLiteral("Lumenvane"), 60000);
            QSignalSpy slow(&store, &CredentialStore::slow);
            store.read("webhookToken", [&](const CredentialResult&) { called = true; });
            QVERIFY(!slow.wait(100)); // the job is under way: nothing answered
        }
        QTest::qWait(100);
        QVERIFY(!called);
    }

    // Last: it ends the silent service. The call waiting on it then fails, and that is the answer, once.
    void theAnswerComesWhenTheServiceGoes() {
        const int peer = qEnvironmentVariableIntValue("LUMENVANE_SILENT_SECRETS_PID");
        if (peer <= 0)
            QSKIP("not run under with-silent-keyring.sh");
        KeychainCredentialStore store(QStringLiteral("Lumenvane"), 300);
        QSignalSpy slow(&store, &CredentialStore::slow);
        QList<CredentialResult> answers;
        store.read("webhookToken", [&](const CredentialResult& r) { answers.append(r); });
        QTRY_COMPARE(slow.size(), 1);
        QVERIFY(answers.isEmpty());

        QCOMPARE(::kill(peer, SIGTERM), 0);
        QCOMPARE(::waitpid(peer, nullptr, 0), peer);
        QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 1, 30000);
        QCOMPARE(answers.constFirst().status, CredentialStatus::noKeychain);
        // Answered only after the bus has failed the earlier call, whose answer must change nothing more.
        KeychainCredentialStore later(QStringLiteral("Lumenvane"), 20000);
        QCOMPARE(statusOf(readKey(later, "webhookToken")), QByteArray("noKeychain"));
        QCOMPARE(answers.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestHungKeychain)
#include "TestHungKeychain.moc"
