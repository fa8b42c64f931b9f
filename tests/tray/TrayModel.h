#pragma once

// The shared usage fixture, with the tray tests' way of posting one observation.

#include "common/UsageFixture.h"

#include <optional>

namespace traytest {

using namespace lumenvane;

inline const QDateTime t0 = QDateTime(QDate(2026, 5, 4), QTime(12, 0), QTimeZone::utc());

struct Model : UsageFixture {
    Model() : UsageFixture(t0) {}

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
