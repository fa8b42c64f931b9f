/*
 * Turns JSON bytes into a Qt object and reads typed members from it. Parsing first tries the bytes
 * as they are; only when Qt reports an illegal number does a second pass rewrite the tiny numbers
 * and parse again. That rewrite walks the raw text, steps over strings and measures each number by
 * its decimal exponent before attempting a conversion. The functions keep no state between calls,
 * and failure comes back as an absent value.
 */
#include "sources/JsonBytes.h"

#include <QJsonDocument>

#include <algorithm>

namespace lumenvane {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The length of the JSON number at `at` (-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?), 0 when none starts
// there. Sets `magnitude` to the decimal exponent of its first significant digit, saturated; 0 for a zero.
qsizetype numberAt(const QByteArray& bytes, qsizetype at, qint64& magnitude) {
    const qsizetype n = bytes.size();
    qsizetype i = at;
    if (i < n && bytes[i] == '-')
        ++i;
    if (i >= n || !isDigit(bytes[i]))
        return 0;
    const qsizetype integerStart = i;
    // A leading zero ends the integer part, so "007" yields a length of 1 here and the caller
    // meets the next digit as a new number.
    if (bytes[i] == '0')
        ++i;
    else
        while (i < n && isDigit(bytes[i]))
            ++i;
    const qsizetype integerEnd = i;
    qsizetype fractionStart = i;
    qsizetype fractionEnd = i;
    if (i < n && bytes[i] == '.') {
        fractionStart = ++i;
        while (i < n && isDigit(bytes[i]))
            ++i;
        fractionEnd = i;
        if (fractionEnd == fractionStart)
            return 0;
    }
    constexpr qint64 saturated = qint64(1) << 40;
    qint64 exponent = 0;
    if (i < n && (bytes[i] == 'e' || bytes[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < n && (bytes[i] == '+' || bytes[i] == '-'))
            negative = bytes[i++] == '-';
        if (i >= n || !isDigit(bytes[i]))
            return 0;
        while (i < n && isDigit(bytes[i])) {
            // Capping at each step keeps a very long exponent from overflowing, while its sign
            // still decides the magnitude.
            exponent = std::min(exponent * 10 + (bytes[i] - '0'), saturated);
            ++i;
        }
        if (negative)
            exponent = -exponent;
    }

    magnitude = 0;
    if (bytes[integerStart] != '0') {
        // For "25e-400" this gives 2 - 1 - 400 = -399.
        magnitude = integerEnd - integerStart - 1 + exponent;
    } else {
        for (qsizetype f = fractionStart; f < fractionEnd; ++f) {
            if (bytes[f] != '0') {
                // For "0.001" the first nonzero digit is the third of the fraction, giving -3; an
                // all-zero fraction leaves 0.
                magnitude = -(f - fractionStart + 1) + exponent;
                break;
            }
        }
    }
    return i - at;
}

} // namespace

std::optional<QByteArray> JsonBytes::tinyNumbersAsZero(const QByteArray& bytes) {
    QByteArray out;
    qsizetype copied = 0;
    bool inString = false;
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const char c = bytes[i];
        if (inString) {
            if (c == '"')
                inString = false;
            // An escape is skipped as a pair, so an escaped quote doesn't end the string. A
            // trailing backslash can push the index past the end, which only ends the loop.
            i += c == '\\' ? 2 : 1;
            continue;
        }
        if (c == '"') {
            inString = true;
            ++i;
            continue;
        }
        qint64 magnitude = 0;
        const qsizetype length = (c == '-' || isDigit(c)) ? numberAt(bytes, i, magnitude) : 0;
        if (length == 0) {
            ++i;
            continue;
        }
        // Only what Qt refuses, and only below 1: a number too large for a double is refused by simdjson too.
        bool ok = true;
        if (magnitude < 0)
            QByteArray::fromRawData(bytes.constData() + i, length).toDouble(&ok);
        if (!ok) {
            // Copies the untouched text since the last replacement; `copied` marks where the next
            // stretch begins.
            out.append(bytes.constData() + copied, i - copied);
            out.append(c == '-' ? "-0.0" : "0.0");
            copied = i + length;
        }
        i += length;
    }
    // A replacement always moves `copied` past at least one byte, so zero means nothing was
    // rewritten.
    if (copied == 0)
        return std::nullopt;
    out.append(bytes.constData() + copied, n - copied);
    return out;
}

std::optional<QJsonObject> JsonBytes::object(const QByteArray& bytes) {
    QJsonParseError error{};
    QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    // Rare: a number Qt refuses. Other faults stay faults.
    if (error.error == QJsonParseError::IllegalNumber)
        if (const std::optional<QByteArray> mended = tinyNumbersAsZero(bytes))
            doc = QJsonDocument::fromJson(*mended, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

std::optional<QString> JsonBytes::text(const QJsonObject& object, QLatin1String key) {
    // A missing key gives an undefined value, which fails the type test too.
    const QJsonValue value = object.value(key);
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

std::optional<double> JsonBytes::number(const QJsonObject& object, QLatin1String key) {
    const QJsonValue value = object.value(key);
    return value.isDouble() ? std::optional<double>(value.toDouble()) : std::nullopt;
}

} // namespace lumenvane
