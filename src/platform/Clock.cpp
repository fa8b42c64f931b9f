/*
 * Supplies one shared system clock, created on the first call.
 */
#include "platform/Clock.h"

namespace lumenvane {

Clock& Clock::system() {
    static SystemClock clock;
    return clock;
}

} // namespace lumenvane
