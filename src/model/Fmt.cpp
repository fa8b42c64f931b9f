#include "model/Fmt.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <vector>

namespace lumenvane::Fmt {

namespace {

// A QLocale date/time pattern split into fields ("MMMM", "yyyy", "HH") and the literal text between
// them, so that single fields can be taken out with their separators. Qt has no pattern skeletons, so
// shorter forms (month and day, no seconds) are derived from the locale's own long patterns.
struct Token {
    QString text;
    bool field = false;
    bool removable = true; // literal: only punctuation, spaces or quoted words
};

std::vector<Token> tokenize(const QString& pattern) {
    std::vector<Token> tokens;
    const auto literal = [&tokens](QChar c, bool quoted) -> void {
        if (tokens.empty() || tokens.back().field)
            tokens.push_back({});
        tokens.back().text += c;
        if (!quoted && c.isLetter())
            tokens.back().removable = false;
    };
    for (qsizetype i = 0; i < pattern.size();) {
        const QChar c = pattern.at(i);
        if (c == u'\'') {
            // Quoted text, '' being a quote; kept quoted so the pattern stays valid.
            qsizetype j = i + 1;
            while (j < pattern.size()) {
                if (pattern.at(j) == u'\'' && j + 1 < pattern.size() && pattern.at(j + 1) == u'\'')
                    j += 2;
                else if (pattern.at(j) == u'\'')
                    break;
                else
                    ++j;
            }
            for (qsizetype k = i; k <= std::min(j, pattern.size() - 1); ++k)
                literal(pattern.at(k), true);
            i = j + 1;
        } else if (c.isLetter() && c.unicode() < 128) {
            qsizetype j = i;
            while (j < pattern.size() && pattern.at(j) == c)
                ++j;
            tokens.push_back({pattern.mid(i, j - i), true, false});
            i = j;
        } else {
            literal(c, false);
            ++i;
        }
    }
    return tokens;
}

// Removes every field whose letter is in `letters`, with the separator that ties it to its neighbours.
QString withoutFields(const QString& pattern, const QString& letters, bool weekdayOnly = false) {
    std::vector<Token> tokens = tokenize(pattern);
    const auto drop = [&](const Token& t) {
        if (!t.field || !letters.contains(t.text.at(0)))
            return false;
        return !weekdayOnly || t.text.size() >= 3; // "ddd"/"dddd" are weekdays, "d"/"dd" the day
    };
    for (std::size_t i = 0; i < tokens.size();) {
        if (!drop(tokens[i])) {
            ++i;
            continue;
        }
        bool fieldBefore = false;
        bool fieldAfter = false;
        for (std::size_t k = 0; k < i; ++k)
            fieldBefore = fieldBefore || tokens[k].field;
        for (std::size_t k = i + 1; k < tokens.size(); ++k)
            fieldAfter = fieldAfter || tokens[k].field;
        std::size_t from = i;
        std::size_t to = i + 1;
        if (!fieldBefore) {
            from = 0; // leading field: its text after it goes too ("dddd, ", "yyyy年")
            if (to < tokens.size() && !tokens[to].field)
                ++to;
        } else {
            if (!fieldAfter)
                to = tokens.size(); // trailing field: whatever follows it goes too (" 'г'.")
            if (from > 0 && !tokens[from - 1].field && tokens[from - 1].removable)
                --from;
        }
        tokens.erase(tokens.begin() + qsizetype(from), tokens.begin() + qsizetype(to));
        i = from;
    }
    QString result;
    for (const Token& t : tokens)
        result += t.text;
    return result.trimmed();
}

QString formatDate(const QDateTime& local, const QString& pattern) {
    return QLocale().toString(local, pattern);
}

} // namespace

QString shortTimeFormat(const QLocale& locale) {
    const QString time = withoutFields(locale.timeFormat(QLocale::ShortFormat), QStringLiteral("sz"));
    return time.isEmpty() ? QStringLiteral("HH:mm") : time;
}

QString abbreviatedDateFormat(const QLocale& locale) {
    QString date = withoutFields(locale.dateFormat(QLocale::LongFormat), QStringLiteral("d"), true);
    date.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    if (!date.contains(u'M') || !date.contains(u'd') || !date.contains(u'y'))
        return QStringLiteral("d MMM yyyy");
    return date;
}

QString monthDayFormat(const QLocale& locale) {
    const QString date = withoutFields(abbreviatedDateFormat(locale), QStringLiteral("y"));
    if (!date.contains(u'M') || !date.contains(u'd'))
        return QStringLiteral("d MMM");
    return date;
}

QString numericDateFormat(const QLocale& locale) {
    const QString date = locale.dateFormat(QLocale::ShortFormat);
    if (date.contains(QStringLiteral("MMM")) || !date.contains(u'M') || !date.contains(u'd') || !date.contains(u'y'))
        return QStringLiteral("yyyy-MM-dd");
    return date;
}

QString dateTime(const QDateTime& date, const QLocale& locale) {
    // Date and time joined by a space, as Qt's own locale date-time formats do.
    return locale.toString(date.toLocalTime(), abbreviatedDateFormat(locale) + u' ' + shortTimeFormat(locale));
}

QString numericDateTime(const QDateTime& date, const QLocale& locale) {
    return locale.toString(date.toLocalTime(), numericDateFormat(locale) + u' ' + shortTimeFormat(locale));
}

QString short_(double seconds) {
    // Differences of stored times can be anything: NaN and negatives count as 0, huge values are clamped.
    constexpr double kMaxMinutes = 1e15;
    double minutes = std::ceil(seconds / 60.0);
    if (!(minutes > 0))
        minutes = 0;
    const qint64 m = qint64(std::min(minutes, kMaxMinutes));
    if (m <= 59)
        return QStringLiteral("%1m").arg(m);
    if (m <= 1439)
        return QStringLiteral("%1h %2m").arg(m / 60).arg(m % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1d %2h").arg(m / 1440).arg((m / 60) % 24);
}

QString clock(const QDateTime& date, const QDateTime& now) {
    const QLocale locale;
    const QDateTime local = date.toLocalTime();
    const QString time = locale.toString(local.time(), shortTimeFormat(locale));
    if (local.date() == now.toLocalTime().date())
        return time;
    if (double(now.msecsTo(date)) / 1000.0 < 518400.0)
        return locale.dayName(local.date().dayOfWeek(), QLocale::ShortFormat) + u' ' + time;
    return formatDate(local, monthDayFormat(locale)) + u' ' + time;
}

QString updated(const std::optional<QDateTime>& date, const QDateTime& now) {
    if (!date || !date->isValid())
        return QStringLiteral("No data yet");
    const double age = double(date->msecsTo(now)) / 1000.0;
    if (age < 60)
        return QStringLiteral("Updated just now");
    if (age < 3600)
        return QStringLiteral("Updated %1 min ago").arg(qint64(age / 60));
    if (age < 86400)
        return QStringLiteral("Updated %1h ago").arg(qint64(age / 3600));
    return QStringLiteral("Updated ") + dateTime(*date);
}

std::optional<QDateTime> nextChange(const QDateTime& resetsAt, const QDateTime& now) {
    constexpr qint64 kMinute = 60'000;
    constexpr qint64 kDay = 86'400'000;
    constexpr qint64 kSixDays = 518'400'000;
    if (!resetsAt.isValid() || !now.isValid())
        return std::nullopt;
    const qint64 left = now.msecsTo(resetsAt);
    if (left <= 0)
        return std::nullopt;
    // short_ shows m = left in minutes, rounded up: within a day each m, past it m / 60 (hours). The next
    // text is m' = m - 1, or the last minute of the hour below; it shows once no more than m' minutes are left.
    const qint64 minutes = (left + kMinute - 1) / kMinute;
    const qint64 next = minutes <= 1439 ? minutes - 1 : minutes / 60 * 60 - 1;
    qint64 wait = left - next * kMinute;
    // Both are "less than": one millisecond past the mark.
    for (const qint64 mark : {kDay, kSixDays})
        if (left >= mark)
            wait = std::min(wait, left - mark + 1);
    return now.addMSecs(wait);
}

std::optional<QDateTime> nextAgeChange(const std::optional<QDateTime>& date, const QDateTime& now) {
    constexpr qint64 kMinute = 60'000;
    constexpr qint64 kHour = 3'600'000;
    if (!date || !date->isValid() || !now.isValid())
        return std::nullopt;
    const qint64 age = date->msecsTo(now);
    if (age < 0)
        return now.addMSecs(kMinute - age);
    if (age < kHour)
        return now.addMSecs(kMinute - age % kMinute);
    if (age < 24 * kHour)
        return now.addMSecs(kHour - age % kHour);
    return std::nullopt;
}

QString percentLeft(const std::optional<LimitWindow>& window) {
    if (!window)
        return QStringLiteral("Waiting for data");
    if (window->remaining == 0)
        return QStringLiteral("Limit reached");
    return QStringLiteral("%1% left").arg(window->remaining);
}

QString barValue(const std::optional<LimitWindow>& window, const QDateTime& now) {
    if (!window)
        return QStringLiteral("\u2014");
    if (window->remaining == 0 && window->resetsAt)
        return short_(double(now.msecsTo(*window->resetsAt)) / 1000.0);
    return QStringLiteral("%1%").arg(window->remaining);
}

} // namespace lumenvane::Fmt
