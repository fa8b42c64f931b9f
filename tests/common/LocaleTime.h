#pragma once

#include <QLocale>
#include <QRegularExpression>
#include <QString>
#include <QTime>

// An expected text written with a plain space before AM or PM ("11:30 PM"), with that space made the one
// `locale` puts there itself: Qt's locale data changed it to a narrow no-break space (U+202F) in 6.5+.
inline QString withLocaleAmPm(QString text, const QLocale& locale = QLocale()) {
    const QString sample = locale.toString(QTime(13, 0), QLocale::ShortFormat);
    const qsizetype mark = sample.indexOf(locale.pmText());
    if (locale.pmText().isEmpty() || mark <= 0)
        return text; // a 24-hour locale: no mark to put a space before
    qsizetype gap = mark;
    while (gap > 0 && !sample.at(gap - 1).isDigit())
        --gap;
    const QRegularExpression space(QStringLiteral("(?<=\\d) (?=%1|%2)")
                                       .arg(QRegularExpression::escape(locale.amText()),
                                            QRegularExpression::escape(locale.pmText())));
    return text.replace(space, sample.mid(gap, mark - gap));
}
