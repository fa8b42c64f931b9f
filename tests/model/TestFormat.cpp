/*
 * Checks the texts shown for durations, clock times, ages and limits, the moments at which those
 * texts next change, and the links and commands offered to the user. The time zone is fixed once
 * before the first test and the default locale is reset before each test and row, because the
 * formatting functions depend on both. Times are built by tokyo() and the current time is passed
 * in as an argument, so the expected texts do not depend on when the tests run. The tests of next
 * changes call the formatters at the predicted moment and one millisecond before it, which ties
 * the timing to the text.
 */
#include "model/AppInfo.h"
#include "model/Fmt.h"
#include "model/Links.h"

#include "common/LocaleTime.h"

#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <cmath>
#include <ctime>
#include <limits>

using namespace lumenvane;

namespace {

// A day boundary that differs from UTC's catches texts built from the wrong zone.
constexpr const char* kZone = "Asia/Tokyo"; // UTC+9, no daylight saving

// Takes local time and returns it in UTC, so a formatter that forgets to convert back is nine
// hours off: 10:00 on 4 March becomes 01:00 UTC. It relies on initTestCase() having set the zone.
QDateTime tokyo(int y, int mo, int d, int h, int mi, int s = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s)).toUTC();
}

std::optional<LimitWindow> window(qint64 remaining, std::optional<QDateTime> resetsAt = std::nullopt) {
    LimitWindow w;
    w.remaining = remaining;
    w.resetsAt = resetsAt;
    return w;
}

} // namespace

class TestFormat : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;

    // Changes the default for the whole process, and functions that take no locale follow it.
    // init() sets it back to en_US before the next row.
    void useLocale(const QString& name) { QLocale::setDefault(QLocale(name)); }

    // Creates an executable script that stands for an installed tool. QVERIFY cannot be used in a
    // function that returns a value, so a file that cannot be opened is reported as an empty
    // string, which the caller checks.
    QString fakeTool(const QString& dir, const QString& name) {
        QDir().mkpath(dir);
        const QString file = dir + u'/' + name;
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly))
            return {};
        f.write("#!/bin/sh\nexit 0\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return file;
    }

