// The hot key through the desktop portal's GlobalShortcuts, played by a stand-in on a private session bus.

#include "platform/PortalGlobalShortcut.h"
#include "common/Stranger.h"
#include "platform/StandInShortcutPortal.h"
#include "services/HotKey.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <memory>

using namespace lumenvane;
using platformtest::StandInShortcutPortal;
using State = ShortcutBinding::State;

// Makes State usable as a data column.
Q_DECLARE_METATYPE(State)

namespace {
// An activation that is not a press of our shortcut.
enum class Stray { otherSession, otherShortcut, otherSender };
} // namespace

// The macro specializes a template of Qt's and must stand at global scope, so the unnamed
// namespace is closed before it and opened again below.
Q_DECLARE_METATYPE(Stray)

namespace {

const Qt::KeyboardModifiers kCtrlAlt = Qt::ControlModifier | Qt::AltModifier;
const QString kDescription = QStringLiteral("Open the Lumenvane menu");
const QString kId = QStringLiteral("toggle-panel");

// A pointer, so that a test can destroy the object at a moment of its choosing. Tests declare it
// before the HotKey that uses it, which makes it outlive that HotKey.
std::unique_ptr<PortalGlobalShortcut> makeShortcuts() {
    return std::make_unique<PortalGlobalShortcut>(QDBusConnection::sessionBus(), kDescription);
}

} // namespace

