#include "app/AppDelegate.h"

#include "model/AppSettings.h"
#include "model/UsageStore.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/FallbackCredentialStore.h"
#include "platform/FreedesktopNotificationCenter.h"
#include "services/HotKey.h"
#include "services/Notifier.h"
#include "sources/ClaudeUsageRefresher.h"
#include "sources/HomeAccess.h"
#include "sources/LocalUsageReader.h"
#include "sources/WebhookController.h"
#include "ui/platform/X11GlobalShortcut.h"
#include "ui/settings/HomeAccessDialogs.h"

#include <QDesktopServices>
#include <QScopeGuard>

namespace lumenvane {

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

Notifier& AppDelegate::notifier() {
    if (!m_notifier)
        m_notifier =
            std::make_unique<Notifier>(m_settings, notificationCenter(), m_settings.defaults(), Clock::system(),
                                       [](const QUrl& url) { QDesktopServices::openUrl(url); });
    return *m_notifier;
}

UsageStore& AppDelegate::store() {
    if (!m_store)
        m_store = std::make_unique<UsageStore>(m_settings, notifier(), m_settings.defaults(), Clock::system());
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

LocalUsageReader& AppDelegate::localReader() {
    if (!m_localReader)
        m_localReader = std::make_unique<LocalUsageReader>(m_settings, store(), homeAccess(), Clock::system());
    return *m_localReader;
}

ClaudeUsageRefresher& AppDelegate::claudeRefresher() {
    if (!m_claudeRefresher) {
        // Claude Code refreshed its cache: read Claude's files again.
        m_claudeRefresher = std::make_unique<ClaudeUsageRefresher>(m_settings, homeAccess(), [this] {
            if (m_localReader)
                m_localReader->refresh(true);
        });
    }
    return *m_claudeRefresher;
}

void AppDelegate::applicationDidFinishLaunching() {
    notifier().setUp();
    webhook().start();
    localReader().start();
    claudeRefresher().start();

    m_shortcuts = std::make_unique<X11GlobalShortcut>();
    m_hotKey = std::make_unique<HotKey>(*m_shortcuts, Qt::Key_U, Qt::ControlModifier | Qt::AltModifier, [] {});
}

void AppDelegate::applicationWillTerminate() {
    // Last: the services above may still have changed something.
    const auto flush = qScopeGuard([this] { m_settings.defaults().flush(); });
    if (m_webhook)
        m_webhook->stop();
    if (m_claudeRefresher)
        m_claudeRefresher->stop();
}

} // namespace lumenvane
