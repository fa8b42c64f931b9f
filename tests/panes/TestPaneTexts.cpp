/*
 * Checks the wording that the panes build from values: reminder times, thresholds, quiet hours and
 * the end of a mute. The functions are called directly, with no pane or window. Locale-dependent
 * text is compared for each locale in turn, with the locale passed in and the application's
 * default left alone.
 */
#include "ui/settings/panes/PaneTexts.h"

#include "model/AppSettings.h"

#include "common/LocaleTime.h"

#include <QTest>

using namespace lumenvane;

class TestPaneTexts : public QObject {
    Q_OBJECT
private slots:
    void remindChoice_data() {
        QTest::addColumn<qint64>("minutes");
        QTest::addColumn<QString>("expected");
        QTest::newRow("15") << qint64(15) << "15 min";
        QTest::newRow("30") << qint64(30) << "30 min";
        QTest::newRow("one hour") << qint64(60) << "1 hour";
        QTest::newRow("two hours") << qint64(120) << "2 hours";
        // Only whole multiples of 60 are written as hours, so 90 and 61 stay in minutes while 180
        // becomes "3 hours". 60 alone takes the singular.
        QTest::newRow("not whole hours") << qint64(90) << "90 min";
        QTest::newRow("just over an hour") << qint64(61) << "61 min";
        QTest::newRow("three hours") << qint64(180) << "3 hours";
    }
    void remindChoice() {
        QFETCH(qint64, minutes);
        QFETCH(QString, expected);
        QCOMPARE(PaneTexts::remindChoice(minutes), expected);
    }

    void choicesOfTheSettings() {
        QStringList remind;
        // Takes the values from the application's own list, so adding, removing or reordering a
        // choice shows up here as a changed list of titles.
        for (qint64 m : AppSettings::remindChoices)
            remind << PaneTexts::remindChoice(m);
        QCOMPARE(remind, QStringList({"15 min", "30 min", "1 hour", "2 hours"}));
        QStringList low;
        for (qint64 p : AppSettings::lowChoices)
            low << PaneTexts::lowChoice(p);
        QCOMPARE(low, QStringList({"10%", "20%", "30%"}));
        QStringList quiet;
        for (QuietHours q : allQuietHours())
            quiet << PaneTexts::quietHours(q);
        QCOMPARE(quiet, QStringList({"Off", "10 PM – 8 AM", "11 PM – 7 AM"}));
        QCOMPARE(PaneTexts::runningLowSub(30), QStringLiteral("When a limit crosses below 30%."));
    }

    void mutedUntil_data() {
        // Midnight tells the clock styles apart: 12:00 AM where the locale uses twelve hours,
        // 00:00 where it uses twenty-four.
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("expected");
        // Tomorrow's start, as "Mute for today" sets it (TZ is UTC here).
        QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates) << "Until Dec 18, 2026 12:00 AM";
        QTest::newRow("en_GB") << QLocale(QLocale::English, QLocale::UnitedKingdom) << "Until 18 Dec 2026 00:00";
        QTest::newRow("de_DE") << QLocale(QLocale::German, QLocale::Germany) << "Until 18. Dez. 2026 00:00";
        // The C locale's own short time has seconds.
        QTest::newRow("C.UTF-8") << QLocale(QStringLiteral("C.UTF-8")) << "Until 18 Dec 2026 00:00";
    }
    void mutedUntil() {
        QFETCH(QLocale, locale);
        QFETCH(QString, expected);
        const QDateTime until(QDate(2026, 12, 18), QTime(0, 0), QTimeZone::utc());
        // The same locale goes to both sides, so the expected text is adapted to the locale under
        // test and not to the default one.
        QCOMPARE(PaneTexts::mutedUntilSub(until, locale), withLocaleAmPm(expected, locale));
    }
};

// Needs no GUI application, since only strings are produced.
QTEST_GUILESS_MAIN(TestPaneTexts)
#include "TestPaneTexts.moc"
