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
    // Whether both providers are switched on, or left as a first launch finds them.
    enum class Providers { bothOn, asDefault };

    QTemporaryDir dir;
    lumenvane::Defaults defaults{dir.filePath("defaults.json")};
    lumenvane::ManualClock clock;
    lumenvane::AppSettings settings{defaults, clock};
    lumenvane::SilentUsageNotifications notes;
    lumenvane::UsageStore store{settings, notes, defaults, clock};

    explicit UsageFixture(const QDateTime& now, Providers providers = Providers::bothOn) : clock(now) {
        if (providers == Providers::bothOn) {
            settings.setEnabled(lumenvane::Provider::claude, true);
            settings.setEnabled(lumenvane::Provider::chatgpt, true);
        }
    }
    UsageFixture(const UsageFixture&) = delete;
    UsageFixture& operator=(const UsageFixture&) = delete;
};
