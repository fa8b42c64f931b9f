#pragma once

#include "ui/menu/MenuActions.h"

#include <QObject>

#include <memory>

namespace lumenvane {

class AppSettings;
class AppearanceFollower;
class DesktopAppearance;
class StatusItem;
class StatusItemController;
class CredentialStore;
class FreedesktopNotificationCenter;
class GlobalShortcut;
class HomeAccess;
class HomeAccessDialogs;
class HotKey;
class ClaudeUsageRefresher;
class LocalUsageReader;
class Notifier;
class UsageStore;
class WebhookController;

// Owns every long-lived object, creates each once in dependency order, starts the services
// when launching finishes and stops them at quit.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    explicit AppDelegate(AppSettings& settings, QObject* parent = nullptr);
    ~AppDelegate() override;

    void applicationDidFinishLaunching();
    void applicationWillTerminate();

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

private:
    // The desktop shell: tray item, panel, hot key and the desktop's light or dark appearance.
    void setUpShell();
    void followAppearance();

    FreedesktopNotificationCenter& notificationCenter();
    CredentialStore& credentials();

    AppSettings& m_settings;
    std::unique_ptr<FreedesktopNotificationCenter> m_notificationCenter;
    std::unique_ptr<CredentialStore> m_credentials;
    std::unique_ptr<Notifier> m_notifier;
    std::unique_ptr<UsageStore> m_store;
    std::unique_ptr<WebhookController> m_webhook;
    std::unique_ptr<HomeAccessDialogs> m_homeDialogs;
    std::unique_ptr<HomeAccess> m_homeAccess;
    std::unique_ptr<LocalUsageReader> m_localReader;
    std::unique_ptr<ClaudeUsageRefresher> m_claudeRefresher;
    std::unique_ptr<DesktopAppearance> m_appearance;
    std::unique_ptr<AppearanceFollower> m_appearanceFollower;
    std::unique_ptr<StatusItem> m_trayItem;
    std::unique_ptr<StatusItemController> m_statusItem;
    std::unique_ptr<GlobalShortcut> m_shortcuts;
    std::unique_ptr<HotKey> m_hotKey;
};

} // namespace lumenvane
