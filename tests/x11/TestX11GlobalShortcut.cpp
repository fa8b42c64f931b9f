#include "services/HotKey.h"
#include "ui/platform/X11GlobalShortcut.h"

#include <QGuiApplication>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <cstdlib>
#include <memory>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

using namespace lumenvane;

namespace {

const Qt::KeyboardModifiers kCtrlAlt = Qt::ControlModifier | Qt::AltModifier;

bool xdotool(const QStringList& args) {
    return QProcess::execute(QStringLiteral("xdotool"), args) == 0;
}

// Another X client, standing for another application.
class OtherClient {
public:
    OtherClient() : m_c(xcb_connect(nullptr, nullptr)) {}
    ~OtherClient() { xcb_disconnect(m_c); }
    bool grab(uint32_t keysym, uint16_t modifiers) {
        xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(m_c);
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, keysym);
        xcb_key_symbols_free(symbols);
        if (!codes)
            return false;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
        xcb_generic_error_t* error = xcb_request_check(
            m_c, xcb_grab_key_checked(m_c, 1, root, modifiers, codes[0], XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        std::free(codes);
        const bool ok = !error;
        std::free(error);
        return ok;
    }

private:
    xcb_connection_t* m_c;
};

constexpr uint32_t kKeysymU = 0x75;

bool setxkbmap(const QStringList& args) {
    return QProcess::execute(QStringLiteral("setxkbmap"), args) == 0;
}

// The key that types `keysym` now, as a client that starts now sees it.
xcb_keycode_t keycodeOf(uint32_t keysym) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(c);
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, keysym);
    const xcb_keycode_t code = codes ? codes[0] : XCB_NO_SYMBOL;
    std::free(codes);
    xcb_key_symbols_free(symbols);
    xcb_disconnect(c);
    return code;
}
constexpr uint16_t kCtrlAltMask = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;

} // namespace

// Runs inside with-xvfb.sh: a private X server; keys are typed with xdotool through XTEST.
class TestX11GlobalShortcut : public QObject {
    Q_OBJECT
private:
    // Presses `keys`, then a fence shortcut, and waits until the fence arrived: X delivers events in
    // order, so whatever `keys` did has been handled by then.
    void pressAndSettle(X11GlobalShortcut& shortcuts, const QString& keys) {
        int fences = 0;
        HotKey fence(shortcuts, Qt::Key_9, kCtrlAlt, [&] { ++fences; });
        QVERIFY(fence.isRegistered());
        if (!keys.isEmpty())
            QVERIFY(xdotool({"key", keys}));
        QVERIFY(xdotool({"key", "ctrl+alt+9"}));
        QTRY_COMPARE(fences, 1);
        QCoreApplication::processEvents();
    }

private slots:
    void initTestCase() {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QVERIFY2(!QStandardPaths::findExecutable("xdotool").isEmpty(), "xdotool is needed (scripts/install-deps)");
    }

    void pressRunsTheActionWhateverTheLocks_data() {
        QTest::addColumn<QStringList>("locks");
        QTest::newRow("plain") << QStringList{};
        QTest::newRow("NumLock") << QStringList{"Num_Lock"};
        QTest::newRow("CapsLock") << QStringList{"Caps_Lock"};
        QTest::newRow("both") << QStringList{"Num_Lock", "Caps_Lock"};
    }
    void pressRunsTheActionWhateverTheLocks() {
        QFETCH(QStringList, locks);
        X11GlobalShortcut shortcuts;
        QVERIFY(shortcuts.isAvailable());
        QList<QThread*> runs;
        HotKey hotKey(shortcuts, Qt::Key_U, kCtrlAlt, [&] { runs.append(QThread::currentThread()); });
        QVERIFY(hotKey.isRegistered());

        for (const QString& lock : locks)
            QVERIFY(xdotool({"key", lock})); // switch the lock on
        QVERIFY(xdotool({"key", "ctrl+alt+u"}));
        QTRY_COMPARE(runs.size(), 1);
        QCOMPARE(runs.first(), QThread::currentThread());
        QVERIFY(xdotool({"key", "ctrl+alt+u"}));
        QTRY_COMPARE(runs.size(), 2);
        for (const QString& lock : locks)
            QVERIFY(xdotool({"key", lock})); // and off again
    }

