// The hot key through KDE's shortcut service, played by a stand-in on a private session bus.

#include "platform/KGlobalAccelShortcut.h"
#include "common/Stranger.h"
#include "platform/StandInKGlobalAccel.h"
#include "services/HotKey.h"

#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <memory>
#include <optional>

using namespace lumenvane;
using platformtest::StandInKGlobalAccel;
using State = ShortcutBinding::State;

// Stands at global scope, as the macro requires, and lets State be a column of test data.
Q_DECLARE_METATYPE(State)

namespace {

const Qt::KeyboardModifiers kCtrlAlt = Qt::ControlModifier | Qt::AltModifier;
// The service takes and gives keys as plain ints, with the key and its modifiers combined in one
// number. It is built from kCtrlAlt, which therefore has to be defined first.
const int kCtrlAltU = QKeyCombination(kCtrlAlt, Qt::Key_U).toCombined();

// The id of an action as the service gets it: the component, the action, then the readable text
// for each. Calls that concern an action are compared with all four parts, getComponent with the
// first alone.
const QStringList kActionId{QStringLiteral("lumenvane"), QStringLiteral("toggle-panel"), QStringLiteral("Lumenvane"),
                            QStringLiteral("Open the menu")};

// The three texts have to agree with the first, third and fourth parts of kActionId. The second,
// toggle-panel, is not passed in: the class supplies it, and a second action gets toggle-panel-2.
std::unique_ptr<KGlobalAccelShortcut> makeShortcuts() {
    return std::make_unique<KGlobalAccelShortcut>(QDBusConnection::sessionBus(), QStringLiteral("lumenvane"),
                                                  QStringLiteral("Lumenvane"), QStringLiteral("Open the menu"));
}

// True once every answer of the service has been handled and the bus knows what the application
// listens for: the calls' watchers are gone, and a round trip on the same connection follows the
// rule for the component's signal.
bool listening(const KGlobalAccelShortcut& shortcuts) {
    // The watchers are children of the facility, so one still there means a call whose answer has
    // not been handled yet. Returning false lets QTRY_VERIFY turn the event loop and ask again.
    if (!shortcuts.findChildren<QDBusPendingCallWatcher*>().isEmpty())
        return false;
    // Only the wait for the reply matters, not what it says. It has to go over the connection
    // makeShortcuts() hands out, since a round trip on another one would prove nothing about this
    // one's rules.
    QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.kde.kglobalaccel"));
    return true;
}

} // namespace

