#include "platform/SingleInstance.h"

#include "common/Pipelined.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <cstring>
#include <memory>

using namespace lumenvane;

namespace {

const QString kService = QStringLiteral("app.lumenvane.Test");
const QString kPath = QStringLiteral("/app/lumenvane/Test");
const QString kInterface = QStringLiteral("org.freedesktop.Application");
const QStringList kActions = {QStringLiteral("settings")};

// Exit codes of the helper process, one per role.
int exitCodeOf(SingleInstance::Role role) {
    return 10 + int(role);
}

// A client in a process of its own that sends `count` Open calls of about 4 KB each without waiting for
// answers, then waits for them all: 0 when every one was answered.
int runFlood(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const int count = QString::fromLocal8Bit(argv[2]).toInt();
    QDBusMessage open = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Open"));
    open << QStringList{QStringLiteral("file:///") + QString(4000, u'a')} << QVariantMap();
    return pipelined(open, count, 60000) == count ? 0 : 1;
}

// The helper: a later launch in a process of its own, which claims and reports its role.
int runHelper(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QString action = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    SingleInstance instance(QDBusConnection::sessionBus(), kService, kActions);
    const SingleInstance::Role role = instance.claim(action, 5000);
    if (role == SingleInstance::Role::failed)
        fprintf(stderr, "%s\n", qPrintable(instance.error()));
    return exitCodeOf(role);
}

using Role = SingleInstance::Role;

} // namespace

Q_DECLARE_METATYPE(QVariantList)

class TestSingleInstance : public QObject {
    Q_OBJECT

    // A second connection to the same bus: a peer other than the instance under test.
    QDBusConnection peer() { return QDBusConnection::connectToBus(QDBusConnection::SessionBus, "peer"); }

    // Runs the helper (a later launch) and returns its exit code; `env` changes its environment.
    static int launchHelper(const QString& action = {}, const QProcessEnvironment& env = {}) {
        QProcess helper;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString& key : env.keys())
            environment.insert(key, env.value(key));
        helper.setProcessEnvironment(environment);
        helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        helper.start(QCoreApplication::applicationFilePath(), {"--claim", action});
        // The helper's blocking call needs our event loop to answer it.
        if (!QTest::qWaitFor([&] { return helper.state() == QProcess::NotRunning; }, 15000))
            return -1;
        return helper.exitStatus() == QProcess::NormalExit ? helper.exitCode() : -1;
    }

    static QDBusMessage call(QDBusConnection bus, const QString& method, const QVariantList& args) {
        QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
        message.setArguments(args);
        QDBusPendingCallWatcher watcher(bus.asyncCall(message, 5000));
        if (!QTest::qWaitFor([&] { return watcher.isFinished(); }, 6000))
            return {};
        return watcher.reply();
    }

