/*
 * Checks how text is trimmed and how plain digits are read as a 64-bit number. One table feeds
 * both trimming functions, with an expected result for each, so a row shows where they differ; a
 * second table feeds the parser, which answers with no value for text it refuses.
 */
#include "model/Text.h"

#include <QTest>

using namespace lumenvane;

class TestText : public QObject {
    Q_OBJECT
private slots:
    void trimming_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("spacesAndTabs");
        QTest::addColumn<QString>("blanks");
        QTest::newRow("nothing to trim") << "a b"
                                         << "a b"
                                         << "a b";
        QTest::newRow("spaces and tabs") << " \t a\tb \t"
                                         << "a\tb"
                                         << "a\tb";
        QTest::newRow("only blanks") << " \t "
                                     << ""
                                     << "";
        QTest::newRow("empty") << ""
                               << ""
                               << "";
        // Neither function takes line breaks, unlike QString::trimmed(), so text with a trailing
        // newline keeps it.
        QTest::newRow("line breaks stay") << "\na\r\n"
                                          << "\na\r\n"
                                          << "\na\r\n";
        QTest::newRow("no-break space") << QStringLiteral("\u00a0a\u00a0") << QStringLiteral("\u00a0a\u00a0") << "a";
        // Trimming stops at the first character outside the set: the leading space goes, but the
        // em space at the end shields the space before it from the narrower function.
        QTest::newRow("em space behind a space")
            << QStringLiteral(" \u2003a \u2003") << QStringLiteral("\u2003a \u2003") << "a";
        QTest::newRow("blank inside stays")
            << QStringLiteral("\ta\u00a0b ") << QStringLiteral("a\u00a0b") << QStringLiteral("a\u00a0b");
    }

    void trimming() {
        QFETCH(QString, text);
        QFETCH(QString, spacesAndTabs);
        QFETCH(QString, blanks);
        QCOMPARE(Text::trimmedSpacesAndTabs(text), spacesAndTabs);
        QCOMPARE(Text::trimmedBlanks(text), blanks);
    }

    void digits_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<qint64>>("value");
        const std::optional<qint64> none;
        QTest::newRow("zero") << "0" << std::optional<qint64>(0);
        QTest::newRow("leading zeros") << "007" << std::optional<qint64>(7);
        QTest::newRow("largest") << "9223372036854775807" << std::optional<qint64>(9'223'372'036'854'775'807);
        // 2^63 - 1 is the largest value that fits. One more must give no value instead of wrapping
        // round to a negative number.
        QTest::newRow("one above the largest") << "9223372036854775808" << none;
        QTest::newRow("far too large") << "99999999999999999999" << none;
        QTest::newRow("empty") << "" << none;
        QTest::newRow("plus sign") << "+1" << none;
        QTest::newRow("minus sign") << "-1" << none;
        QTest::newRow("space around") << " 1" << none;
        QTest::newRow("space inside") << "1 2" << none;
        QTest::newRow("hexadecimal") << "0x10" << none;
        // Unicode classes this fullwidth 1 as a decimal digit, so QChar::isDigit() would accept
        // it; the parser has to test for ASCII 0 to 9.
        QTest::newRow("other digits") << QStringLiteral("\uff11") << none;
        QTest::newRow("superscript") << QStringLiteral("\u00b2") << none;
    }

    void digits() {
        QFETCH(QString, text);
        QFETCH(std::optional<qint64>, value);
        QCOMPARE(Text::digits(text), value);
    }
};

QTEST_GUILESS_MAIN(TestText)
#include "TestText.moc"
