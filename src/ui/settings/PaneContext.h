#pragma once

namespace lumenvane {

struct PlatformChoice;
class AppSettings;
class ClaudeUsageRefresher;
class HomeAccess;
class HotKey;
class LoginItem;
class Notifier;
class UsageStore;
class WebhookController;

// The shared objects the settings panes read and act on, handed to every pane as it is built. All
// live longer than the settings window. A pane checks the pointers it needs: tests build a pane with
// only those, and a pane missing one leaves out the rows that need it.
struct PaneContext {
    AppSettings* settings = nullptr;
    UsageStore* store = nullptr;
    WebhookController* webhook = nullptr;
    Notifier* notifier = nullptr;
    ClaudeUsageRefresher* refresher = nullptr;
    HomeAccess* homeAccess = nullptr;
    LoginItem* loginItem = nullptr;
    HotKey* hotKey = nullptr;
    // What the session is; none reads as an unknown desktop.
    const PlatformChoice* platform = nullptr;
};

} // namespace lumenvane
