/*
 * Turns setting values into the English labels of the panes; every function depends on its
 * arguments alone, with dates left to Fmt.
 */
#include "ui/settings/panes/PaneTexts.h"

#include "model/Fmt.h"

namespace lumenvane::PaneTexts {

QString remindChoice(qint64 minutes) {
    if (minutes == 60)
        return QStringLiteral("1 hour");
    // 45 and 90 stay minutes, as 90 % 60 is 30, while 120 goes on to become "2 hours". The first
    // test also catches 0, which would otherwise read "0 hours".
    if (minutes < 61 || minutes % 60 != 0)
        return QString::number(minutes) + QStringLiteral(" min");
    return QString::number(minutes / 60) + QStringLiteral(" hours");
}

QString lowChoice(qint64 percent) {
    return QString::number(percent) + u'%';
}

QString quietHours(QuietHours value) {
    switch (value) {
    case QuietHours::off:
        return QStringLiteral("Off");
    case QuietHours::tenToEight:
        return QStringLiteral("10 PM – 8 AM");
    case QuietHours::elevenToSeven:
        return QStringLiteral("11 PM – 7 AM");
    }
    // Reached only by a value outside the enumerators, which gets an empty label.
    return QString();
}

QString runningLowSub(qint64 threshold) {
    return QStringLiteral("When a limit crosses below ") + QString::number(threshold) + QStringLiteral("%.");
}

QString mutedUntilSub(const QDateTime& until, const QLocale& locale) {
    return QStringLiteral("Until ") + Fmt::dateTime(until, locale);
}

QString notificationSettingsLink(const QString& desktop) {
    return QStringLiteral("Open ") + desktop + QStringLiteral(" notification settings");
}

} // namespace lumenvane::PaneTexts
