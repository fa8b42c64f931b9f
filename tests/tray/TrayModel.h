#pragma once

// A store and settings on a manual clock in a throw-away folder, for the tray's tests.

#include "model/AppSettings.h"
#include "model/UsageNotifications.h"
#include "model/UsageStore.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"

#include <QTemporaryDir>

#include <optional>

namespace traytest {

using namespace lumenvane;

inline const QDateTime t0 = QDateTime(QDate(2026, 5, 4), QTime(12, 0), Qt::UTC);

struct Model {
    QTemporaryDir dir;
    Defaults defaults{dir.filePath("defaults.json")};
    ManualClock clock{t0};
    AppSettings settings{defaults, clock};
    SilentUsageNotifications notes;
    UsageStore store{settings, notes, defaults, clock};

    Model() {
        settings.setEnabled(Provider::claude, true);
        settings.setEnabled(Provider::chatgpt, true);
    }

    // One observation; a weekly window of none leaves it out, resetsIn is seconds from now.
    void post(Provider p, qint64 fiveHour, std::optional<qint64> weekly = 80,
              std::optional<qint64> resetsIn = std::nullopt, std::optional<QString> plan = std::nullopt) {
        UsageUpdate u;
        u.provider = p;
        u.plan = plan;
        LimitWindow five;
        five.remaining = fiveHour;
        if (resetsIn)
            five.resetsAt = clock.now().addSecs(*resetsIn);
        u.windows[LimitKind::fiveHour] = five;
        if (weekly)
            u.windows[LimitKind::weekly] = LimitWindow{*weekly, std::nullopt, std::nullopt};
        u.observedAt = clock.now();
        store.ingest({u});
    }
};

} // namespace traytest
