#pragma once

namespace lumenvane {

class AppSettings;
class HomeAccess;
class Notifier;
class UsageStore;
class WebhookController;

// Deletes everything the application keeps about the user, as if it had just been installed, in an order
// that leaves no step undoing an earlier one: the usage and its snapshot, the reminder bookkeeping and
// every pending and shown notice, the whole defaults domain (the settings then load their fresh values,
// so tracking and asking Claude Code are off), the home-folder grant, and the webhook token; the webhook
// then listens again on the default port. Provider sign-ins, the login item and other applications'
// files are left alone. Main thread only; synchronous apart from the token write and the listener.
class LocalDataEraser {
public:
    LocalDataEraser(UsageStore& store, Notifier& notifier, AppSettings& settings, HomeAccess& access,
                    WebhookController& webhook);

    void eraseAll();

private:
    UsageStore& m_store;
    Notifier& m_notifier;
    AppSettings& m_settings;
    HomeAccess& m_access;
    WebhookController& m_webhook;
};

} // namespace lumenvane