private slots:
    void initTestCase() {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "needs a session bus (run under session-bus.sh)");
    }

    void objectPathFollowsTheName() {
        QCOMPARE(SingleInstance::objectPathOf(QStringLiteral("app.lumenvane.Lumenvane")),
                 QStringLiteral("/app/lumenvane/Lumenvane"));
        QCOMPARE(SingleInstance::objectPathOf(QStringLiteral("org.example.my-app")),
                 QStringLiteral("/org/example/my_app"));
    }

    // Each method of the interface, as the desktop or another launch calls it, and what it asks for.
    void requestsReachTheRunningInstance_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariantList>("args");
        QTest::addColumn<QString>("expected"); // "activate", an action name, or an error name
        const QVariantMap platform{{"desktop-startup-id", "x"}};
        QTest::newRow("Activate") << "Activate" << QVariantList{platform} << "activate";
        QTest::newRow("Open") << "Open" << QVariantList{QStringList{"file:///tmp/a"}, platform} << "activate";
        QTest::newRow("ActivateAction settings")
            << "ActivateAction" << QVariantList{"settings", QVariantList(), platform} << "settings";
        QTest::newRow("ActivateAction with a parameter")
            << "ActivateAction"
            << QVariantList{"settings", QVariantList{QVariant::fromValue(QDBusVariant(1))}, platform} << "settings";
        QTest::newRow("unknown action") << "ActivateAction" << QVariantList{"quit", QVariantList(), platform}
                                        << "org.freedesktop.DBus.Error.InvalidArgs";
        QTest::newRow("wrong signature") << "ActivateAction" << QVariantList{"settings"}
                                         << "org.freedesktop.DBus.Error.UnknownMethod";
    }
    void requestsReachTheRunningInstance() {
        QFETCH(QString, method);
        QFETCH(QVariantList, args);
        QFETCH(QString, expected);
        SingleInstance instance(QDBusConnection::sessionBus(), kService, kActions);
        QCOMPARE(instance.claim(), Role::primary);
        QSignalSpy activated(&instance, &SingleInstance::activateRequested);
        QSignalSpy actions(&instance, &SingleInstance::actionRequested);

        const QDBusMessage reply = call(peer(), method, args);
        if (expected.startsWith("org.freedesktop.DBus.Error")) {
            QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
            QCOMPARE(reply.errorName(), expected);
            QCOMPARE(activated.count() + actions.count(), 0);
            return;
        }
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        // Answered on the bus's thread, told to this one right after.
        if (expected == "activate") {
            QTRY_COMPARE(activated.count(), 1);
            QCOMPARE(actions.count(), 0);
        } else {
            QTRY_COMPARE(actions.count(), 1);
            QCOMPARE(activated.count(), 0);
            QCOMPARE(actions.at(0).at(0).toString(), expected);
        }
    }

    // The interface is introspectable with the standard signatures.
    void introspection() {
        SingleInstance instance(QDBusConnection::sessionBus(), kService, kActions);
        QCOMPARE(instance.claim(), Role::primary);
        QDBusMessage introspect =
            QDBusMessage::createMethodCall(kService, kPath, "org.freedesktop.DBus.Introspectable", "Introspect");
        QDBusPendingCallWatcher watcher(peer().asyncCall(introspect));
        QTRY_VERIFY(watcher.isFinished());
        const QString xml = watcher.reply().arguments().value(0).toString();
        QVERIFY2(xml.contains(R"(<interface name="org.freedesktop.Application">)"), qPrintable(xml));
        for (const char* method : {"Activate", "Open", "ActivateAction"})
            QVERIFY2(xml.contains(QStringLiteral(R"(<method name="%1">)").arg(method)), method);
        QVERIFY(xml.contains(R"(<arg name="uris" type="as" direction="in"/>)"));
        QVERIFY(xml.contains(R"(<arg name="parameter" type="av" direction="in"/>)"));
        QVERIFY(xml.contains(R"(<arg name="platformData" type="a{sv}" direction="in"/>)"));
    }

    // A later launch hands over to the running instance and ends; the running one hears what was asked.
    void laterLaunchHandsOver_data() {
        QTest::addColumn<QString>("action");
        QTest::newRow("plain launch") << QString();
        QTest::newRow("settings") << QStringLiteral("settings");
    }
    void laterLaunchHandsOver() {
        QFETCH(QString, action);
        SingleInstance instance(QDBusConnection::sessionBus(), kService, kActions);
        QCOMPARE(instance.claim(), Role::primary);
        QSignalSpy activated(&instance, &SingleInstance::activateRequested);
        QSignalSpy actions(&instance, &SingleInstance::actionRequested);
        QCOMPARE(launchHelper(action), exitCodeOf(Role::handedOver));
        QTRY_COMPARE(activated.count() + actions.count(), 1);
        QCOMPARE(activated.count(), action.isEmpty() ? 1 : 0);
        // The running instance still owns the name.
        QCOMPARE(peer().interface()->serviceOwner(kService).value(), QDBusConnection::sessionBus().baseService());
    }

    // Requests sent one after the other without waiting, from a process of its own, 80 MB in all (more than the
    // bus library holds unanswered before it stops reading): every one is answered, they are acted on far
    // fewer times than sent, and the running instance still takes a later launch.
    void aFloodOfRequestsLeavesTheInstanceAnswering() {
        SingleInstance instance(QDBusConnection::sessionBus(), kService, kActions);
        QCOMPARE(instance.claim(), Role::primary);
        QSignalSpy activated(&instance, &SingleInstance::activateRequested);
        constexpr int kCount = 20000;
        QProcess flood;
        flood.setProcessChannelMode(QProcess::ForwardedChannels);
        flood.start(QCoreApplication::applicationFilePath(), {"--flood", QString::number(kCount)});
        QTRY_VERIFY_WITH_TIMEOUT(flood.state() == QProcess::NotRunning, 90000);
        QCOMPARE(flood.exitStatus(), QProcess::NormalExit);
        QCOMPARE(flood.exitCode(), 0);
        QVERIFY(activated.count() >= 1);
        QVERIFY2(activated.count() < kCount, qPrintable(QString::number(activated.count())));
        activated.clear();
        QCOMPARE(launchHelper(), exitCodeOf(Role::handedOver));
        QTRY_COMPARE(activated.count(), 1);
    }

    // Alone, a launch becomes the running instance; when it ends, the name is free for the next one.
    void firstLaunchOwnsTheName() {
        QCOMPARE(launchHelper(), exitCodeOf(Role::primary));
        QTRY_VERIFY(!peer().interface()->isServiceRegistered(kService).value());
        SingleInstance instance(QDBusConnection::sessionBus(), kService, kActions);
        QCOMPARE(instance.claim(), Role::primary);
    }

    // The name is held by something that does not serve the interface: the launch reports it, it does
    // not start a second copy.
    void ownerThatDoesNotAnswerFails() {
        QDBusConnection squatter = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "squatter");
        QVERIFY(squatter.registerService(kService));
        QCOMPARE(launchHelper("settings"), exitCodeOf(Role::failed));
        QVERIFY(squatter.unregisterService(kService));
        QDBusConnection::disconnectFromBus("squatter");
    }

    // Without a session bus a launch runs on its own.
    void noBus() {
        QProcessEnvironment env;
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lumenvane-test-bus");
        QCOMPARE(launchHelper({}, env), exitCodeOf(Role::noBus));
    }
};

int main(int argc, char* argv[]) {
    if (argc > 1 && std::strcmp(argv[1], "--claim") == 0)
        return runHelper(argc, argv);
    if (argc > 2 && std::strcmp(argv[1], "--flood") == 0)
        return runFlood(argc, argv);
    QCoreApplication app(argc, argv);
    TestSingleInstance test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestSingleInstance.moc"
