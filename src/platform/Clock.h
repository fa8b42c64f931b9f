#pragma once

#include <QDateTime>
#include <QTimeZone>

namespace lumenvane {

// The one source of the current time for all logic, so tests can fix and move it.
class Clock {
public:
    virtual ~Clock() = default;
    // Always UTC.
    virtual QDateTime now() const = 0;

    // The process-wide system clock.
    static Clock& system();
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
};

} // namespace lumenvane
