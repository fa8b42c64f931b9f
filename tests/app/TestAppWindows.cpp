/*
 * Runs a real AppDelegate against a throwaway home folder and checks when its onboarding and
 * settings windows appear, hide and come back. init() prepares the folder, environment and
 * defaults, launch() builds settings and delegate on top of them, and cleanup() takes them down in
 * reverse. A test therefore calls launch() once, with the stored values it wants, before it
 * touches m_delegate. Changes that depend on the window manager or the event loop are polled with
 * QTRY_VERIFY, the others checked at once.
 */
#include "app/AppDelegate.h"

#include "common/EnvGuard.h"
#include "model/AppSettings.h"
#include "platform/Defaults.h"
#include "sources/HomeAccess.h"
#include "ui/settings/PushButton.h"
#include "ui/tray/StatusItemController.h"
#include "ui/onboarding/OnboardingView.h"
#include "ui/platform/AppWindow.h"
#include "ui/settings/SettingsNav.h"

#include <QApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

using namespace lumenvane;

namespace {

// Port 0 lets the system pick an unused port. The probe closes on return, which releases the
// number for the launch; 0 comes back if listening fails.
quint16 freePort() {
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

using Open = std::function<void(AppDelegate&)>;

} // namespace

// Lets a data table's column hold the function, as addColumn and QFETCH need; the macro has to
// stand outside any namespace.
Q_DECLARE_METATYPE(Open)

// The delegate's two windows on a real X server with a window manager and a session bus (the tray
// item registers there): built once, shown at launch when onboarding is due, the panel closed first.
class TestAppWindows : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_home;
    EnvGuard m_homeVar{"HOME"};
    EnvGuard m_configVar{"XDG_CONFIG_HOME"};
    EnvGuard m_dataVar{"XDG_DATA_HOME"};
    // Each of these three is built from a reference to the one before, so the order of declaration
    // matters: members are destroyed in reverse, the delegate first.
    std::unique_ptr<Defaults> m_defaults;
    std::unique_ptr<AppSettings> m_settings;
    std::unique_ptr<AppDelegate> m_delegate;

    // A delegate whose defaults hold `values`, launched.
    void launch(const QVariantMap& values = {}) {
        // The values are stored before the settings and the delegate exist, so that whatever these
        // read while starting is already in place.
        for (auto it = values.begin(); it != values.end(); ++it)
            m_defaults->setValue(it.key(), it.value());
        m_settings = std::make_unique<AppSettings>(*m_defaults);
        m_settings->setWebhookPort(freePort());
        m_delegate = std::make_unique<AppDelegate>(*m_settings);
        m_delegate->start();
        QVERIFY(m_delegate->statusItem());
    }

    // Both entries are needed to keep onboarding closed at launch. The grant is the path of the
    // current temporary home, so this works only after init().
    QVariantMap finishedOnboarding() const {
        return {{"onboardingDone", true}, {HomeAccess::grantKey, m_home->path().toUtf8()}};
    }

