#pragma once

#include "model/AppSettings.h"
#include "model/UsageNotifications.h"
#include "model/UsageStore.h"
#include "platform/Defaults.h"
#include "platform/XdgAutostartLoginItem.h"
#include "services/Notifier.h"
#include "sources/ClaudeUsageRefresher.h"
#include "sources/HomeAccess.h"
#include "sources/WebhookController.h"
#include "ui/settings/PaneContext.h"
#include "support/InMemoryCredentialStore.h"
#include "support/InMemoryNotificationCenter.h"
#include "support/ManualClock.h"

#include <QTemporaryDir>

#include <memory>

// The shared objects of the settings window on a temporary home: defaults, settings, store, webhook
// (with an in-memory token store), notifier, home access (the real home is the temporary folder),
// the Claude runner (never started) and the login item in the temporary folder.
struct SettingsFixture {
    QTemporaryDir dir;
    lumenvane::ManualClock clock;
    std::unique_ptr<lumenvane::Defaults> defaults;
    std::unique_ptr<lumenvane::AppSettings> settings;
    lumenvane::SilentUsageNotifications silent;
    std::unique_ptr<lumenvane::UsageStore> store;
    lumenvane::InMemoryCredentialStore credentials;
    std::unique_ptr<lumenvane::WebhookController> webhook;
    lumenvane::InMemoryNotificationCenter center;
    std::unique_ptr<lumenvane::Notifier> notifier;
    std::unique_ptr<lumenvane::HomeAccess> access;
    std::unique_ptr<lumenvane::ClaudeUsageRefresher> refresher;
    std::unique_ptr<lumenvane::XdgAutostartLoginItem> loginItem;

    SettingsFixture() {
        using namespace lumenvane;
        HomeAccess::setRealHomeOverride(dir.path());
        defaults = std::make_unique<Defaults>(dir.filePath(QStringLiteral("config/lumenvane/defaults.json")));
        settings = std::make_unique<AppSettings>(*defaults, clock);
        store = std::make_unique<UsageStore>(*settings, silent, *defaults, clock);
        webhook = std::make_unique<WebhookController>(*settings, *store, *defaults, credentials, clock);
        notifier = std::make_unique<Notifier>(*settings, center, *defaults, clock);
        access = std::make_unique<HomeAccess>(*defaults);
        refresher = std::make_unique<ClaudeUsageRefresher>(
            *settings, *access, [] {}, clock, ClaudeUsageRefresher::Timings{});
        loginItem = std::make_unique<XdgAutostartLoginItem>(autostartPath(), QStringLiteral("/usr/bin/lumenvane"));
    }
    ~SettingsFixture() {
        webhook->stop();
        lumenvane::HomeAccess::setRealHomeOverride(std::nullopt);
    }
    SettingsFixture(const SettingsFixture&) = delete;
    SettingsFixture& operator=(const SettingsFixture&) = delete;

    QString autostartPath() const { return dir.filePath(QStringLiteral("config/autostart/lumenvane.desktop")); }

    lumenvane::PaneContext context() const {
        return lumenvane::PaneContext{settings.get(),  store.get(),  webhook.get(),  notifier.get(),
                                      refresher.get(), access.get(), loginItem.get()};
    }
};
