#include "keyring/CredentialWait.h"
#include "keyring/KeychainLaunch.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QPasswordDigestor>
#include <QProcess>
#include <QRandomGenerator>

#include <csignal>

using namespace lumenvane;
using keyring::Launch;

namespace {

// The real kwalletd5 of the test's session (with-kwallet.sh), driven as a Plasma session does.
struct KWallet {
    static constexpr QByteArrayView password{"pw"};

    static QString saltFile() {
        return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/kwalletd/kdewallet.salt");
    }
    // The wallet's salt, as kwalletd5 keeps it, so that the key pam_kwallet would derive from the password
    // is known before the wallet exists.
    static bool makeSalt() {
        QByteArray salt(56, Qt::Uninitialized);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(salt.data()), salt.size() / 4);
        QDir().mkpath(QFileInfo(saltFile()).absolutePath());
        QFile file(saltFile());
        return file.open(QIODevice::WriteOnly) && file.write(salt) == salt.size();
    }
    static QByteArray passwordKey() {
        QFile file(saltFile());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha512, password.toByteArray(), file.readAll(),
                                                  50000, 56);
    }
    static QDBusMessage call(const QString& method, const QList<QVariant>& arguments, int timeoutMs = 20000) {
        QDBusMessage message =
            QDBusMessage::createMethodCall(QStringLiteral("org.kde.kwalletd5"), QStringLiteral("/modules/kwalletd5"),
                                           QStringLiteral("org.kde.KWallet"), method);
        message.setArguments(arguments);
        return QDBusConnection::sessionBus().call(message, QDBus::Block, timeoutMs);
    }
    static bool running() {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.kde.kwalletd5"));
    }
    // Opens (and first makes) the wallet without a dialog, as pam_kwallet does at login; starts kwalletd5 when
    // it is startable.
    static bool openAtLogin() {
        QDBusMessage message =
            QDBusMessage::createMethodCall(QStringLiteral("org.kde.kwalletd5"), QStringLiteral("/modules/kwalletd5"),
                                           QStringLiteral("org.kde.KWallet"), QStringLiteral("pamOpen"));
        message.setArguments({QStringLiteral("kdewallet"), passwordKey(), 0});
        if (!QDBusConnection::sessionBus().send(message))
            return false;
        // Answered after the pamOpen before it.
        return call(QStringLiteral("isOpen"), {QStringLiteral("kdewallet")}).arguments().value(0).toBool();
    }
    static QString entry(const QString& key) {
        const int handle =
            call(QStringLiteral("open"), {QStringLiteral("kdewallet"), qlonglong(0), QStringLiteral("Lumenvane")})
                .arguments()
                .value(0, -1)
                .toInt();
        return call(QStringLiteral("readPassword"),
                    {handle, QStringLiteral("Lumenvane"), key, QStringLiteral("Lumenvane")})
            .arguments()
            .value(0)
            .toString();
    }
    // As at logout: an open wallet is saved (kwalletd5 saves a few seconds after a change), then kwalletd5 ends.
    static bool stop() {
        if (call(QStringLiteral("isOpen"), {QStringLiteral("kdewallet")}, 2000).arguments().value(0).toBool()) {
            const int handle =
                call(QStringLiteral("open"), {QStringLiteral("kdewallet"), qlonglong(0), QStringLiteral("Lumenvane")})
                    .arguments()
                    .value(0, -1)
                    .toInt();
            if (call(QStringLiteral("sync"), {handle, QStringLiteral("Lumenvane")}).type() !=
                QDBusMessage::ReplyMessage)
                return false;
        }
        const QDBusReply<uint> pid =
            QDBusConnection::sessionBus().interface()->servicePid(QStringLiteral("org.kde.kwalletd5"));
        if (!pid.isValid() || ::kill(pid_t(pid.value()), SIGTERM) != 0)
            return false;
        return QTest::qWaitFor([] { return !running(); }, 20000);
    }
    // Whether the bus may start kwalletd5 on demand.
    static bool setStartable(bool startable) {
        const QString folder = qEnvironmentVariable("LUMENVANE_KWALLET_SERVICES");
        const QString file = folder + QStringLiteral("/org.kde.kwalletd5.service");
        const QString kept = folder + QStringLiteral("/kwalletd5.kept");
        if (startable ? !QFile::rename(kept, file) : !QFile::rename(file, kept))
            return false;
        const QDBusMessage reload = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ReloadConfig"));
        return QDBusConnection::sessionBus().call(reload).type() == QDBusMessage::ReplyMessage;
    }
    // Types the wallet's password into kwalletd5's dialog, as the user does.
    static bool typePassword() {
        const auto xdotool = [](const QStringList& arguments) {
            QProcess p;
            p.start(QStringLiteral("xdotool"), arguments);
            return p.waitForFinished(30000) && p.exitCode() == 0 ? QString::fromUtf8(p.readAllStandardOutput())
                                                                 : QString();
        };
        const QStringList windows = xdotool({"search", "--sync", "--onlyvisible", "--name", "KDE Wallet Service"})
                                        .split(u'\n', Qt::SkipEmptyParts);
        if (windows.isEmpty())
            return false;
        xdotool({"windowfocus", "--sync", windows.constLast()});
        xdotool({"type", "--delay", "30", QString::fromLatin1(password)});
        xdotool({"key", "Return"});
        return true;
    }
    static bool dialogShown() {
        QProcess p;
        p.start(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", "KDE Wallet Service"});
        return p.waitForFinished(10000) && !p.readAllStandardOutput().trimmed().isEmpty();
    }
    static bool setFirstUse(bool firstUse) {
        QFile rc(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/kwalletrc"));
        if (!rc.open(QIODevice::ReadOnly))
            return false;
        QByteArray text = rc.readAll();
        rc.close();
        text.replace(firstUse ? "First Use=false" : "First Use=true", firstUse ? "First Use=true" : "First Use=false");
        return rc.open(QIODevice::WriteOnly | QIODevice::Truncate) && rc.write(text) == text.size();
    }
};

// Items the token left on the Secret Service side of kwalletd5 (none: it is kept in the wallet's folder).
int secretServiceItems() {
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    message.setArguments(
        {QVariant::fromValue(QMap<QString, QString>{{QStringLiteral("server"), QStringLiteral("Lumenvane")}})});
    const QDBusMessage reply = QDBusConnection::sessionBus().call(message, QDBus::Block, 20000);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return 0;
    int count = 0;
    for (const QVariant& list : reply.arguments()) {
        QList<QDBusObjectPath> paths;
        list.value<QDBusArgument>() >> paths;
        count += int(paths.size());
    }
    return count;
}

} // namespace

