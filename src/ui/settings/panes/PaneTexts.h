#pragma once

#include "model/SettingsTypes.h"

#include <QDateTime>
#include <QLocale>
#include <QString>

// Texts of the settings panes that depend on a value. Widget-free.
namespace lumenvane::PaneTexts {

// A reminder lead time: "15 min", "1 hour", "2 hours"; minutes that are no whole number of hours stay minutes.
QString remindChoice(qint64 minutes);
// A low-warning threshold: "20%".
QString lowChoice(qint64 percent);
// "Off", "10 PM – 8 AM", "11 PM – 7 AM".
QString quietHours(QuietHours value);
// The sub text of the "Running low" switch: "When a limit crosses below 20%."
QString runningLowSub(qint64 threshold);
// The sub text of the "Muted" row: "Until " and the time as abbreviated date and short time.
QString mutedUntilSub(const QDateTime& until, const QLocale& locale = QLocale());

// The label of the link to the desktop's notification settings: "Open GNOME notification settings".
QString notificationSettingsLink(const QString& desktop);

} // namespace lumenvane::PaneTexts