class TestPortalGlobalShortcut : public QObject {
    Q_OBJECT
private slots:
    // A failure here keeps QTest from running the other tests, which could only time out without a
    // bus.
    void initTestCase() {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "needs a session bus (run under dbus-run-session)");
    }

    void triggerAsTheShortcutsNamesWriteIt_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<QString>("trigger");
        QTest::newRow("Ctrl+Alt+U") << int(Qt::Key_U) << kCtrlAlt << "CTRL+ALT+u";
        QTest::newRow("a letter alone") << int(Qt::Key_A) << Qt::KeyboardModifiers() << "a";
        QTest::newRow("the last letter") << int(Qt::Key_Z) << Qt::KeyboardModifiers(Qt::ControlModifier) << "CTRL+z";
        QTest::newRow("a digit") << int(Qt::Key_5) << Qt::KeyboardModifiers(Qt::AltModifier) << "ALT+5";
        // The names come in one fixed order, whatever order the flags are combined in. Meta is
        // written as LOGO.
        QTest::newRow("every modifier, in order")
            << int(Qt::Key_K) << (Qt::MetaModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier)
            << "CTRL+ALT+SHIFT+LOGO+k";
        QTest::newRow("F1") << int(Qt::Key_F1) << Qt::KeyboardModifiers(Qt::MetaModifier) << "LOGO+F1";
        QTest::newRow("F24") << int(Qt::Key_F24) << Qt::KeyboardModifiers() << "F24";
        // Qt sets this flag for keys on the number pad. It is dropped, so 7 gives the same trigger
        // from either place.
        QTest::newRow("the keypad flag is no modifier")
            << int(Qt::Key_7) << (Qt::ControlModifier | Qt::KeypadModifier) << "CTRL+7";
        // F24 is the last function key with a name here. An empty string means that the key has no
        // trigger.
        QTest::newRow("F25: none to name") << int(Qt::Key_F25) << Qt::KeyboardModifiers() << "";
        QTest::newRow("Space: none to name") << int(Qt::Key_Space) << kCtrlAlt << "";
        QTest::newRow("a modifier key: none to name")
            << int(Qt::Key_Control) << Qt::KeyboardModifiers(Qt::AltModifier) << "";
    }
    void triggerAsTheShortcutsNamesWriteIt() {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(QString, trigger);
        QCOMPARE(PortalGlobalShortcut::trigger(Qt::Key(key), modifiers), trigger);
    }

    void bindingIsWhatThePortalAnswered_data() {
        QTest::addColumn<bool>("running");
        // In both response columns 0 is success, and any other value is a refusal: 1 when the user
        // cancels, 2 for other failures.
        QTest::addColumn<uint>("sessionResponse");
        QTest::addColumn<uint>("bindResponse");
        QTest::addColumn<QString>("triggerDescription"); // empty: ours is left out of the answer
        QTest::addColumn<State>("state");
        QTest::addColumn<QString>("description");
        QTest::newRow("the keys preferred") << true << 0u << 0u << "Ctrl+Alt+U" << State::bound << "Ctrl+Alt+U";
        QTest::newRow("others, chosen by the user") << true << 0u << 0u << "Super+M" << State::bound << "Super+M";
        QTest::newRow("the user cancels") << true << 0u << 1u << "Ctrl+Alt+U" << State::refused << "";
        QTest::newRow("the binding fails") << true << 0u << 2u << "Ctrl+Alt+U" << State::refused << "";
        // Success from the portal is not enough: the shortcut also has to be listed in the answer.
        QTest::newRow("ours left out of the answer") << true << 0u << 0u << "" << State::refused << "";
        QTest::newRow("no session") << true << 2u << 0u << "Ctrl+Alt+U" << State::refused << "";
        // With no portal on the bus, the binding must still reach refused and not stay pending.
        QTest::newRow("no portal") << false << 0u << 0u << "" << State::refused << "";
    }
    void bindingIsWhatThePortalAnswered() {
        QFETCH(bool, running);
        QFETCH(uint, sessionResponse);
        QFETCH(uint, bindResponse);
        QFETCH(QString, triggerDescription);
        QFETCH(State, state);
        QFETCH(QString, description);
        // Filled only in the rows with a portal. It is declared before the shortcuts, so it is
        // still there when they are destroyed.
        std::optional<StandInShortcutPortal> portal;
        if (running) {
            portal.emplace();
            QVERIFY(portal->isValid());
            // The answers are set before the shortcuts exist, so the first request already meets
            // them.
            portal->sessionResponse = sessionResponse;
            portal->bindResponse = bindResponse;
            if (!triggerDescription.isEmpty())
                portal->triggerDescriptions.insert(kId, triggerDescription);
        }
        auto shortcuts = makeShortcuts();
        HotKey hotKey(*shortcuts, Qt::Key_U, kCtrlAlt, [] {});
        QVERIFY(hotKey.isRegistered());
        // The portal's answers arrive through the event loop, which has not run since the grab, so
        // the state is still open. For the same reason the spy created next misses no change.
        QCOMPARE(hotKey.binding().state, State::pending);
        QSignalSpy changed(&hotKey, &HotKey::bindingChanged);

        QTRY_COMPARE(hotKey.binding().state, state);
        QCOMPARE(hotKey.binding().description, description);
        // The portal describes the keys in words only, so there is no key combination to report.
        QVERIFY(!hotKey.binding().keys);
        QVERIFY(!changed.isEmpty());
        if (!running)
            return;
        QVERIFY(!portal->sessionOptions.value(QStringLiteral("session_handle_token")).toString().isEmpty());
        // Without a session there is nothing to bind in, so no bind call may go out.
        if (sessionResponse != 0) {
            QCOMPARE(portal->bindCalls, 0);
            return;
        }
        // One shortcut, in the session the portal made, with the keys asked for as the preferred ones.
        QCOMPARE(portal->bindCalls, 1);
        QCOMPARE(portal->boundSession, portal->session);
        QCOMPARE(portal->parentWindow, QString());
        QCOMPARE(portal->asked.size(), 1);
        QCOMPARE(portal->asked.constFirst().id, kId);
        // The trigger sent to the portal uses the spelling of trigger(), "CTRL+ALT+u", and not the
        // text shown to the user, "Ctrl+Alt+U".
        QCOMPARE(portal->asked.constFirst().properties.value(QStringLiteral("preferred_trigger")).toString(),
                 QStringLiteral("CTRL+ALT+u"));
        QCOMPARE(portal->asked.constFirst().properties.value(QStringLiteral("description")).toString(), kDescription);
    }

    void activationRunsTheActionOnceOnTheMainThread_data() {
        QTest::addColumn<Stray>("stray");
        QTest::newRow("another application's session") << Stray::otherSession;
        QTest::newRow("another shortcut in ours") << Stray::otherShortcut;
        QTest::newRow("ours, from another connection than the portal") << Stray::otherSender;
    }
    void activationRunsTheActionOnceOnTheMainThread() {
        QFETCH(Stray, stray);
        StandInShortcutPortal portal;
        QVERIFY(portal.isValid());
        portal.triggerDescriptions.insert(kId, QStringLiteral("Ctrl+Alt+U"));
        auto shortcuts = makeShortcuts();
        QList<QThread*> threads;
        // Each run adds its thread, so the list tells both how often the action ran and where.
        HotKey hotKey(*shortcuts, Qt::Key_U, kCtrlAlt, [&] { threads.append(QThread::currentThread()); });
        // The session path used below is known only once the binding is complete.
        QTRY_COMPARE(hotKey.binding().state, State::bound);

        switch (stray) {
        case Stray::otherSession:
            // Only the last part of the path is replaced, so the result is a sibling of our
            // session: /a/b/c would become /a/b/other. The shortcut id is ours, so the session
            // alone makes the difference.
            portal.activate(portal.session.left(portal.session.lastIndexOf(u'/')) + QStringLiteral("/other"), kId);
            break;
        case Stray::otherShortcut:
            // The id begins with ours, so comparing just the start of it would wrongly match.
            portal.activate(portal.session, QStringLiteral("toggle-panel-2"));
            break;
        case Stray::otherSender: {
            // Path, interface, session and shortcut are the real ones. Only the connection that
            // sends the signal differs.
            QDBusMessage signal = QDBusMessage::createSignal(
                StandInShortcutPortal::kPath, StandInShortcutPortal::kInterface, QStringLiteral("Activated"));
            // The types matter as much as the values: they form the signature of the signal, and
            // the path has to travel as an object path, not as a string.
            signal << QVariant::fromValue(QDBusObjectPath(portal.session)) << kId << qulonglong(4242) << QVariantMap();
            QVERIFY(sendAsStranger({signal}));
            // One pass hands on the signal, the next runs the action the hot key defers to the event loop.
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
            // Checked right here because the bus keeps no order between different senders, so the
            // reasoning used for the other two cases does not hold.
            QVERIFY(threads.isEmpty());
            break;
        }
        }
        // Signals from one sender arrive in order: once ours has run, the portal's stray one has come and gone.
        portal.activate(portal.session, kId);
        QTRY_VERIFY(!threads.isEmpty());
        // One more pass gives a second run, if one were waiting, the chance to show up before the
        // count is compared.
        QCoreApplication::processEvents();
        QCOMPARE(threads.size(), 1);
        QCOMPARE(threads.constFirst(), QThread::currentThread());
    }

    // Grabs directly and not through a HotKey, so that nothing else refers to the shortcuts when
    // they are destroyed before the end of the test.
    void destroyingClosesTheSession() {
        StandInShortcutPortal portal;
        QVERIFY(portal.isValid());
        portal.triggerDescriptions.insert(kId, QStringLiteral("Ctrl+Alt+U"));
        auto shortcuts = makeShortcuts();
        const GlobalShortcut::Id id = shortcuts->grab(Qt::Key_U, kCtrlAlt, [] {});
        QVERIFY(id != 0);
        // binding returns an optional. value_or supplies a default one, so that the repeated
        // comparison works even while there is no value.
        QTRY_COMPARE(shortcuts->binding(id).value_or(ShortcutBinding{}).state, State::bound);
        QVERIFY(!portal.sessionObject.closed);
        shortcuts.reset();
        QTRY_VERIFY(portal.sessionObject.closed);
    }

    // Keys the user binds later in the desktop's settings replace those the portal described first; a
    // change in another application's session changes nothing.
    void keysBoundLaterInTheDesktopsSettings() {
        StandInShortcutPortal portal;
        QVERIFY(portal.isValid());
        portal.triggerDescriptions.insert(kId, QStringLiteral("Ctrl+Alt+U"));
        auto shortcuts = makeShortcuts();
        HotKey hotKey(*shortcuts, Qt::Key_U, kCtrlAlt, [] {});
        QTRY_COMPARE(hotKey.binding().state, State::bound);
        QSignalSpy changed(&hotKey, &HotKey::bindingChanged);

        // Sent before the real change and by the same sender, so it has been dealt with by the
        // time Super+K shows. A single bindingChanged then proves that it was ignored.
        portal.change(portal.session.left(portal.session.lastIndexOf(u'/')) + QStringLiteral("/other"), kId,
                      QStringLiteral("Press Super+J"));
        portal.change(portal.session, kId, QStringLiteral("Press Super+K"));
        QTRY_COMPARE(hotKey.binding().description, QStringLiteral("Press Super+K"));
        QCOMPARE(hotKey.binding().state, State::bound);
        QCOMPARE(changed.size(), 1);
    }

    // The portal restarts, or starts after us: a new session with the new portal, the shortcut bound in
    // it, and its activations heard; the old session's name from a stranger runs nothing.
    void followsThePortalAcrossRestarts_data() {
        QTest::addColumn<bool>("runningAtFirst");
        QTest::newRow("restarted") << true;
        QTest::newRow("started after us") << false;
    }
    void followsThePortalAcrossRestarts() {
        QFETCH(bool, runningAtFirst);
        // Null in the "started after us" row, where the grab finds no portal at all.
        auto first = runningAtFirst ? std::make_unique<StandInShortcutPortal>() : nullptr;
        if (first)
            first->triggerDescriptions.insert(kId, QStringLiteral("Ctrl+Alt+U"));
        auto shortcuts = makeShortcuts();
        int runs = 0;
        HotKey hotKey(*shortcuts, Qt::Key_U, kCtrlAlt, [&] { ++runs; });
        QString oldSession;
        if (first) {
            QTRY_COMPARE(hotKey.binding().state, State::bound);
            oldSession = first->session;
            first.reset();
        }
        // Both rows have to reach refused before the second portal starts. Otherwise the bound
        // state checked further down could still be that of the first.
        QTRY_COMPARE(hotKey.binding().state, State::refused);

        StandInShortcutPortal second;
        QVERIFY(second.isValid());
        // A different text from the first portal's, so the description checked below can only come
        // from the second. The test grabs nothing again: the same HotKey has to be bound anew by
        // itself.
        second.triggerDescriptions.insert(kId, QStringLiteral("Super+M"));
        QTRY_COMPARE(hotKey.binding().state, State::bound);
        QCOMPARE(hotKey.binding().description, QStringLiteral("Super+M"));
        // The new portal must be asked exactly once, not once for each sign of its arrival.
        QCOMPARE(second.bindCalls, 1);
        QCOMPARE(second.boundSession, second.session);
        QCOMPARE(second.asked.size(), 1);
        QCOMPARE(second.asked.constFirst().id, kId);

        // Only the "restarted" row has an earlier session whose name could be reused.
        if (!oldSession.isEmpty()) {
            QDBusMessage stray = QDBusMessage::createSignal(
                StandInShortcutPortal::kPath, StandInShortcutPortal::kInterface, QStringLiteral("Activated"));
            stray << QVariant::fromValue(QDBusObjectPath(oldSession)) << kId << qulonglong(4242) << QVariantMap();
            QVERIFY(sendAsStranger({stray}));
        }
        // The real activation accounts for one run. Had the stray signal been accepted too, the
        // count would go past 1.
        second.activate(second.session, kId);
        QTRY_COMPARE(runs, 1);
        QCoreApplication::processEvents();
        QCOMPARE(runs, 1);
    }
};

// The application object made here provides the event loop that delivers the D-Bus signals and
// that the QTRY macros keep running while they wait.
QTEST_GUILESS_MAIN(TestPortalGlobalShortcut)
#include "TestPortalGlobalShortcut.moc"