private slots:
    void initTestCase() {
        // tzset() makes the C library read the changed TZ, which must happen before the first
        // local time is built. The check below stops the tests at once if the zone did not take
        // effect, as on a system without its data.
        qputenv("TZ", kZone);
        tzset();
        QCOMPARE(QDateTime(QDate(2026, 3, 4), QTime(0, 0)).offsetFromUtc(), 9 * 3600);
    }
    void init() { useLocale(QStringLiteral("en_US")); }

    void shortDuration_data() {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("negative") << -30.0 << "0m";
        QTest::newRow("zero") << 0.0 << "0m";
        // Seconds are rounded up to whole minutes before the form is chosen: 61 s gives 2 minutes,
        // and 59 min 1 s becomes 60 minutes, so "1h 00m". In the same way 1439 min 1 s becomes
        // 1440 and reads "1d 0h".
        QTest::newRow("1 s rounds up") << 1.0 << "1m";
        QTest::newRow("60 s") << 60.0 << "1m";
        QTest::newRow("61 s") << 61.0 << "2m";
        QTest::newRow("59 min") << 59.0 * 60 << "59m";
        QTest::newRow("59 min 1 s") << 59.0 * 60 + 1 << "1h 00m";
        QTest::newRow("65 min") << 65.0 * 60 << "1h 05m";
        QTest::newRow("23 h 59 min") << 1439.0 * 60 << "23h 59m";
        QTest::newRow("one second more") << 1439.0 * 60 + 1 << "1d 0h";
        QTest::newRow("3 d 15 h") << (3 * 24 + 15) * 3600.0 << "3d 15h";
        // From one day on the minutes are dropped and not rounded, so 59 of them do not add an
        // hour.
        QTest::newRow("3 d 15 h 59 min") << (3 * 24 + 15) * 3600.0 + 59 * 60 << "3d 15h";
        QTest::newRow("fraction") << 0.001 << "1m";
        // NaN compares false with every number, so a check such as seconds <= 0 does not catch it.
        // It must read like a duration that is over.
        QTest::newRow("NaN") << std::nan("") << "0m";
        QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity() << "0m";
    }
    void shortDuration() {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(Fmt::short_(seconds), text);
    }

    void shortOfHugeValuesIsSound() {
        // None of these minute counts fits into a qint64; 9.3e18 lies just above its maximum of
        // about 9.22e18. A text ending in "h" shows that the days-and-hours form was reached, and
        // not "0m" after an overflow to a negative number.
        for (double s : {std::numeric_limits<double>::infinity(), 1e300, 9.3e18 * 60})
            QVERIFY(Fmt::short_(s).endsWith(u'h'));
    }

    void clock_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QDateTime>("date");
        QTest::addColumn<QString>("text");
        // now: Wednesday 4 March 2026, 10:00 in Tokyo (01:00 UTC).
        QTest::newRow("later today") << "en_US" << tokyo(2026, 3, 4, 23, 30) << "11:30 PM";
        // 00:10 in Tokyo is 15:10 UTC on 3 March, while now is 01:00 UTC on the 4th. Only a
        // comparison of local days finds the same day and leaves out the weekday.
        QTest::newRow("just after local midnight") << "en_US" << tokyo(2026, 3, 4, 0, 10) << "12:10 AM";
        QTest::newRow("tomorrow") << "en_US" << tokyo(2026, 3, 5, 9, 15) << "Thu 9:15 AM";
        QTest::newRow("yesterday") << "en_US" << tokyo(2026, 3, 3, 20, 0) << "Tue 8:00 PM";
        QTest::newRow("a month ago") << "en_US" << tokyo(2026, 2, 1, 10, 0) << "Sun 10:00 AM";
        QTest::newRow("6 days less 1 s") << "en_US" << tokyo(2026, 3, 10, 9, 59, 59) << "Tue 9:59 AM";
        // From exactly six days ahead the date replaces the weekday; one second less still reads
        // "Tue". Past times differ: the one a month ago above keeps its weekday.
        QTest::newRow("6 days") << "en_US" << tokyo(2026, 3, 10, 10, 0) << "Mar 10 10:00 AM";
        QTest::newRow("next month") << "en_US" << tokyo(2026, 4, 2, 18, 5) << "Apr 2 6:05 PM";
        QTest::newRow("24-hour locale") << "en_GB" << tokyo(2026, 3, 4, 23, 30) << "23:30";
        QTest::newRow("day before month") << "en_GB" << tokyo(2026, 4, 2, 18, 5) << "2 Apr 18:05";
        QTest::newRow("German weekday") << "de_DE" << tokyo(2026, 3, 5, 9, 15) << "Do. 09:15";
        QTest::newRow("German date") << "de_DE" << tokyo(2026, 4, 2, 18, 5) << "2. Apr. 18:05";
        QTest::newRow("C locale: no seconds") << "C" << tokyo(2026, 3, 4, 23, 30, 45) << "23:30";
    }
    void clock() {
        QFETCH(QString, locale);
        QFETCH(QDateTime, date);
        QFETCH(QString, text);
        useLocale(locale);
        QCOMPARE(Fmt::clock(date, tokyo(2026, 3, 4, 10, 0)), withLocaleAmPm(text));
    }

    void updated_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<std::optional<QDateTime>>("date");
        QTest::addColumn<QString>("text");
        const QDateTime now = tokyo(2026, 3, 4, 10, 0);
        QTest::newRow("none") << "en_US" << std::optional<QDateTime>() << "No data yet";
        QTest::newRow("59 s") << "en_US" << std::optional(now.addSecs(-59)) << "Updated just now";
        QTest::newRow("60 s") << "en_US" << std::optional(now.addSecs(-60)) << "Updated 1 min ago";
        // Ages are cut down to whole units: 119 s is 1 minute, 3599 s is 59 minutes and 86399 s is
        // 23 hours. Below 60 s, and for a date in the future, the text is "just now".
        QTest::newRow("119 s") << "en_US" << std::optional(now.addSecs(-119)) << "Updated 1 min ago";
        QTest::newRow("hour less 1 s") << "en_US" << std::optional(now.addSecs(-3599)) << "Updated 59 min ago";
        QTest::newRow("one hour") << "en_US" << std::optional(now.addSecs(-3600)) << "Updated 1h ago";
        QTest::newRow("day less 1 s") << "en_US" << std::optional(now.addSecs(-86399)) << "Updated 23h ago";
        QTest::newRow("future") << "en_US" << std::optional(now.addSecs(7200)) << "Updated just now";
        // At 86400 s the age gives way to the date itself, in local time: one day before now is 3
        // March, 10:00 in Tokyo.
        QTest::newRow("one day") << "en_US" << std::optional(now.addSecs(-86400)) << "Updated Mar 3, 2026 10:00 AM";
        QTest::newRow("long ago, local day")
            << "en_US" << std::optional(tokyo(2025, 12, 31, 23, 45)) << "Updated Dec 31, 2025 11:45 PM";
        QTest::newRow("en_GB") << "en_GB" << std::optional(tokyo(2026, 1, 5, 15, 4)) << "Updated 5 Jan 2026 15:04";
        QTest::newRow("C") << "C" << std::optional(tokyo(2026, 1, 5, 15, 4, 30)) << "Updated 5 Jan 2026 15:04";
        QTest::newRow("invalid") << "en_US" << std::optional(QDateTime()) << "No data yet";
    }
    void updated() {
        QFETCH(QString, locale);
        QFETCH(std::optional<QDateTime>, date);
        QFETCH(QString, text);
        useLocale(locale);
        QCOMPARE(Fmt::updated(date, tokyo(2026, 3, 4, 10, 0)), withLocaleAmPm(text));
    }

    // Short times never carry seconds, whatever the locale's own short format says (the C locale's is
    // "HH:mm:ss"); the names are those of LANG and LC_ALL, which Qt's system locale follows.
    void datesAndTimes_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("numeric");
        QTest::newRow("C.UTF-8") << "C.UTF-8"
                                 << "05:50"
                                 << "18 Dec 2026 05:50"
                                 << "2026-12-18 05:50";
        QTest::newRow("en_US.UTF-8") << "en_US.UTF-8"
                                     << "5:50 AM"
                                     << "Dec 18, 2026 5:50 AM"
                                     << "12/18/26 5:50 AM";
        QTest::newRow("de_DE.UTF-8") << "de_DE.UTF-8"
                                     << "05:50"
                                     << "18. Dez. 2026 05:50"
                                     << "18.12.26 05:50";
    }
    void datesAndTimes() {
        QFETCH(QString, locale);
        QFETCH(QString, time);
        QFETCH(QString, date);
        QFETCH(QString, numeric);
        const QLocale l(locale);
        // 05:50:33 on 18 December in Tokyo is 20:50:33 UTC on the 17th, so a missing conversion
        // would change both the hour and the day. The 33 seconds must not appear in the texts.
        const QDateTime moment = tokyo(2026, 12, 18, 5, 50, 33);
        time = withLocaleAmPm(time, l);
        date = withLocaleAmPm(date, l);
        // shortTimeFormat() gives only a pattern, so the conversion to local time is done here.
        // The Fmt functions below get the UTC moment and have to convert it themselves.
        QCOMPARE(l.toString(moment.toLocalTime(), Fmt::shortTimeFormat(l)), time);
        QCOMPARE(Fmt::dateTime(moment, l), date);
        QCOMPARE(Fmt::numericDateTime(moment, l), withLocaleAmPm(numeric, l));
        // The same through the default locale, as the views use it.
        useLocale(locale);
        // An hour earlier is 04:50 on the same local day, so clock() leaves out the weekday and
        // gives the plain short time. Two days later is past the one-day limit, so updated() shows
        // the full date.
        QCOMPARE(Fmt::clock(moment, moment.addSecs(-3600)), time);
        QCOMPARE(Fmt::updated(moment, moment.addDays(2)), QStringLiteral("Updated ") + date);
    }

    void windowTexts_data() {
        QTest::addColumn<std::optional<LimitWindow>>("window");
        QTest::addColumn<QString>("percentLeft");
        QTest::addColumn<QString>("barValue");
        const QDateTime now = tokyo(2026, 3, 4, 10, 0);
        QTest::newRow("none") << std::optional<LimitWindow>() << "Waiting for data" << QString(QChar(0x2014));
        QTest::newRow("full") << window(100) << "100% left"
                              << "100%";
        QTest::newRow("42 with reset") << window(42, now.addSecs(600)) << "42% left"
                                       << "42%";
        QTest::newRow("0 without reset") << window(0) << "Limit reached"
                                         << "0%";
        // At 0 percent with a known reset the bar counts down to it instead of showing "0%". The
        // countdown rounds up as short_() does: 90 s reads "2m", and a reset that passed 30 s ago
        // reads "0m".
        QTest::newRow("0, reset in 90 s") << window(0, now.addSecs(90)) << "Limit reached"
                                          << "2m";
        QTest::newRow("0, reset in 2 h") << window(0, now.addSecs(7200)) << "Limit reached"
                                         << "2h 00m";
        QTest::newRow("0, reset passed") << window(0, now.addSecs(-30)) << "Limit reached"
                                         << "0m";
    }
    void windowTexts() {
        QFETCH(std::optional<LimitWindow>, window);
        QFETCH(QString, percentLeft);
        QFETCH(QString, barValue);
        QCOMPARE(Fmt::percentLeft(window), percentLeft);
        QCOMPARE(Fmt::barValue(window, tokyo(2026, 3, 4, 10, 0)), barValue);
    }

    // When the texts about a reset read differently next: exactly then, and not a millisecond before. The texts
    // are the countdown, the clock time with its day, and whether the reset is within a day (the tooltip and the
    // panel switch there). now: Wednesday 4 March 2026, 10:00 in Tokyo.
    void nextChange_data() {
        QTest::addColumn<qint64>("leftMs");
        QTest::addColumn<qint64>("waitMs");
        // The countdown rounds up, so 2h 14m 17s reads "2h 15m" and turns to "2h 14m" once the 17
        // s have passed. Exactly on a minute, the text holds for one whole minute more.
        QTest::newRow("2h 14m 17s: the minute below") << qint64((134 * 60 + 17) * 1000) << qint64(17'000);
        QTest::newRow("on the minute: a whole one") << qint64(134 * 60'000) << qint64(60'000);
        QTest::newRow("a millisecond past it") << qint64(134 * 60'000 + 1) << qint64(1);
        QTest::newRow("90 s") << qint64(90'000) << qint64(30'000);
        // Within the last minute the text stays "1m" and drops to "0m" only at the reset, so the
        // wait is the whole time left.
        QTest::newRow("the last minute: the reset itself") << qint64(42'000) << qint64(42'000);
        QTest::newRow("1 ms") << qint64(1) << qint64(1);
        QTest::newRow("23h 59m 30s: within a day, by the minute") << qint64((1439 * 60 + 30) * 1000) << qint64(30'000);
        // 1d 0h until 23h 59m, but the tooltip starts counting down as soon as the reset is within a day.
        QTest::newRow("a day and 10 s: the day mark") << qint64(86'410'000) << qint64(10'001);
        // 3d 15h 20m 05s shows "3d 15h" until 3d 14h 59m.
        QTest::newRow("3d 15h 20m 05s: the hour below, not midnight")
            << qint64(((3 * 24 + 15) * 3600 + 20 * 60 + 5) * 1000) << qint64((21 * 60 + 5) * 1000);
        // The minutes are not shown but still rounded up first: with 5d 22h 59m 01s left the sum
        // is 5d 23h 00m and the text unchanged. It falls to "5d 22h" at 5d 22h 59m, so the wait is
        // 31 minutes and not 30.
        QTest::newRow("5d 23h 30m: the hour below")
            << qint64(((5 * 24 + 23) * 3600 + 30 * 60) * 1000) << qint64(31 * 60'000);
        // clock() shows a date while six days or more are left and a weekday below that. After
        // 1,000 ms exactly six days remain, so the text changes one millisecond later, at 1,001.
        // The day mark above follows the same rule: 10,000 + 1 ms.
        QTest::newRow("six days and 1 s: the six-day mark") << qint64(518'401'000) << qint64(1'001);
    }
    void nextChange() {
        QFETCH(qint64, leftMs);
        QFETCH(qint64, waitMs);
        const QDateTime now = tokyo(2026, 3, 4, 10, 0);
        const QDateTime reset = now.addMSecs(leftMs);
        // The clock's day at local midnight is the caller's (10:00 here: 14 h away, later than every change).
        const auto texts = [&](const QDateTime& at) {
            const double seconds = double(at.msecsTo(reset)) / 1000.0;
            return QStringList{Fmt::short_(seconds), Fmt::clock(reset, at), seconds < 86400 ? "day" : "more"};
        };
        const std::optional<QDateTime> next = Fmt::nextChange(reset, now);
        QVERIFY(next);
        QCOMPARE(now.msecsTo(*next), waitMs);
        // The two checks guard opposite errors: this one fails if the predicted moment is too
        // early, the next one if it is too late.
        QVERIFY(texts(*next) != texts(now));
        QCOMPARE(texts(next->addMSecs(-1)), texts(now));
    }

    void nextChangeOfAPassedResetIsNone() {
        // The moment of the reset already counts as passed. A caller that plans its next update
        // from the result has to expect an empty optional, also for an invalid date.
        const QDateTime now = tokyo(2026, 3, 4, 10, 0);
        QVERIFY(!Fmt::nextChange(now, now));
        QVERIFY(!Fmt::nextChange(now.addSecs(-30), now));
        QVERIFY(!Fmt::nextChange(QDateTime(), now));
    }

    void nextAgeChange_data() {
        QTest::addColumn<qint64>("ageMs");
        QTest::addColumn<qint64>("waitMs"); // -1: no more change
        // updated() counts whole units, so the wait runs to the next full one: 12.5 s waits 47.5 s
        // for the first minute, 310 s waits 50 s to reach 360, and 2 h 30 min waits half an hour
        // for the third hour.
        QTest::newRow("just now") << qint64(12'500) << qint64(47'500);
        QTest::newRow("5 min 10 s") << qint64(310'000) << qint64(50'000);
        QTest::newRow("59 min 59 s") << qint64(3'599'000) << qint64(1'000);
        QTest::newRow("2 h 30 min") << qint64(9'000'000) << qint64(1'800'000);
        // A future date reads "just now" until it is a minute old: 5 s to reach it and 60 s more.
        QTest::newRow("in the future") << qint64(-5'000) << qint64(65'000);
        // From one day on the text is a fixed date and does not change with age.
        QTest::newRow("a day: a date") << qint64(86'400'000) << qint64(-1);
    }
    void nextAgeChange() {
        QFETCH(qint64, ageMs);
        QFETCH(qint64, waitMs);
        const QDateTime now = tokyo(2026, 3, 4, 10, 0);
        const QDateTime date = now.addMSecs(-ageMs);
        const std::optional<QDateTime> next = Fmt::nextAgeChange(date, now);
        if (waitMs < 0) {
            QVERIFY(!next);
            return;
        }
        QVERIFY(next);
        QCOMPARE(now.msecsTo(*next), waitMs);
        QVERIFY(Fmt::updated(date, *next) != Fmt::updated(date, now));
        QCOMPARE(Fmt::updated(date, next->addMSecs(-1)), Fmt::updated(date, now));
    }

    void appInfo() {
        QCOMPARE(AppInfo::version(), QStringLiteral(LUMENVANE_VERSION));
        QCOMPARE(AppInfo::build(), QStringLiteral(LUMENVANE_BUILD));
        QCOMPARE(AppInfo::bundleIdentifier(), QStringLiteral(LUMENVANE_BUNDLE_ID));
        QVERIFY(!AppInfo::version().isEmpty());
    }

    void pages_data() {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("fragment");
        QTest::newRow("getting started") << Links::gettingStarted() << "/lumenvane/help"
                                         << "";
        QTest::newRow("numbers") << Links::numbersHelp() << "/lumenvane/help"
                                 << "numbers";
        QTest::newRow("webhook") << Links::webhookDocs() << "/lumenvane/webhook"
                                 << "";
        QTest::newRow("release notes") << Links::releaseNotes() << "/lumenvane/release-notes"
                                       << "";
        QTest::newRow("privacy") << Links::privacy() << "/lumenvane/privacy"
                                 << "";
        QTest::newRow("terms") << Links::terms() << "/lumenvane/terms"
                               << "";
        QTest::newRow("acknowledgements") << Links::acknowledgements() << "/lumenvane/acknowledgements"
                                          << "";
    }
    void pages() {
        QFETCH(QUrl, url);
        QFETCH(QString, path);
        QFETCH(QString, fragment);
        QVERIFY(url.isValid());
        QCOMPARE(url.scheme(), QStringLiteral("https"));
        // The host is compared with that of Links::site() instead of being spelled out, so a page
        // that points to a different host fails while a move of the whole site does not.
        QCOMPARE(url.host(), Links::site().host());
        QCOMPARE(url.path(), path);
        QCOMPARE(url.fragment(), fragment);
        QVERIFY(!url.hasQuery());
    }

    // The panel's usage pages: each enabled provider's, or both when none is on, Claude first.
    void usagePages_data() {
        QTest::addColumn<QList<Provider>>("enabled");
        QTest::addColumn<QStringList>("pages");
        const QString claude = "https://claude.ai/settings/usage";
        const QString codex = "https://chatgpt.com/codex/settings/usage";
        QTest::newRow("none on: both") << QList<Provider>{} << QStringList{claude, codex};
        // The list names ChatGPT first and the result still starts with Claude, so the order comes
        // from usagePages() and not from its argument.
        QTest::newRow("both on") << QList<Provider>{Provider::chatgpt, Provider::claude} << QStringList{claude, codex};
        QTest::newRow("only ChatGPT") << QList<Provider>{Provider::chatgpt} << QStringList{codex};
        QTest::newRow("only Claude") << QList<Provider>{Provider::claude} << QStringList{claude};
    }
    void usagePages() {
        QFETCH(QList<Provider>, enabled);
        QFETCH(QStringList, pages);
        QStringList urls;
        for (const QUrl& url : Links::usagePages(enabled))
            urls.append(url.toString());
        QCOMPARE(urls, pages);
    }

    void mail_data() {
        QTest::addColumn<QString>("subject");
        QTest::newRow("plain") << "Lumenvane feedback";
        QTest::newRow("ampersand") << "Help & support";
        QTest::newRow("query-like") << "a=1&subject=other&body=x";
        QTest::newRow("fragment and plus") << "#1 + 2 ? yes";
        // The percent signs must be encoded as well. Left as they are, "%26" would be decoded to
        // "&" instead of coming back as the three characters of the subject.
        QTest::newRow("percent") << "100% left %26 %zz";
        QTest::newRow("unicode") << "Grüße — 日本";
        QTest::newRow("empty") << "";
    }
    void mail() {
        QFETCH(QString, subject);
        const QUrl url = Links::mail(subject);
        QVERIFY(url.isValid());
        QCOMPARE(url.scheme(), QStringLiteral("mailto"));
        QCOMPARE(url.path(), Links::supportAddress());
        QVERIFY(!url.hasFragment());
        // What a mail client sees: the encoded text, split on "&" and "=" only.
        const QString encoded = url.toString(QUrl::FullyEncoded);
        const QString query = encoded.mid(encoded.indexOf(u'?') + 1);
        // With no "&" and a single "=" the subject cannot break up into further fields:
        // "a=1&subject=other&body=x" has to arrive as one value.
        QCOMPARE(query.count(u'&'), 0);
        QVERIFY(query.startsWith(QStringLiteral("subject=")));
        QCOMPARE(query.count(u'='), 1);
        // 8 is the length of "subject=". Decoding the rest must give back the exact subject; for
        // the empty one, nothing follows the "=".
        QCOMPARE(QUrl::fromPercentEncoding(query.mid(8).toUtf8()), subject);
    }

    void notificationSettings_data() {
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("name");
        // With the tools of several desktops installed at once, the rows show that the choice
        // follows the desktop's name and not whichever tool is found first.
        const QStringList all{"gnome-control-center",     "budgie-control-center", "systemsettings",
                              "xfce4-notifyd-config",     "cinnamon-settings",     "mate-notification-properties",
                              "lxqt-config-notificationd"};
        QTest::newRow("GNOME") << "GNOME" << all << "gnome-control-center" << QStringList{"notifications"} << "GNOME";
        // XDG_CURRENT_DESKTOP is a list separated by colons. "ubuntu" leads to no tool, so the
        // search moves on to "GNOME".
        QTest::newRow("Ubuntu's GNOME") << "ubuntu:GNOME" << all << "gnome-control-center"
                                        << QStringList{"notifications"} << "GNOME";
        QTest::newRow("Budgie") << "Budgie:GNOME" << all << "budgie-control-center" << QStringList{"notifications"}
                                << "Budgie";
        // The names are tried in order until one has an installed tool. Budgie's own is absent, so
        // GNOME's is used, and the reported name is then GNOME and not Budgie.
        QTest::newRow("Budgie on GNOME's tool") << "Budgie:GNOME" << QStringList{"gnome-control-center"}
                                                << "gnome-control-center" << QStringList{"notifications"} << "GNOME";
        QTest::newRow("KDE") << "KDE" << all << "systemsettings" << QStringList{"kcm_notifications"} << "KDE Plasma";
        QTest::newRow("Plasma 5") << "KDE" << QStringList{"gnome-control-center", "systemsettings5"}
                                  << "systemsettings5" << QStringList{"kcm_notifications"} << "KDE Plasma";
        QTest::newRow("XFCE, lower case") << "xfce" << all << "xfce4-notifyd-config" << QStringList{} << "Xfce";
        QTest::newRow("Cinnamon") << "X-Cinnamon" << all << "cinnamon-settings" << QStringList{"notifications"}
                                  << "Cinnamon";
        QTest::newRow("MATE") << "MATE" << all << "mate-notification-properties" << QStringList{} << "MATE";
        QTest::newRow("LXQt") << "LXQt" << all << "lxqt-config-notificationd" << QStringList{} << "LXQt";
        // Another desktop's tool would set up a notification service that is not the one running.
        QTest::newRow("KDE without its tool")
            << "KDE" << QStringList{"gnome-control-center"} << "" << QStringList{} << "";
        QTest::newRow("unknown desktop") << "sway" << all << "" << QStringList{} << "";
        QTest::newRow("no desktop named") << "" << all << "" << QStringList{} << "";
        QTest::newRow("nothing installed") << "GNOME" << QStringList{} << "" << QStringList{} << "";
    }
    void notificationSettings() {
        QFETCH(QString, desktop);
        QFETCH(QStringList, installed);
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QString, name);
        // Each row gets a folder of its own, named after its tag, so tools from earlier rows are
        // not found. The folder goes into PATH, where ":" separates entries, so a row's tag must
        // not contain a colon.
        const QString bin = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()));
        QDir().mkpath(bin);
        for (const QString& tool : installed)
            QVERIFY(!fakeTool(bin, tool).isEmpty());
        QProcessEnvironment env;
        // The second folder is never created, so the search has to cope with a PATH entry that
        // does not exist.
        env.insert("PATH", bin + ":" + m_dir.filePath("missing"));
        env.insert("XDG_CURRENT_DESKTOP", desktop);
        const std::optional<Links::Command> command = Links::notificationSettings(env);
        if (program.isEmpty()) {
            QVERIFY(!command.has_value());
            return;
        }
        QVERIFY(command.has_value());
        QCOMPARE(command->program, bin + u'/' + program);
        QCOMPARE(command->arguments, arguments);
        QCOMPARE(command->desktop, name);
    }

    // Without PATH there is nowhere to look. The result must depend on the environment passed in
    // and not on that of the process, or tools installed on the test machine could turn up.
    void notificationSettingsWithoutPath() {
        QProcessEnvironment env;
        env.insert("XDG_CURRENT_DESKTOP", "GNOME");
        QVERIFY(!Links::notificationSettings(env).has_value());
    }
};

QTEST_GUILESS_MAIN(TestFormat)
#include "TestFormat.moc"
