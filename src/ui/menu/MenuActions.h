#pragma once

#include <functional>

namespace lumenvane {

// The drop-down panel's five actions, built by the application delegate. The status item wraps
// `openUsage`, `openSettings` and `connect` so that they close the panel first; the panel content
// calls each one exactly once per click. An action left empty does nothing.
struct MenuActions {
    std::function<void()> refresh;
    std::function<void()> openUsage;
    std::function<void()> openSettings;
    std::function<void()> connect;
    std::function<void()> quit;

    static void run(const std::function<void()>& action) {
        if (action)
            action();
    }
};

} // namespace lumenvane
