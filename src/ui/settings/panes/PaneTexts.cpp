#include "ui/settings/panes/PaneTexts.h"

#include <QFile>
#include <QRegularExpression>

namespace lumenvane::PaneTexts {

QString remindChoice(qint64 minutes) {
    if (minutes == 60)
        return QStringLiteral("1 hour");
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
    return QString();
}

QString runningLowSub(qint64 threshold) {
    return QStringLiteral("When a limit crosses below ") + QString::number(threshold) + QStringLiteral("%.");
}

QString mutedUntilSub(const QDateTime& until, const QLocale& locale) {
    // The locale's long date without the weekday and with the month's short name: "Dec 18, 2026".
    QString format = locale.dateFormat(QLocale::LongFormat);
    format.remove(QRegularExpression(QStringLiteral("d{4}[,.]?\\s*")));
    format.replace(QRegularExpression(QStringLiteral("M{4}")), QStringLiteral("MMM"));
    const QDateTime local = until.toLocalTime();
    return QStringLiteral("Until ") + locale.toString(local.date(), format.trimmed()) + u' ' +
           locale.toString(local.time(), QLocale::ShortFormat);
}

QString systemNameFrom(const QByteArray& osRelease) {
    for (const QByteArray& raw : osRelease.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (!line.startsWith("NAME="))
            continue;
        QString value = QString::fromUtf8(line.mid(5)).trimmed();
        if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        value.remove(u'\\');
        if (!value.trimmed().isEmpty())
            return value.trimmed();
    }
    return QStringLiteral("Linux");
}

QString systemName() {
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        QFile file(QString::fromLatin1(path));
        // A few lines; anything longer is not an os-release file.
        if (file.open(QIODevice::ReadOnly))
            return systemNameFrom(file.read(64 * 1024));
    }
    return systemNameFrom({});
}

QString notificationSettingsLink(const QString& systemName) {
    return QStringLiteral("Open ") + systemName + QStringLiteral(" notification settings");
}

} // namespace lumenvane::PaneTexts
