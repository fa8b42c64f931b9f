#include "app/AppDelegate.h"

#include "model/AppSettings.h"
#include "model/UsageNotifications.h"
#include "model/UsageStore.h"
#include "platform/Clock.h"
#include "platform/FallbackCredentialStore.h"
#include "platform/FreedesktopNotificationCenter.h"
#include "services/HotKey.h"
#include "sources/HomeAccess.h"
#include "sources/WebhookController.h"
#include "ui/platform/X11GlobalShortcut.h"
#include "ui/settings/HomeAccessDialogs.h"

namespace lumenvane {

namespace {

// Stand-in until the Notifier is wired here: the store runs its merge rules without notifying.
// TODO: replace with the Notifier.
class NoNotifications final : public UsageNotifications {
public:
    void compare(Provider, const std::optional<ProviderUsage>&, const ProviderUsage&) override {}
    void weeklySummaryIfDue(const ProviderUsageList&) override {}
    void resetRemindersIfDue(const ProviderUsageList&) override {}
};

} // namespace

AppDelegate::AppDelegate(AppSettings& settings, QObject* parent) : QObject(parent), m_settings(settings) {}

AppDelegate::~AppDelegate() = default;

FreedesktopNotificationCenter& AppDelegate::notificationCenter() {
    if (!m_notificationCenter)
        m_notificationCenter = std::make_unique<FreedesktopNotificationCenter>(m_settings.defaults(), Clock::system());
    return *m_notificationCenter;
}

CredentialStore& AppDelegate::credentials() {
    if (!m_credentials)
        m_credentials = FallbackCredentialStore::createStandard();
    return *m_credentials;
}

UsageStore& AppDelegate::store() {
    if (!m_store) {
        m_notifications = std::make_unique<NoNotifications>();
        m_store = std::make_unique<UsageStore>(m_settings, *m_notifications, m_settings.defaults(), Clock::system());
    }
    return *m_store;
}

WebhookController& AppDelegate::webhook() {
    if (!m_webhook)
        m_webhook = std::make_unique<WebhookController>(m_settings, store(), m_settings.defaults(), credentials(),
                                                        Clock::system());
    return *m_webhook;
}

HomeAccess& AppDelegate::homeAccess() {
    if (!m_homeAccess) {
        m_homeDialogs = std::make_unique<HomeAccessDialogs>();
        m_homeAccess = std::make_unique<HomeAccess>(m_settings.defaults(), m_homeDialogs.get());
    }
    return *m_homeAccess;
}

void AppDelegate::applicationDidFinishLaunching() {
    notificationCenter();
    webhook().start();
    homeAccess();

    m_shortcuts = std::make_unique<X11GlobalShortcut>();
    m_hotKey = std::make_unique<HotKey>(*m_shortcuts, Qt::Key_U, Qt::ControlModifier | Qt::AltModifier, [] {});
}

void AppDelegate::applicationWillTerminate() {
    if (m_webhook)
        m_webhook->stop();
}

} // namespace lumenvane