// Where a HotKey and its facility are both locals, the facility is declared first. Locals are
// destroyed in reverse, so the hot key goes while the facility it was given still exists.
class TestKGlobalAccelShortcut : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "needs a session bus (run under dbus-run-session)");
    }

    void bindingIsWhatTheServiceBound_data() {
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<std::optional<QList<int>>>("answer");
        QTest::addColumn<State>("state");
        QTest::addColumn<std::optional<QKeyCombination>>("keys");
        // Without a value the service is left to grant the keys it is asked for, so the first row
        // expects Ctrl+Alt+U back.
        const std::optional<QList<int>> asked;
        const std::optional<QKeyCombination> none;
        const QKeyCombination chosen(Qt::MetaModifier | Qt::ShiftModifier, Qt::Key_K);
        QTest::newRow("the keys asked") << true << false << asked << State::bound
                                        << std::optional<QKeyCombination>(QKeyCombination(kCtrlAlt, Qt::Key_U));
        QTest::newRow("held by another action: no keys")
            << true << false << std::optional<QList<int>>(QList<int>{}) << State::refused << none;
        // A list holding only 0 is no key either and has to be read like the empty list, not as a
        // binding to key 0.
        QTest::newRow("held by another action: an empty key")
            << true << false << std::optional<QList<int>>(QList<int>{0}) << State::refused << none;
        QTest::newRow("others, chosen in the desktop's settings")
            << true << false << std::optional<QList<int>>(QList<int>{chosen.toCombined()}) << State::bound
            << std::optional<QKeyCombination>(chosen);
        // A failed call and a missing service both have to end as refused, so that the hot key
        // does not stay pending for good.
        QTest::newRow("the service fails the call") << true << true << asked << State::refused << none;
        QTest::newRow("no service") << false << false << asked << State::refused << none;
    }
    void bindingIsWhatTheServiceBound() {
        QFETCH(bool, running);
        QFETCH(bool, fails);
        QFETCH(std::optional<QList<int>>, answer);
        QFETCH(State, state);
        QFETCH(std::optional<QKeyCombination>, keys);
        // Left empty in the row without a service, so that nobody owns the service's name.
        // Otherwise it exists, with its answers set, before the facility makes its first call.
        std::optional<StandInKGlobalAccel> service;
        if (running) {
            service.emplace();
            QVERIFY(service->isValid());
            service->answer = answer;
            service->fails = fails;
        }
        auto shortcuts = makeShortcuts();
        HotKey hotKey(*shortcuts, Qt::Key_U, kCtrlAlt, [] {});
        QVERIFY(hotKey.isRegistered());
        // Answers are handled in the event loop, which has not turned since the hot key was made.
        // This has to be checked before the first QTRY macro, which turns it.
        QCOMPARE(hotKey.binding().state, State::pending);
        QSignalSpy changed(&hotKey, &HotKey::bindingChanged);

        QTRY_COMPARE(hotKey.binding().state, state);
        QCOMPARE(hotKey.binding().keys, keys);
        QVERIFY(!changed.isEmpty());
        // Without a service there are no calls to look at, and the optional must not be
        // dereferenced.
        if (!running)
            return;
        // The action, its default keys, then the keys made live, as the service's own clients do.
        const QList<StandInKGlobalAccel::Call> calls = service->calls;
        // At least three, as the facility may go on to ask for the component. The check also
        // guards the at() calls below, and it holds for the row in which the service fails the
        // call.
        QVERIFY(calls.size() >= 3);
        QCOMPARE(calls.at(0).method, QStringLiteral("doRegister"));
        QCOMPARE(calls.at(0).actionId, kActionId);
        for (int i : {1, 2}) {
            QCOMPARE(calls.at(i).method, QStringLiteral("setShortcut"));
            QCOMPARE(calls.at(i).actionId, kActionId);
            QCOMPARE(calls.at(i).keys, QList<int>{kCtrlAltU});
        }
        QCOMPARE(calls.at(1).flags, 8u); // the default
        QCOMPARE(calls.at(2).flags, 2u); // present: the keys are live
    }

    void aPressRunsTheActionOnceOnTheMainThread() {
        StandInKGlobalAccel service;
        QVERIFY(service.isValid());
        auto shortcuts = makeShortcuts();
        // One entry for each run of the action, so the size counts the runs and the entries tell
        // where they ran.
        QList<QThread*> threads;
        HotKey hotKey(*shortcuts, Qt::Key_U, kCtrlAlt, [&] { threads.append(QThread::currentThread()); });
        QTRY_COMPARE(hotKey.binding().state, State::bound);
        // Bound does not yet mean listening: a press sent before the bus has the rule for the
        // component's signal would never reach us.
        QTRY_VERIFY(listening(*shortcuts));
        QCOMPARE(service.callsOf(QStringLiteral("getComponent")).size(), 1);
        QCOMPARE(service.callsOf(QStringLiteral("getComponent")).constFirst().actionId,
                 QStringList{QStringLiteral("lumenvane")});

        service.press(QStringLiteral("lumenvane"), QStringLiteral("toggle-panel"));
        QTRY_COMPARE(threads.size(), 1);
        QCOMPARE(threads.constFirst(), QThread::currentThread());
        // A second run caused by the same press would still be in the event loop; this turns it
        // once more before the count is taken.
        QCoreApplication::processEvents();
        QCOMPARE(threads.size(), 1);

        service.press(QStringLiteral("lumenvane"), QStringLiteral("toggle-panel"));
        QTRY_COMPARE(threads.size(), 2);
    }

    // Each row differs from a real press in one respect: the component, the action, the object
    // path or the sender. A row that fails thus points at the one check that is missing.
    void pressesForOthersRunNothing_data() {
        QTest::addColumn<QString>("component");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("fromService"); // else from another connection on the bus
        const QString ours = StandInKGlobalAccel::kComponentPath;
        QTest::newRow("another application's action of the same name") << "org.kde.konsole"
                                                                       << "toggle-panel" << ours << true;
        QTest::newRow("another action of ours") << "lumenvane"
                                                << "toggle-panel-2" << ours << true;
        QTest::newRow("another component's object") << "lumenvane"
                                                    << "toggle-panel"
                                                    << "/component/org_kde_konsole" << true;
        QTest::newRow("ours, from another connection than the service") << "lumenvane"
                                                                        << "toggle-panel" << ours << false;
    }
    void pressesForOthersRunNothing() {
        QFETCH(QString, component);
        QFETCH(QString, action);
        QFETCH(QString, path);
        QFETCH(bool, fromService);
        StandInKGlobalAccel service;
        QVERIFY(service.isValid());
        auto shortcuts = makeShortcuts();
        int runs = 0;
        HotKey hotKey(*shortcuts, Qt::Key_U, kCtrlAlt, [&] { ++runs; });
        QTRY_COMPARE(hotKey.binding().state, State::bound);
        QTRY_VERIFY(listening(*shortcuts));

        if (fromService) {
            service.press(component, action, path);
        } else {
            QDBusMessage signal = QDBusMessage::createSignal(path, QStringLiteral("org.kde.kglobalaccel.Component"),
                                                             QStringLiteral("globalShortcutPressed"));
            // The cast matters: a plain 4242 would travel as a 32-bit int, giving the signal
            // another signature than the one with a 64-bit third argument.
            signal << component << action << qlonglong(4242);
            QVERIFY(sendAsStranger({signal}));
            // One pass hands on the signal, the next runs the action the hot key defers to the event loop.
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
            // Checked here on its own, because the argument from order below holds for signals of
            // one sender only.
            QCOMPARE(runs, 0);
        }
        // Signals from one sender arrive in order: once ours has run, the other one has come and gone.
        service.press(QStringLiteral("lumenvane"), QStringLiteral("toggle-panel"));
        // Had the press for others run the action too, the count would end at 2 and not at 1.
        QTRY_VERIFY(runs > 0);
        QCoreApplication::processEvents();
        QCOMPARE(runs, 1);
    }

    void releasingMakesTheActionInactive_data() {
        QTest::addColumn<bool>("hotKeyGoes"); // else the facility goes, with the registration still held
        QTest::newRow("the hot key goes") << true;
        QTest::newRow("the shortcuts facility goes") << false;
    }
    void releasingMakesTheActionInactive() {
        QFETCH(bool, hotKeyGoes);
        StandInKGlobalAccel service;
        QVERIFY(service.isValid());
        auto shortcuts = makeShortcuts();
        int runs = 0;
        int otherRuns = 0;
        if (hotKeyGoes) {
            auto hotKey = std::make_unique<HotKey>(*shortcuts, Qt::Key_U, kCtrlAlt, [&] { ++runs; });
            // A second action that stays registered, so that releasing the first can be seen to
            // leave it alone. A result of 0 would mean that grab() failed.
            QVERIFY(shortcuts->grab(Qt::Key_I, kCtrlAlt, [&] { ++otherRuns; }) != 0);
            QTRY_COMPARE(hotKey->binding().state, State::bound);
            QTRY_VERIFY(listening(*shortcuts));
            hotKey.reset();
        } else {
            // Grabbed directly, without a HotKey, so that the facility can be destroyed while the
            // registration is still held and nothing is left that refers to it.
            QVERIFY(shortcuts->grab(Qt::Key_U, kCtrlAlt, [&] { ++runs; }) != 0);
            QTRY_VERIFY(listening(*shortcuts));
            shortcuts.reset();
        }
        // Exactly one call in both cases: the released action alone in the first, though another
        // is still held, and the only one there is in the second.
        QTRY_COMPARE(service.callsOf(QStringLiteral("setInactive")).size(), 1);
        QCOMPARE(service.callsOf(QStringLiteral("setInactive")).constFirst().actionId, kActionId);
        if (!hotKeyGoes)
            return;

        // A press the service still sends for the released action runs nothing; the other action, pressed
        // after it, still runs.
        service.press(QStringLiteral("lumenvane"), QStringLiteral("toggle-panel"));
        service.press(QStringLiteral("lumenvane"), QStringLiteral("toggle-panel-2"));
        // The released action was pressed first, so by the time the other one has run, that press
        // has been handled as well.
        QTRY_COMPARE(otherRuns, 1);
        QCoreApplication::processEvents();
        QCOMPARE(runs, 0);
    }

    // Keys the user binds later in the desktop's settings replace those the service answered first; none
    // is a refusal. A change to another application's action of the same name changes nothing.
    void keysBoundLaterInTheDesktopsSettings_data() {
        QTest::addColumn<bool>("sequences"); // yourShortcutsChanged, else yourShortcutGotChanged
        QTest::newRow("as keys") << false;
        QTest::newRow("as key sequences") << true;
    }
    void keysBoundLaterInTheDesktopsSettings() {
        QFETCH(bool, sequences);
        StandInKGlobalAccel service;
        QVERIFY(service.isValid());
        auto shortcuts = makeShortcuts();
        HotKey hotKey(*shortcuts, Qt::Key_U, kCtrlAlt, [] {});
        QTRY_COMPARE(hotKey.binding().state, State::bound);
        QSignalSpy changed(&hotKey, &HotKey::bindingChanged);

        // Sends the same change in the form the row asks for, so that the steps below serve both
        // signals.
        const auto change = [&](const QStringList& actionId, const QList<int>& keys) {
            if (!sequences) {
                service.change(actionId, keys);
                return;
            }
            QList<platformtest::KeySequence> list;
            // A key sequence has room for four keys. A single key fills the first place and leaves
            // the others 0.
            for (int key : keys)
                list.append({{key, 0, 0, 0}});
            service.changeSequences(actionId, list);
        };
        const QKeyCombination chosen(Qt::MetaModifier, Qt::Key_K);
        QStringList other = kActionId;
        // Only the component differs from our id. This change is sent before ours, so once ours is
        // seen the other has been handled too, and the count of 1 below shows that it changed
        // nothing.
        other[0] = QStringLiteral("org.kde.konsole");
        change(other, {QKeyCombination(Qt::MetaModifier, Qt::Key_J).toCombined()});
        change(kActionId, {chosen.toCombined()});
        QTRY_COMPARE(hotKey.binding().keys, std::optional<QKeyCombination>(chosen));
        QCOMPARE(hotKey.binding().state, State::bound);
        QCOMPARE(changed.size(), 1);

        // System Settings sends both; the second is no news.
        service.change(kActionId, {chosen.toCombined()});
        service.changeSequences(kActionId, {{{chosen.toCombined(), 0, 0, 0}}});
        const QKeyCombination again(Qt::ControlModifier | Qt::AltModifier, Qt::Key_J);
        change(kActionId, {again.toCombined()});
        QTRY_COMPARE(hotKey.binding().keys, std::optional<QKeyCombination>(again));
        // One for the first choice and one for this: the two repeats in between, one in each form,
        // added nothing.
        QCOMPARE(changed.size(), 2);

        // No keys left is told as an empty list in either form.
        change(kActionId, {});
        QTRY_COMPARE(hotKey.binding().state, State::refused);
        QVERIFY(!hotKey.binding().keys);
        QCOMPARE(changed.size(), 3);
    }

    // The service restarts: the new one is told of every action, its presses and changes are heard, and a
    // stranger's are not. While none runs, the keys run nothing and the binding says so.
    void followsTheServiceAcrossRestarts_data() {
        QTest::addColumn<bool>("runningAtFirst");
        QTest::newRow("restarted") << true;
        QTest::newRow("started after us") << false;
    }
    void followsTheServiceAcrossRestarts() {
        QFETCH(bool, runningAtFirst);
        // Held by pointer so that it can end in mid-test, which gives up the service's name. In
        // the second row there is none to begin with.
        auto first = runningAtFirst ? std::make_unique<StandInKGlobalAccel>() : nullptr;
        auto shortcuts = makeShortcuts();
        int runs = 0;
        HotKey hotKey(*shortcuts, Qt::Key_U, kCtrlAlt, [&] { ++runs; });
        if (first) {
            // Waits for a settled binding before the service goes, so that the refusal below comes
            // from its going and not from calls it never answered.
            QTRY_COMPARE(hotKey.binding().state, State::bound);
            QTRY_VERIFY(listening(*shortcuts));
            first.reset();
        }
        // Both rows meet here, one having lost its service and the other never having had one.
        // From now on they have to behave alike.
        QTRY_COMPARE(hotKey.binding().state, State::refused);

        StandInKGlobalAccel second;
        QVERIFY(second.isValid());
        const QKeyCombination chosen(Qt::ControlModifier | Qt::AltModifier, Qt::Key_J);
        // Set before the wait below turns the event loop, in which the facility learns of the new
        // service and registers with it. The hot key still asks for Ctrl+Alt+U, yet Ctrl+Alt+J is
        // what it has to show.
        second.answer = QList<int>{chosen.toCombined()}; // the keys the user bound before the restart
        QTRY_COMPARE(hotKey.binding().state, State::bound);
        QCOMPARE(hotKey.binding().keys, std::optional<QKeyCombination>(chosen));
        QCOMPARE(second.callsOf(QStringLiteral("doRegister")).size(), 1);
        QCOMPARE(second.callsOf(QStringLiteral("doRegister")).constFirst().actionId, kActionId);
        QTRY_VERIFY(listening(*shortcuts));
        QCOMPARE(second.callsOf(QStringLiteral("getComponent")).size(), 1);

        QDBusMessage stray = QDBusMessage::createSignal(StandInKGlobalAccel::kComponentPath,
                                                        QStringLiteral("org.kde.kglobalaccel.Component"),
                                                        QStringLiteral("globalShortcutPressed"));
        stray << QStringLiteral("lumenvane") << QStringLiteral("toggle-panel") << qlonglong(4242);
        // The stray signal is a genuine press in all but its sender. It goes out before the real
        // one, so if it were heard the count would end at 2.
        QVERIFY(sendAsStranger({stray}));
        second.press(QStringLiteral("lumenvane"), QStringLiteral("toggle-panel"));
        QTRY_COMPARE(runs, 1);
        QCoreApplication::processEvents();
        QCOMPARE(runs, 1);

        // Goes from Ctrl+Alt+J back to the keys first asked for, which shows that changes told by
        // the new service are heard as well as its presses.
        second.changeSequences(kActionId, {{{kCtrlAltU, 0, 0, 0}}});
        QTRY_COMPARE(hotKey.binding().keys, std::optional<QKeyCombination>(QKeyCombination(kCtrlAlt, Qt::Key_U)));
    }
};

// Runs with a QCoreApplication: the tests need an event loop for D-Bus but no display.
QTEST_GUILESS_MAIN(TestKGlobalAccelShortcut)
#include "TestKGlobalAccelShortcut.moc"