    // False for a window not yet built as well as for a hidden one.
    static bool shown(AppWindow* window) { return window && window->isVisible(); }

private slots:
    // On another platform plugin this fails, and QTest then runs none of the tests.
    void initTestCase() { QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb")); }
    // Runs before each test and each row of a data table, so no stored value passes from one to
    // the next.
    void init() {
        m_home = std::make_unique<QTemporaryDir>();
        qputenv("HOME", m_home->path().toUtf8());
        qputenv("XDG_CONFIG_HOME", m_home->filePath(".config").toUtf8());
        qputenv("XDG_DATA_HOME", m_home->filePath(".local/share").toUtf8());
        HomeAccess::setRealHomeOverride(m_home->path());
        m_defaults = std::make_unique<Defaults>(m_home->filePath("defaults.json"));
    }
    // Also runs after a failed test, when the delegate may not exist. The temporary home stays
    // until the next init() replaces it, so it outlasts the delegate's shutdown.
    void cleanup() {
        if (m_delegate)
            m_delegate->shutdown();
        m_delegate.reset();
        m_settings.reset();
        m_defaults.reset();
        HomeAccess::setRealHomeOverride(std::nullopt);
    }

    // Onboarding opens at launch while it was never finished or no home folder is granted.
    void onboardingAtLaunch_data() {
        QTest::addColumn<bool>("done");
        QTest::addColumn<bool>("granted");
        QTest::addColumn<bool>("opens");
        QTest::newRow("first launch") << false << false << true;
        QTest::newRow("done, grant gone") << true << false << true;
        QTest::newRow("granted, not done") << false << true << true;
        QTest::newRow("done and granted") << true << true << false;
    }
    void onboardingAtLaunch() {
        QFETCH(bool, done);
        QFETCH(bool, granted);
        QFETCH(bool, opens);
        // The flag is stored even when false, whereas a missing grant means that its key is
        // absent.
        QVariantMap values{{"onboardingDone", done}};
        if (granted)
            values.insert(HomeAccess::grantKey, m_home->path().toUtf8());
        launch(values);
        QCOMPARE(shown(m_delegate->onboardingWindow()), opens);
        QVERIFY(!m_delegate->settingsWindow());
        if (opens)
            QCOMPARE(m_delegate->onboardingWindow()->windowTitle(), QStringLiteral("Welcome to Lumenvane"));
    }

    // Continue marks onboarding done and closes the window, which the panel's Connect brings back.
    void continueEndsOnboarding() {
        launch({{"enabledClaude", true}});
        AppWindow* window = m_delegate->onboardingWindow();
        QVERIFY(shown(window));
        auto* view = qobject_cast<OnboardingView*>(window->content());
        QVERIFY(view);
        // The button is found by its visible text. If the label changes, cont stays null and the
        // check below ends the test before click().
        PushButton* cont = nullptr;
        for (PushButton* b : view->findChildren<PushButton*>())
            if (b->text() == QStringLiteral("Continue"))
                cont = b;
        QVERIFY(cont && cont->isEnabled());
        cont->click();
        QVERIFY(m_settings->onboardingDone());
        QVERIFY(!window->isVisible());
        // The flag must have reached the defaults too, not just the settings object.
        QCOMPARE(m_defaults->boolValue("onboardingDone"), std::optional<bool>(true));

        m_delegate->menuActions().connect();
        // The same pointer shows that closing only hid the window.
        QCOMPARE(m_delegate->onboardingWindow(), window);
        QVERIFY(window->isVisible());
    }

    // Each window is built once: closed and opened again, it is the same window; a given pane is selected.
    void settingsWindowIsBuiltOnce() {
        launch(finishedOnboarding());
        m_delegate->openSettings();
        AppWindow* window = m_delegate->settingsWindow();
        QVERIFY(shown(window));
        QCOMPARE(window->windowTitle(), QStringLiteral("Settings"));
        QCOMPARE(window->positionKey(), QStringLiteral("LumenvaneSettings"));
        QCOMPARE(m_delegate->settingsNav().selection(), SettingsPane::general);
        // Asking for a pane while the window is open switches the pane in place.
        m_delegate->openSettings(SettingsPane::about);
        QCOMPARE(m_delegate->settingsWindow(), window);
        QCOMPARE(m_delegate->settingsNav().selection(), SettingsPane::about);
        window->close();
        QVERIFY(!window->isVisible());
        m_delegate->openSettings();
        QCOMPARE(m_delegate->settingsWindow(), window);
        QVERIFY(window->isVisible());
        // The pane last chosen stays.
        QCOMPARE(m_delegate->settingsNav().selection(), SettingsPane::about);
    }

    // Every way to a window closes the open panel first.
    void panelClosesBeforeAWindowOpens_data() {
        // The second column tells which window the row expects: true for settings, false for
        // onboarding. "reopen" expects settings because an open panel doesn't count as a shown
        // window.
        QTest::addColumn<Open>("open");
        QTest::addColumn<bool>("settings");
        QTest::newRow("openSettings") << Open([](AppDelegate& d) { d.openSettings(); }) << true;
        QTest::newRow("panel's Settings") << Open([](AppDelegate& d) { d.menuActions().openSettings(); }) << true;
        QTest::newRow("openOnboarding") << Open([](AppDelegate& d) { d.openOnboarding(); }) << false;
        QTest::newRow("panel's Connect") << Open([](AppDelegate& d) { d.menuActions().connect(); }) << false;
        QTest::newRow("reopen") << Open([](AppDelegate& d) { d.activate(); }) << true;
    }
    void panelClosesBeforeAWindowOpens() {
        QFETCH(Open, open);
        QFETCH(bool, settings);
        launch(finishedOnboarding());
        StatusItemController* item = m_delegate->statusItem();
        item->toggle();
        QVERIFY(item->isOpen());
        open(*m_delegate);
        // The panel must be closed by the time the call returns, hence no waiting here; activation
        // is up to the window manager and is polled.
        QVERIFY(!item->isOpen());
        AppWindow* window = settings ? m_delegate->settingsWindow() : m_delegate->onboardingWindow();
        QVERIFY(shown(window));
        QTRY_VERIFY(window->isActiveWindow());
    }

    // Reopening: the settings window when no window is shown; a shown window only comes forward.
    void reopen() {
        launch({{"onboardingDone", false}});
        QVERIFY(shown(m_delegate->onboardingWindow()));
        m_delegate->activate();
        QVERIFY(!m_delegate->settingsWindow());
        m_delegate->onboardingWindow()->close();
        m_delegate->activate();
        QVERIFY(shown(m_delegate->settingsWindow()));
        QVERIFY(!m_delegate->onboardingWindow()->isVisible());
        // Minimised counts as not shown: it comes back.
        m_delegate->settingsWindow()->showMinimized();
        // Minimising takes effect later. Without this wait the last check could pass before the
        // window was ever minimised.
        QTRY_VERIFY(m_delegate->settingsWindow()->isMinimized());
        m_delegate->activate();
        QTRY_VERIFY(!m_delegate->settingsWindow()->isMinimized());
    }

    // The taskbar setting reaches both windows, open or not, within a turn of the event loop.
    void taskbarPresenceFollowsTheSetting() {
        launch({{"onboardingDone", false}});
        // Onboarding is already open from the launch, so both windows exist from here on.
        m_delegate->openSettings();
        for (AppWindow* window : {m_delegate->settingsWindow(), m_delegate->onboardingWindow()})
            QVERIFY(!window->isListedInTaskbar());
        // Leaves one window open and one hidden, to cover both cases.
        m_delegate->onboardingWindow()->close();
        m_settings->setShowInDock(true);
        QTRY_VERIFY(m_delegate->settingsWindow()->isListedInTaskbar());
        // No second wait: once the settings window has changed, the hidden one must have changed
        // as well.
        QVERIFY(m_delegate->onboardingWindow()->isListedInTaskbar());
        m_settings->setShowInDock(false);
        QTRY_VERIFY(!m_delegate->settingsWindow()->isListedInTaskbar());
        QVERIFY(!m_delegate->onboardingWindow()->isListedInTaskbar());
    }
};

// Supplies main() with a QApplication. The moc file is included below because the Q_OBJECT class
// is defined in this source file.
QTEST_MAIN(TestAppWindows)
#include "TestAppWindows.moc"