    void otherCombinationsDoNothing() {
        X11GlobalShortcut shortcuts;
        int runs = 0;
        HotKey hotKey(shortcuts, Qt::Key_U, kCtrlAlt, [&] { ++runs; });
        pressAndSettle(shortcuts, "ctrl+u");
        pressAndSettle(shortcuts, "ctrl+alt+shift+u");
        pressAndSettle(shortcuts, "ctrl+alt+i");
        QCOMPARE(runs, 0);
    }

    void destroyingReleasesTheShortcut() {
        X11GlobalShortcut shortcuts;
        int runs = 0;
        {
            HotKey hotKey(shortcuts, Qt::Key_U, kCtrlAlt, [&] { ++runs; });
        }
        pressAndSettle(shortcuts, "ctrl+alt+u");
        QCOMPARE(runs, 0);
        // Free for another application again.
        OtherClient other;
        QVERIFY(other.grab(kKeysymU, kCtrlAltMask));
    }

    void shortcutOwnedByAnotherApplicationIsQuietlyNotRegistered() {
        OtherClient other;
        QVERIFY(other.grab(kKeysymU, kCtrlAltMask));
        X11GlobalShortcut shortcuts;
        QTest::failOnWarning(QRegularExpression(".*"));
        int runs = 0;
        HotKey hotKey(shortcuts, Qt::Key_U, kCtrlAlt, [&] { ++runs; });
        QVERIFY(!hotKey.isRegistered());
        pressAndSettle(shortcuts, "ctrl+alt+u");
        QCOMPARE(runs, 0);
    }

    void secondGrabberIsRefusedQuietly() {
        X11GlobalShortcut shortcuts;
        int runs = 0;
        HotKey hotKey(shortcuts, Qt::Key_U, kCtrlAlt, [&] { ++runs; });
        QVERIFY(hotKey.isRegistered());
        OtherClient other;
        QVERIFY(!other.grab(kKeysymU, kCtrlAltMask));
        QVERIFY(xdotool({"key", "ctrl+alt+u"}));
        QTRY_COMPARE(runs, 1);
    }

