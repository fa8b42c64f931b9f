/*
 * Runs JsonBytes::tinyNumbersAsZero on raw bytes and compares the rewritten text, then checks that
 * JsonBytes::object gives a usable object from bytes that need this rewriting. The first works on
 * text that need not be valid JSON and answers with nothing when it has nothing to change; the
 * second answers with nothing when no object can be read.
 */
#include "sources/JsonBytes.h"

#include <QJsonArray>
#include <QTest>

using namespace lumenvane;

// Qt's JSON reader refuses a number too small for a double; such numbers are written as zero before it reads,
// and nothing else is touched.
class TestJsonBytes : public QObject {
    Q_OBJECT
private slots:
    void tinyNumbersAsZero_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("mended"); // empty: left as it is
        QTest::newRow("too small") << QByteArray("{\"a\":1e-400}") << QByteArray("{\"a\":0.0}");
        // The sign stays in place; only the digits and the exponent are replaced.
        QTest::newRow("too small, negative") << QByteArray("[-1e-400,2]") << QByteArray("[-0.0,2]");
        QTest::newRow("too small, written with a fraction")
            << QByteArray("[0.00001E-396 ,1]") << QByteArray("[0.0 ,1]");
        QTest::newRow("several") << QByteArray("{\"a\":[1e-999,3e-500],\"b\":7}")
                                 << QByteArray("{\"a\":[0.0,0.0],\"b\":7}");
        // The exponent itself overflows an integer, so it cannot simply be converted and compared.
        QTest::newRow("exponent beyond every integer")
            << QByteArray("[1e-99999999999999999999999]") << QByteArray("[0.0]");
        // This still rounds to the smallest double above zero, so it must stay.
        QTest::newRow("smallest double") << QByteArray("[4.9e-324]") << QByteArray();
        QTest::newRow("small but a double") << QByteArray("[1e-300]") << QByteArray();
        QTest::newRow("too large stays") << QByteArray("[1e400]") << QByteArray();
        QTest::newRow("integer beyond 64 bits") << QByteArray("[123456789012345678901234567890]") << QByteArray();
        QTest::newRow("in a string") << QByteArray("{\"1e-400\":\"1e-400\"}") << QByteArray();
        // The escaped quote does not end the string: the first 1e-400 is text and stays, the
        // second is a number.
        QTest::newRow("after an escaped quote")
            << QByteArray("{\"a\":\"x\\\"1e-400\",\"b\":1e-400}") << QByteArray("{\"a\":\"x\\\"1e-400\",\"b\":0.0}");
        // Here the backslash is the escaped one, so the quote after it does end the string.
        QTest::newRow("after an escaped backslash")
            << QByteArray("[\"x\\\\\",1e-400]") << QByteArray("[\"x\\\\\",0.0]");
        QTest::newRow("not a number: no digit after the point") << QByteArray("[1.e-400]") << QByteArray();
        QTest::newRow("not a number: no exponent digits") << QByteArray("[1e-]") << QByteArray();
    }
    void tinyNumbersAsZero() {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, mended);
        const std::optional<QByteArray> result = JsonBytes::tinyNumbersAsZero(bytes);
        // An untouched input must give nullopt, not an equal copy.
        if (mended.isEmpty())
            QCOMPARE(result, std::nullopt);
        else
            QCOMPARE(result, std::optional<QByteArray>(mended));
    }

    void object() {
        const std::optional<QJsonObject> read =
            JsonBytes::object("{\"n\":123456789012345678901234567890,\"m\":[-1e-400]}");
        QVERIFY(read);
        // An integer beyond 64 bits is read as the nearest double.
        QCOMPARE(read->value("n").toDouble(), 1.2345678901234568e29);
        QCOMPARE(read->value("m").toArray().first().toDouble(), 0.0);
        QVERIFY(!JsonBytes::object("[1e-400]"));        // no object
        QVERIFY(!JsonBytes::object("{\"a\":1e400}"));   // too large for both readers
        QVERIFY(!JsonBytes::object("{\"a\":1e-400,}")); // mended, still no JSON
    }
};

QTEST_GUILESS_MAIN(TestJsonBytes)
#include "TestJsonBytes.moc"
