#include "services/LocalDataEraser.h"

#include "model/AppSettings.h"
#include "model/UsageStore.h"
#include "services/Notifier.h"
#include "sources/HomeAccess.h"
#include "sources/WebhookController.h"

namespace lumenvane {

LocalDataEraser::LocalDataEraser(UsageStore& store, Notifier& notifier, AppSettings& settings, HomeAccess& access,
                                 WebhookController& webhook)
    : m_store(store), m_notifier(notifier), m_settings(settings), m_access(access), m_webhook(webhook) {}

void LocalDataEraser::eraseAll() {
    // The store and the notifier first: each removes its own keys, and their views empty at once.
    m_store.clearAll();
    m_notifier.clearAll();
    // Then the whole domain, which also takes keys no object here knows of (older releases' keys).
    m_settings.resetAll();
    m_access.revoke();
    // The old token may have been shared with other tools; a fresh start needs a fresh one.
    m_webhook.regenerateToken();
    // Listening again from the first retry delay, on the port the reset just restored.
    m_webhook.start();
}

} // namespace lumenvane
