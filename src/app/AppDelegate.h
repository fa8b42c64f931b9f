#pragma once

#include "platform/PlatformChoice.h"
#include "ui/menu/MenuActions.h"
#include "ui/settings/SettingsPane.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace lumenvane {

class AppSettings;
class AppearanceFollower;
class DesktopAppearance;
class StatusItemController;
class AppWindow;
class LoginItem;
class SettingsNav;
class SingleInstance;
class CredentialStore;
class FreedesktopNotificationCenter;
class GlobalShortcut;
class HomeAccess;
class HomeAccessDialogs;
class HotKey;
class ClaudeUsageRefresher;
class LocalUsageReader;
class Notifier;
class StorageNotices;
class UsageStore;
class WebhookController;

// Owns every long-lived object, creates each once in dependency order, starts the services
// when launching finishes and stops them at quit.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    // `platform` is what the session offers, as decided at start.
    explicit AppDelegate(AppSettings& settings, const PlatformChoice& platform = PlatformChoice::current(),
                         QObject* parent = nullptr);
    ~AppDelegate() override;

    // Once the event loop runs: the services, then the tray and the windows.
    void start();
    // When the application quits: stops the services and writes the settings out.
    void shutdown();

    AppSettings& settings() { return m_settings; }
    HomeAccess& homeAccess();
    Notifier& notifier();
    UsageStore& store();
    LocalUsageReader& localReader();
    ClaudeUsageRefresher& claudeRefresher();
    WebhookController& webhook();
    // The tray item and its panel; none when running without a display.
    StatusItemController* statusItem() { return m_statusItem.get(); }

    // The panel's actions (refresh, usage pages, settings, connect, quit).
    MenuActions menuActions();
    // Each enabled provider's usage page (both when none is), Claude first, in the user's browser.
    void openUsagePages();
    // Runs each time the panel opens: a tick, and with refreshOnOpen a full local read and a due ask.
    void panelOpened();

    // The two windows, each built on its first open and then only shown and hidden; opening closes the
    // panel and brings the window to the front.
    // A given pane becomes the selection; without one the window shows the pane last chosen.
    void openSettings(std::optional<SettingsPane> pane = std::nullopt);
    void openOnboarding();
    // The application was opened again (a later launch, the desktop): the settings window when no
    // window is visible, else the visible ones come forward.
    void activate();
    // Serves later launches and the desktop entry's "Settings…" action.
    void listenTo(SingleInstance& instance);
    SettingsNav& settingsNav() { return *m_settingsNav; }
    AppWindow* settingsWindow() const { return m_settingsWindow.get(); }
    AppWindow* onboardingWindow() const { return m_onboardingWindow.get(); }

private:
    // The desktop shell: tray item, panel, hot key and the desktop's light or dark appearance.
    void setUpShell();
    void followAppearance();
    // Launch, after the services: the windows follow the taskbar setting; onboarding when it is due.
    void launchWindows();
    // False on the offscreen and minimal platforms, which run without a display.
    bool hasWindows() const;
    // A full local read, and Claude Code asked when its usage is older than a minute.
    void readSources();
    void closePanel();
    // The hot key, from the command a desktop without global shortcuts binds, and from the key itself.
    void togglePanel();
    // Binds the hot key the way the session offers (asked of the bus, asynchronously, on Wayland).
    void chooseShortcuts();
    void useShortcuts(std::unique_ptr<GlobalShortcut> shortcuts);
    void applyTaskbarPresence();
    void continueOnboarding();
    // Runs `request` once launching has finished.
    void whenLaunched(std::function<void()> request);
    QWidget* buildSettingsView();

    FreedesktopNotificationCenter& notificationCenter();
    CredentialStore& credentials();

    AppSettings& m_settings;
    const PlatformChoice m_platform;
    std::unique_ptr<FreedesktopNotificationCenter> m_notificationCenter;
    std::unique_ptr<CredentialStore> m_credentials;
    std::unique_ptr<Notifier> m_notifier;
    std::unique_ptr<StorageNotices> m_storageNotices;
    std::unique_ptr<UsageStore> m_store;
    std::unique_ptr<WebhookController> m_webhook;
    std::unique_ptr<HomeAccessDialogs> m_homeDialogs;
    std::unique_ptr<HomeAccess> m_homeAccess;
    std::unique_ptr<LocalUsageReader> m_localReader;
    std::unique_ptr<ClaudeUsageRefresher> m_claudeRefresher;
    std::unique_ptr<DesktopAppearance> m_appearance;
    std::unique_ptr<AppearanceFollower> m_appearanceFollower;
    std::unique_ptr<StatusItemController> m_statusItem;
    std::unique_ptr<GlobalShortcut> m_shortcuts;
    std::unique_ptr<HotKey> m_hotKey;
    bool m_launched = false;
    std::unique_ptr<SettingsNav> m_settingsNav;
    std::unique_ptr<LoginItem> m_loginItem;
    // Last: the windows' views refer to the services above.
    std::unique_ptr<AppWindow> m_settingsWindow;
    std::unique_ptr<AppWindow> m_onboardingWindow;
};

} // namespace lumenvane
