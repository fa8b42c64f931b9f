/*
 * Checks the text forms of four settings enums and the quiet-hours test. Each enum value is turned
 * into its stored name and parsed back, a table of near misses must parse to nothing, and a table
 * of clock times goes through contains at the edges of each quiet period.
 */
#include "model/SettingsTypes.h"

#include <QTest>

using namespace lumenvane;

class TestSettingsTypes : public QObject {
    Q_OBJECT
private slots:
    void rawValuesRoundTrip() {
        // Walking the listed values covers a new one without an edit here. The loops would still
        // pass if a name changed in both directions at once, which is why the literal checks below
        // pin some spellings.
        for (BarStyle s : allBarStyles())
            QCOMPARE(barStyleFromRaw(rawValue(s)), std::optional(s));
        for (BarNumber n : allBarNumbers())
            QCOMPARE(barNumberFromRaw(rawValue(n)), std::optional(n));
        for (LowColor c : allLowColors())
            QCOMPARE(lowColorFromRaw(rawValue(c)), std::optional(c));
        for (QuietHours q : allQuietHours())
            QCOMPARE(quietHoursFromRaw(rawValue(q)), std::optional(q));
        QCOMPARE(barStyleFromRaw("Classic"), std::optional<BarStyle>());
        QCOMPARE(rawValue(BarStyle::twinBars), QStringLiteral("twinBars"));
        QCOMPARE(rawValue(BarNumber::fiveHour), QStringLiteral("fiveHour"));
        QCOMPARE(rawValue(LowColor::amber), QStringLiteral("amber"));
        QCOMPARE(rawValue(QuietHours::elevenToSeven), QStringLiteral("elevenToSeven"));
        QCOMPARE(title(BarStyle::glyph), QStringLiteral("Glyph only"));
        QCOMPARE(quietHoursFromRaw("tenToEight"), std::optional(QuietHours::tenToEight));
    }

    // Stored texts come from a file the user can edit: only the exact case name counts.
    void unknownRawValues_data() {
        QTest::addColumn<QString>("raw");
        QTest::newRow("empty") << QString();
        QTest::newRow("other case") << "Ring";
        QTest::newRow("space before") << " ring";
        QTest::newRow("space after") << "ring ";
        QTest::newRow("scoped") << "BarStyle::ring";
        QTest::newRow("fully scoped") << "lumenvane::BarStyle::ring";
        QTest::newRow("number") << "1";
        QTest::newRow("prefix") << "rin";
        // The explicit length of 6 keeps the NUL and the x; without it the conversion would stop
        // at the NUL and give plain "ring".
        QTest::newRow("nul inside") << QString::fromLatin1("ring\0x", 6);
    }

    // Every row goes through all four parsers, so a text that is a valid name in just one enum
    // can't be a row here.
    void unknownRawValues() {
        QFETCH(QString, raw);
        QCOMPARE(barStyleFromRaw(raw), std::optional<BarStyle>());
        QCOMPARE(barNumberFromRaw(raw), std::optional<BarNumber>());
        QCOMPARE(lowColorFromRaw(raw), std::optional<LowColor>());
        QCOMPARE(quietHoursFromRaw(raw), std::optional<QuietHours>());
    }

    void quietHours_data() {
        QTest::addColumn<QuietHours>("quiet");
        QTest::addColumn<QString>("time");
        QTest::addColumn<bool>("inside");
        QTest::newRow("off at night") << QuietHours::off << "03:00" << false;
        // The start belongs to the period and the end does not, and the period runs across
        // midnight: 22:00 and 07:59 are inside, 21:59 and 08:00 outside.
        QTest::newRow("22:00 in 10-8") << QuietHours::tenToEight << "22:00" << true;
        QTest::newRow("07:59 in 10-8") << QuietHours::tenToEight << "07:59" << true;
        QTest::newRow("21:59 in 10-8") << QuietHours::tenToEight << "21:59" << false;
        QTest::newRow("08:00 in 10-8") << QuietHours::tenToEight << "08:00" << false;
        QTest::newRow("23:00 in 11-7") << QuietHours::elevenToSeven << "23:00" << true;
        QTest::newRow("06:59 in 11-7") << QuietHours::elevenToSeven << "06:59" << true;
        QTest::newRow("22:59 in 11-7") << QuietHours::elevenToSeven << "22:59" << false;
        QTest::newRow("07:00 in 11-7") << QuietHours::elevenToSeven << "07:00" << false;
    }
    void quietHours() {
        QFETCH(QuietHours, quiet);
        QFETCH(QString, time);
        QFETCH(bool, inside);
        // Local time is what counts: build the instant in the test's fixed zone.
        const QDateTime local(QDate(2026, 3, 4), QTime::fromString(time, "HH:mm"));
        // The row's time is local but the instant is passed in UTC, so contains has to go back to
        // local time before it compares.
        QCOMPARE(contains(quiet, local.toUTC()), inside);
    }
};

QTEST_GUILESS_MAIN(TestSettingsTypes)
#include "TestSettingsTypes.moc"
