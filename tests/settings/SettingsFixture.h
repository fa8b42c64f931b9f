#pragma once

#include "platform/XdgAutostartLoginItem.h"
#include "services/Notifier.h"
#include "sources/ClaudeUsageRefresher.h"
#include "sources/HomeAccess.h"
#include "sources/WebhookController.h"
#include "ui/settings/PaneContext.h"
#include "common/UsageFixture.h"
#include "support/InMemoryCredentialStore.h"
#include "support/InMemoryNotificationCenter.h"

#include <memory>

// The shared objects of the settings window on a temporary home: defaults (where a first launch keeps
// them), settings as a first launch finds them and the store, then the webhook (with an in-memory token
// store), notifier, home access (the real home is the temporary folder), the Claude runner (never
// started) and the login item in the temporary folder.
struct SettingsFixture : UsageFixture {
    lumenvane::InMemoryCredentialStore credentials;
    std::unique_ptr<lumenvane::WebhookController> webhook;
    lumenvane::InMemoryNotificationCenter center;
    std::unique_ptr<lumenvane::Notifier> notifier;
    std::unique_ptr<lumenvane::HomeAccess> access;
    std::unique_ptr<lumenvane::ClaudeUsageRefresher> refresher;
    std::unique_ptr<lumenvane::XdgAutostartLoginItem> loginItem;

    SettingsFixture()
        : UsageFixture(Options{.providers = Providers::asDefault,
                               .defaultsFile = QStringLiteral("config/lumenvane/defaults.json")}) {
        using namespace lumenvane;
        HomeAccess::setRealHomeOverride(dir.path());
        webhook = std::make_unique<WebhookController>(settings, store, defaults, credentials, clock);
        notifier = std::make_unique<Notifier>(settings, center, defaults, clock);
        access = std::make_unique<HomeAccess>(defaults);
        refresher = std::make_unique<ClaudeUsageRefresher>(
            settings, *access, [] {}, clock, ClaudeUsageRefresher::Timings{});
        loginItem = std::make_unique<XdgAutostartLoginItem>(autostartPath(), QStringLiteral("/usr/bin/lumenvane"));
    }
    ~SettingsFixture() {
        webhook->stop();
        lumenvane::HomeAccess::setRealHomeOverride(std::nullopt);
    }
    SettingsFixture(const SettingsFixture&) = delete;
    SettingsFixture& operator=(const SettingsFixture&) = delete;

    QString autostartPath() const { return dir.filePath(QStringLiteral("config/autostart/lumenvane.desktop")); }

    lumenvane::PaneContext context() {
        return lumenvane::PaneContext{&settings,       &store,       webhook.get(),  notifier.get(),
                                      refresher.get(), access.get(), loginItem.get()};
    }
};
