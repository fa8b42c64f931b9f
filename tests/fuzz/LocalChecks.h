#pragma once

#include "fuzz/FuzzCheck.h"
#include "model/Usage.h"

#include <QList>

namespace fuzz {

// What the local readers hand to the store: whole updates of the expected provider, percentages in range.
inline void checkUpdates(const QList<lumenvane::UsageUpdate>& updates, lumenvane::Provider provider) {
    for (const lumenvane::UsageUpdate& update : updates) {
        FUZZ_CHECK(update.provider == provider);
        FUZZ_CHECK(!update.windows.empty() || update.noWeeklyLimit);
        for (const auto& [kind, window] : update.windows) {
            FUZZ_CHECK(window.remaining >= 0 && window.remaining <= 100);
            if (window.resetsAt)
                FUZZ_CHECK(window.resetsAt->isValid());
        }
        if (update.observedAt)
            FUZZ_CHECK(update.observedAt->isValid());
    }
}

} // namespace fuzz