    // The action takes the keyboard off the shortcut's grab and hands it back before the key comes up,
    // as the panel does when a press closes it: the key's release then goes to another window, and
    // still the next press counts, every time.
    void pressAfterTheReleaseWentElsewhere() {
        X11GlobalShortcut shortcuts;
        auto* connection = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        int runs = 0;
        HotKey hotKey(shortcuts, Qt::Key_U, kCtrlAlt, [&] {
            ++runs;
            xcb_ungrab_keyboard(connection, XCB_CURRENT_TIME);
            xcb_flush(connection);
        });
        QVERIFY(hotKey.isRegistered());
        for (int round = 0; round < 4; ++round) {
            // Hold the keyboard, as the open panel does; the press arrives through this hold.
            std::unique_ptr<xcb_grab_keyboard_reply_t, decltype(&std::free)> grabbed(
                xcb_grab_keyboard_reply(
                    connection,
                    xcb_grab_keyboard(connection, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                    nullptr),
                &std::free);
            QVERIFY(grabbed && grabbed->status == XCB_GRAB_STATUS_SUCCESS);
            QVERIFY(xdotool({"keydown", "ctrl+alt+u"}));
            QTRY_COMPARE(runs, 2 * round + 1);
            QVERIFY(xdotool({"keyup", "ctrl+alt+u"}));
            // A press of its own, through the shortcut's grab.
            QVERIFY(xdotool({"key", "ctrl+alt+u"}));
            QTRY_COMPARE(runs, 2 * round + 2);
        }
    }

    // The server repeats a held key: the action still runs once.
    void heldKeyOnTheServerRunsOnce() {
        X11GlobalShortcut shortcuts;
        int runs = 0;
        HotKey hotKey(shortcuts, Qt::Key_U, kCtrlAlt, [&] { ++runs; });
        QVERIFY(xdotool({"keydown", "ctrl+alt+u"}));
        QTest::qWait(1000); // the server starts repeating after 660 ms, then 25 times a second
        QVERIFY(xdotool({"keyup", "ctrl+alt+u"}));
        pressAndSettle(shortcuts, "");
        QCOMPARE(runs, 1);
        pressAndSettle(shortcuts, "ctrl+alt+u");
        QCOMPARE(runs, 2);
    }

    // Another layout puts U on another key: the shortcut follows it, and the key U was on is let go.
    void layoutChangeKeepsTheShortcut_data() {
        QTest::addColumn<QStringList>("layout");
        QTest::addColumn<QString>("onUsOldKey"); // what the key that typed U types now
        QTest::newRow("Dvorak") << QStringList{"-layout", "us", "-variant", "dvorak"} << QStringLiteral("g");
        QTest::newRow("Colemak") << QStringList{"-layout", "us", "-variant", "colemak"} << QStringLiteral("l");
    }
    void layoutChangeKeepsTheShortcut() {
        QFETCH(QStringList, layout);
        QFETCH(QString, onUsOldKey);
        QVERIFY2(!QStandardPaths::findExecutable("setxkbmap").isEmpty(), "setxkbmap is needed (scripts/install-deps)");
        QVERIFY(setxkbmap({"-layout", "us"}));
        X11GlobalShortcut shortcuts;
        int runs = 0;
        HotKey hotKey(shortcuts, Qt::Key_U, kCtrlAlt, [&] { ++runs; });
        QVERIFY(hotKey.isRegistered());
        const xcb_keycode_t before = keycodeOf(kKeysymU);

        QVERIFY(setxkbmap(layout));
        const auto restore = qScopeGuard([] { setxkbmap({"-layout", "us"}); });
        QVERIFY(keycodeOf(kKeysymU) != before);
        // The change reaches the application before the fence's press: the grabs are renewed by then.
        pressAndSettle(shortcuts, "");
        pressAndSettle(shortcuts, "ctrl+alt+u");
        QCOMPARE(runs, 1);
        pressAndSettle(shortcuts, "ctrl+alt+" + onUsOldKey);
        QCOMPARE(runs, 1);

        // And back.
        QVERIFY(setxkbmap({"-layout", "us"}));
        pressAndSettle(shortcuts, "");
        pressAndSettle(shortcuts, "ctrl+alt+u");
        QCOMPARE(runs, 2);
    }

    void heldKeyRunsOnce() {
        // Auto-repeat fed straight into the filter, in both forms the server may use.
        X11GlobalShortcut shortcuts;
        int runs = 0;
        const GlobalShortcut::Id id = shortcuts.grab(Qt::Key_U, kCtrlAlt, [&] { ++runs; });
        QVERIFY(id != 0);
        auto* connection = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
        xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection);
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, kKeysymU);
        xcb_key_symbols_free(symbols);
        QVERIFY(codes);
        const xcb_keycode_t keycode = codes[0];
        std::free(codes);

        auto send = [&](uint8_t type, uint32_t time, uint16_t state) {
            xcb_key_press_event_t event{};
            event.response_type = type;
            event.detail = keycode;
            event.time = time;
            event.state = state;
            return shortcuts.nativeEventFilter("xcb_generic_event_t", &event, nullptr);
        };
        QVERIFY(send(XCB_KEY_PRESS, 100, kCtrlAltMask));
        QVERIFY(send(XCB_KEY_PRESS, 130, kCtrlAltMask)); // repeat as a press alone
        QVERIFY(send(XCB_KEY_RELEASE, 160, kCtrlAltMask));
        QVERIFY(send(XCB_KEY_PRESS, 160, kCtrlAltMask)); // repeat as a release-press pair
        QCOMPARE(runs, 1);
        QVERIFY(send(XCB_KEY_RELEASE, 200, XCB_MOD_MASK_1)); // Control let go first
        QVERIFY(send(XCB_KEY_PRESS, 900, kCtrlAltMask | XCB_MOD_MASK_LOCK));
        QCOMPARE(runs, 2);
        QVERIFY(!send(XCB_KEY_PRESS, 950, XCB_MOD_MASK_CONTROL)); // not ours: left to others
        shortcuts.ungrab(id);
    }
};

QTEST_MAIN(TestX11GlobalShortcut)
#include "TestX11GlobalShortcut.moc"
