#pragma once

// A store and settings on a manual clock in a throw-away folder, with notifications kept silent.

#include "model/AppSettings.h"
#include "model/UsageNotifications.h"
#include "model/UsageStore.h"
#include "platform/Defaults.h"
#include "support/ManualClock.h"

#include <QDateTime>
#include <QTemporaryDir>

struct UsageFixture {
    // Which providers are switched on before the store is made, or left as a first launch finds them.
    enum class Providers { bothOn, claudeOnly, asDefault };

    QTemporaryDir dir;
    lumenvane::Defaults defaults{dir.filePath("defaults.json")};
    lumenvane::ManualClock clock;
    lumenvane::AppSettings settings{defaults, clock};

private:
    [[maybe_unused]] bool m_switched; // between the settings and the store, so that the store starts with them

public:
    lumenvane::SilentUsageNotifications notes;
    lumenvane::UsageStore store{settings, notes, defaults, clock};

    explicit UsageFixture(const QDateTime& now, Providers providers = Providers::bothOn)
        : clock(now), m_switched(switchOn(settings, providers)) {}
    // On the manual clock's own start.
    explicit UsageFixture(Providers providers) : UsageFixture(lumenvane::ManualClock().now(), providers) {}
    UsageFixture(const UsageFixture&) = delete;
    UsageFixture& operator=(const UsageFixture&) = delete;

private:
    static bool switchOn(lumenvane::AppSettings& settings, Providers providers) {
        if (providers == Providers::asDefault)
            return false;
        settings.setEnabled(lumenvane::Provider::claude, true);
        settings.setEnabled(lumenvane::Provider::chatgpt, providers == Providers::bothOn);
        return true;
    }
};