// Runs inside with-kwallet.sh: a Plasma 5 session's kwalletd5, started on demand, asking for the wallet's
// password (typed late into its dialog) or running its first-use wizard (never answered), stopped and back.
// The token is kept in the wallet's folder, read back from there and never replaced: the webhook waits and
// answers to the old token once kwalletd5 does.
class TestKWalletToken : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (const QString why = qEnvironmentVariable("LUMENVANE_NO_KWALLET"); !why.isEmpty())
            QSKIP(qPrintable(why));
        qDBusRegisterMetaType<QMap<QString, QString>>();
        QVERIFY(KWallet::makeSalt());
    }

    // First: no wallet yet, and kwalletd5 runs its first-use wizard for the first token. Nothing is made
    // or written anywhere while the wizard is open, past the bus's default 25 s call timeout.
    void theFirstUseWizardIsWaitedFor() {
        QVERIFY(KWallet::setFirstUse(true));
        UsageFixture usage(UsageFixture::Providers::asDefault);
        const quint16 port = keyring::freePort();
        {
            Launch wizard(usage, port, 300);
            QTRY_COMPARE_WITH_TIMEOUT(wizard.told(), QList{CredentialStore::KeychainWait::answering}, 20000);
            QTRY_VERIFY_WITH_TIMEOUT(KWallet::running(), 20000);
            QTest::qWait(26000);
            QVERIFY(!wizard.controller->tokenLoaded());
            QCOMPARE(wizard.told(), QList{CredentialStore::KeychainWait::answering});
            QVERIFY(wizard.controller->statusText().startsWith(QStringLiteral("Waiting for the keychain to answer")));
            QCOMPARE(keyring::postUsage(port, QStringLiteral("lv_any")), 0);
            QVERIFY(!QFile::exists(Launch::filePath(usage)));
        }
        QVERIFY(KWallet::stop());
        QVERIFY(KWallet::setFirstUse(false));
    }

    void theTokenStaysInTheWallet() {
        UsageFixture usage(UsageFixture::Providers::asDefault);
        const quint16 port = keyring::freePort();
        const QString file = Launch::filePath(usage);

        // A session whose wallet was opened at login: the first token goes to the wallet's folder.
        QVERIFY(KWallet::openAtLogin());
        QString token;
        {
            Launch first(usage, port);
            QTRY_VERIFY_WITH_TIMEOUT(first.listening(), 20000);
            token = first.controller->token();
            QCOMPARE(keyring::postUsage(port, token), 200);
            QTRY_COMPARE(static_cast<KeychainCredentialStore*>(first.keychain)->keychainOf("webhookToken"),
                         QStringLiteral("kwallet5"));
        }
        QCOMPARE(KWallet::entry(QStringLiteral("webhookToken")), token);
        QCOMPARE(secretServiceItems(), 0);

        // Re-login: kwalletd5 not running, started on demand by the token's read, asking for the wallet's
        // password. The wait is told as such, the webhook is off, and nothing is asked of the Secret Service
        // side or written to the file. The user gives up (kwalletd5 ends with its dialog): the wait goes on
        // until kwalletd5 is back with the wallet open, and then the old token answers.
        QVERIFY(KWallet::stop());
        {
            Launch relogin(usage, port, 300);
            QTRY_COMPARE_WITH_TIMEOUT(relogin.told(), QList{CredentialStore::KeychainWait::answering}, 20000);
            QTRY_VERIFY_WITH_TIMEOUT(KWallet::running(), 20000);
            QVERIFY(!relogin.controller->tokenLoaded());
            QCOMPARE(keyring::postUsage(port, token), 0);
            QCOMPARE(secretServiceItems(), 0);

            QVERIFY(KWallet::stop());
            QTRY_COMPARE_WITH_TIMEOUT(
                relogin.told(),
                (QList{CredentialStore::KeychainWait::answering, CredentialStore::KeychainWait::stopped}), 20000);
            QCOMPARE(relogin.controller->statusText(), QStringLiteral("Waiting for the keychain to start"));
            QVERIFY(!QFile::exists(file));

            QVERIFY(KWallet::openAtLogin());
            QTRY_VERIFY_WITH_TIMEOUT(relogin.listening(), 20000);
            QCOMPARE(relogin.controller->token(), token);
            QCOMPARE(keyring::postUsage(port, token), 200);
            QCOMPARE(relogin.answered->size(), 1);
        }

        // kwalletd5 gone at the start and not startable (as where it cannot start): the wait is told once;
        // when it is back, the old token.
        QVERIFY(KWallet::stop());
        QVERIFY(KWallet::setStartable(false));
        {
            Launch gone(usage, port);
            QTRY_COMPARE_WITH_TIMEOUT(gone.told(), QList{CredentialStore::KeychainWait::stopped}, 20000);
            QVERIFY(!gone.controller->tokenLoaded());
            QCOMPARE(keyring::postUsage(port, token), 0);
            QVERIFY(!QFile::exists(file));

            QVERIFY(KWallet::setStartable(true));
            QVERIFY(KWallet::openAtLogin());
            QTRY_VERIFY_WITH_TIMEOUT(gone.listening(), 20000);
            QCOMPARE(gone.controller->token(), token);
            QCOMPARE(keyring::postUsage(port, token), 200);
            QCOMPARE(gone.told(), QList{CredentialStore::KeychainWait::stopped});
        }
        QCOMPARE(KWallet::entry(QStringLiteral("webhookToken")), token);

        // Re-login again, and the wallet's password is typed into kwalletd5's dialog long after it opened
        // (past the bus's default 25 s call timeout): the webhook starts as soon as it is typed.
        QVERIFY(KWallet::stop());
        {
            Launch late(usage, port, 300);
            QTRY_COMPARE_WITH_TIMEOUT(late.told(), QList{CredentialStore::KeychainWait::answering}, 20000);
            QTRY_VERIFY_WITH_TIMEOUT(KWallet::dialogShown(), 20000);
            QTest::qWait(26000);
            QVERIFY(!late.controller->tokenLoaded());
            QCOMPARE(keyring::postUsage(port, token), 0);
            QVERIFY(KWallet::typePassword());
            QTRY_VERIFY_WITH_TIMEOUT(late.listening(), 20000);
            QCOMPARE(late.controller->token(), token);
            QCOMPARE(keyring::postUsage(port, token), 200);
            QCOMPARE(late.answered->size(), 1);
            QCOMPARE(late.told(), QList{CredentialStore::KeychainWait::answering});
        }
        QCOMPARE(secretServiceItems(), 0);
        QVERIFY(!QFile::exists(file));
    }
};

QTEST_GUILESS_MAIN(TestKWalletToken)
#include "TestKWalletToken.moc"
