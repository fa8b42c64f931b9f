#pragma once

#include "model/Usage.h"

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <optional>

// Display texts shared by the tray, the panel, the tooltip, the notifications and the settings, so
// that a countdown, a clock time, an age or a percentage reads the same everywhere. Times are shown in the
// local time zone and the default locale (QLocale()).
namespace lumenvane::Fmt {

// A countdown in seconds as "59m", "1h 05m" or "3d 15h"; minutes are rounded up, negative counts as 0.
QString short_(double seconds);

// When a reset happens: the short clock time, preceded by the abbreviated weekday when it is not today
// but less than six days ahead (or already past), or by the abbreviated month and day otherwise.
QString clock(const QDateTime& date, const QDateTime& now);

// The age of the newest data: "No data yet", "Updated just now", "Updated 5 min ago", "Updated 3h ago",
// or "Updated " with the abbreviated date and short time.
QString updated(const std::optional<QDateTime>& date, const QDateTime& now);

// The first moment after `now` at which a text about the reset at `resetsAt` reads differently: the countdown
// of short_ (its minute; past a day, its hour), clock's change six days ahead, the views' change to a countdown
// within a day, and the reset itself; clock's day also changes at local midnight, the same for every reset,
// which is not included. None once the reset has come.
std::optional<QDateTime> nextChange(const QDateTime& resetsAt, const QDateTime& now);

// The first moment after `now` at which updated(date, now) reads differently; none when it no longer changes
// (a day old, it shows the date).
std::optional<QDateTime> nextAgeChange(const std::optional<QDateTime>& date, const QDateTime& now);

// "Waiting for data", "Limit reached" or "42% left".
QString percentLeft(const std::optional<LimitWindow>& window);

// The number in the tray: "—" without a window, the countdown to the reset for an exhausted window that
// has a reset time, else "42%".
QString barValue(const std::optional<LimitWindow>& window, const QDateTime& now);

// A moment as the abbreviated date and the short time: "Dec 18, 2026 5:50 AM", "18 Dec 2026 05:50".
QString dateTime(const QDateTime& date, const QLocale& locale = QLocale());

// A moment as the numeric date and the short time, for reports: "12/18/26 5:50 AM", "18.12.26 05:50";
// "2026-12-18 05:50" where the locale's short date is not numeric (the C locale's is "18 Dec 2026").
QString numericDateTime(const QDateTime& date, const QLocale& locale = QLocale());

// Locale patterns used above, exposed for tests: hours and minutes (never seconds, which the short
// formats of some locales carry); abbreviated month and day; abbreviated date with year; numeric date.
QString shortTimeFormat(const QLocale& locale);
QString monthDayFormat(const QLocale& locale);
QString abbreviatedDateFormat(const QLocale& locale);
QString numericDateFormat(const QLocale& locale);

} // namespace lumenvane::Fmt
