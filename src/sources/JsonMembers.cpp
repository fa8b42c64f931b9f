#include "sources/JsonMembers.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace lumenvane {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isSpace(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

bool isNumberByte(char c) {
    return isDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

bool isHex(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The offset of the first quote or backslash, `size` when there is none: the bulk of a Claude Code file is the
// text of prompts, and strings are skipped sixteen bytes at a time.
qsizetype quoteOrBackslash(const char* data, qsizetype size) {
    qsizetype i = 0;
#ifdef __SSE2__
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    for (; i + 16 <= size; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const int mask =
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)));
        if (mask != 0)
            return i + __builtin_ctz(unsigned(mask));
    }
#endif
    for (; i < size; ++i)
        if (data[i] == '"' || data[i] == '\\')
            return i;
    return size;
}

// Whether [data, data + size) is a number one of the readers takes. simdjson takes JSON's numbers but none too
// large for a double (too small ones read as zero); Qt's reader also takes a number without digits before or after
// its point ("1.", ".5"), but none too large or too small for a double.
bool validNumber(const char* data, qsizetype size) {
    qsizetype i = 0;
    if (i < size && data[i] == '-')
        ++i;
    const qsizetype integerStart = i;
    while (i < size && isDigit(data[i]))
        ++i;
    const qsizetype integerDigits = i - integerStart;
    if (integerDigits > 1 && data[integerStart] == '0')
        return false;
    qsizetype fractionStart = i;
    qsizetype fractionDigits = 0;
    const bool point = i < size && data[i] == '.';
    if (point) {
        fractionStart = ++i;
        while (i < size && isDigit(data[i]))
            ++i;
        fractionDigits = i - fractionStart;
    }
    if (integerDigits + fractionDigits == 0)
        return false;
    const bool exponent = i < size && (data[i] == 'e' || data[i] == 'E');
    if (exponent) {
        ++i;
        if (i < size && (data[i] == '+' || data[i] == '-'))
            ++i;
        if (i >= size || !isDigit(data[i]))
            return false;
        while (i < size && isDigit(data[i]))
            ++i;
    }
    if (i != size)
        return false;
    const bool strict = integerDigits > 0 && (!point || fractionDigits > 0);
    // Only a number with an exponent or hundreds of digits can be out of a double's range: those few are converted.
    if (!exponent && integerDigits < 300 && fractionDigits < 300)
        return true;
    double value = 0;
    const std::from_chars_result converted = std::from_chars(data, data + size, value);
    if (converted.ec == std::errc())
        return std::isfinite(value);
    if (converted.ec != std::errc::result_out_of_range)
        return false;
    // Out of range: too small (a negative exponent, or only zeros before the point) reads as zero where simdjson
    // reads it, that is for JSON's own numbers.
    const char* e = std::find_if(data, data + size, [](char c) { return c == 'e' || c == 'E'; });
    bool tiny = e != data + size ? e[1] == '-' : true;
    for (qsizetype d = integerStart; tiny && e == data + size && d < integerStart + integerDigits; ++d)
        tiny = data[d] == '0';
    return strict && tiny;
}

} // namespace

JsonMembers::JsonMembers(QList<QByteArray> names, qsizetype valueLimit)
    : m_names(std::move(names)), m_valueLimit(valueLimit), m_values(m_names.size()), m_tooLarge(m_names.size()) {}

JsonMembers JsonMembers::scan(const QByteArray& document, QList<QByteArray> names, qsizetype valueLimit,
                              qsizetype piece) {
    JsonMembers members(std::move(names), valueLimit);
    // As a reader of a file would: what was not used comes again with the next piece.
    qsizetype at = 0;
    qsizetype end = std::min(document.size(), piece);
    while (members.outcome() == Outcome::incomplete) {
        const bool last = end == document.size();
        at += members.feed(document.constData() + at, end - at, last);
        if (last)
            break;
        end = std::min(document.size(), std::max(end, at) + piece);
    }
    return members;
}

bool JsonMembers::fail() {
    m_outcome = Outcome::malformed;
    for (std::optional<QByteArray>& value : m_values)
        value.reset();
    m_captured.clear();
    m_capturing = -1;
    return false;
}

void JsonMembers::keyText(const char* text, qsizetype size) {
    // The names are short: a longer key is none of them, even escaped.
    constexpr qsizetype longest = 256;
    if (m_key.size() + size > longest)
        m_collectingKey = false;
    else
        m_key.append(text, size);
}

void JsonMembers::valueDone(const char* data, qsizetype end) {
    m_expect = m_stack.isEmpty() ? Expect::end : Expect::commaOrClose;
    if (m_capturing < 0 || m_stack.size() != 1)
        return;
    m_captured.append(data + m_captureFrom, end - m_captureFrom);
    const bool tooLarge = m_captured.size() > m_valueLimit;
    m_values[m_capturing] = tooLarge ? std::nullopt : std::optional(std::exchange(m_captured, {}));
    m_tooLarge[m_capturing] = tooLarge;
    m_captured.clear();
    m_capturing = -1;
}

void JsonMembers::stringDone(const char* data, qsizetype end) {
    if (!m_stringIsKey) {
        valueDone(data, end);
        return;
    }
    m_expect = Expect::colon;
    if (!m_collectingKey)
        return;
    m_collectingKey = false;
    QByteArray key = std::exchange(m_key, {});
    if (key.contains('\\')) {
        // Rare: an escaped key, unescaped as the readers of the whole file do.
        const QJsonDocument unescaped = QJsonDocument::fromJson("[\"" + key + "\"]");
        key = unescaped.isArray() ? unescaped.array().at(0).toString().toUtf8() : QByteArray();
    }
    m_pending = m_names.indexOf(key);
}

qsizetype JsonMembers::feed(const char* data, qsizetype size, bool last) {
    if (m_outcome != Outcome::incomplete)
        return size;
    qsizetype i = 0;
    if (!m_started) {
        static constexpr char bom[] = "\xef\xbb\xbf";
        if (size < 3 && !last && std::memcmp(data, bom, size_t(size)) == 0)
            return 0;
        m_started = true;
        if (size >= 3 && std::memcmp(data, bom, 3) == 0)
            i = 3;
    }

    while (i < size) {
        if (m_inString) {
            const qsizetype stop = i + quoteOrBackslash(data + i, size - i);
            if (m_collectingKey)
                keyText(data + i, stop - i);
            if (stop == size) {
                i = size;
                break;
            }
            if (data[stop] == '"') {
                m_inString = false;
                i = stop + 1;
                stringDone(data, i);
                continue;
            }
            // An escape: the readers take any escaped character, but a \u needs four hex digits.
            const qsizetype length = stop + 1 < size && data[stop + 1] == 'u' ? 6 : 2;
            if (stop + length > size) {
                if (last)
                    return fail(), size;
                i = stop;
                break;
            }
            if (quint8(data[stop + 1]) >= 0x80)
                return fail(), size;
            if (length == 6 &&
                !(isHex(data[stop + 2]) && isHex(data[stop + 3]) && isHex(data[stop + 4]) && isHex(data[stop + 5])))
                return fail(), size;
            if (m_collectingKey)
                keyText(data + stop, length);
            i = stop + length;
            continue;
        }

        const char c = data[i];
        if (isSpace(c)) {
            ++i;
            continue;
        }
        switch (m_expect) {
        case Expect::valueOrClose:
            if (c == ']') {
                m_stack.chop(1);
                valueDone(data, ++i);
                continue;
            }
            [[fallthrough]];
        case Expect::value: {
            if (m_pending >= 0 && m_stack.size() == 1) {
                m_capturing = std::exchange(m_pending, -1);
                m_captureFrom = i;
                m_captured.clear();
            }
            if (m_stack.isEmpty())
                m_rootIsObject = c == '{';
            if (c == '{' || c == '[') {
                if (m_stack.size() >= maxDepth)
                    return fail(), size;
                m_stack.append(c);
                m_expect = c == '{' ? Expect::keyOrClose : Expect::valueOrClose;
                ++i;
                continue;
            }
            if (c == '"') {
                m_inString = true;
                m_stringIsKey = false;
                ++i;
                continue;
            }
            if (c == '-' || c == '.' || isDigit(c)) {
                qsizetype end = i + 1;
                while (end < size && isNumberByte(data[end]))
                    ++end;
                if (end == size && !last)
                    goto carry;
                if (!validNumber(data + i, end - i))
                    return fail(), size;
                i = end;
                valueDone(data, i);
                continue;
            }
            const char* literal = c == 't' ? "true" : c == 'f' ? "false" : c == 'n' ? "null" : nullptr;
            if (!literal)
                return fail(), size;
            const qsizetype length = qsizetype(std::strlen(literal));
            if (i + length > size) {
                if (!last && std::memcmp(data + i, literal, size_t(size - i)) == 0)
                    goto carry;
                return fail(), size;
            }
            if (std::memcmp(data + i, literal, size_t(length)) != 0)
                return fail(), size;
            i += length;
            valueDone(data, i);
            continue;
        }
        case Expect::keyOrClose:
            if (c == '}') {
                m_stack.chop(1);
                valueDone(data, ++i);
                continue;
            }
            [[fallthrough]];
        case Expect::key:
            if (c != '"')
                return fail(), size;
            m_inString = true;
            m_stringIsKey = true;
            m_collectingKey = m_stack.size() == 1;
            m_key.clear();
            ++i;
            continue;
        case Expect::colon:
            if (c != ':')
                return fail(), size;
            m_expect = Expect::value;
            ++i;
            continue;
        case Expect::commaOrClose:
            if (c == ',') {
                m_expect = m_stack.back() == '{' ? Expect::key : Expect::value;
                // A member that ended without a value being captured (the name matched a key, not a value).
                m_pending = -1;
                ++i;
                continue;
            }
            if (c != (m_stack.back() == '{' ? '}' : ']'))
                return fail(), size;
            m_stack.chop(1);
            valueDone(data, ++i);
            continue;
        case Expect::end:
            return fail(), size;
        }
    }
carry:
    // Not the end: a character cut at the seam comes again whole with the next piece, so that every piece checked
    // as UTF-8 ends on a character's boundary. Only string text can hold such bytes.
    if (!last && i == size && m_inString) {
        qsizetype back = 0;
        while (back < 3 && back < i && (quint8(data[i - 1 - back]) & 0xc0) == 0x80)
            ++back;
        if (back < i && back < 3 && quint8(data[i - 1 - back]) >= 0xc0) {
            const quint8 lead = quint8(data[i - 1 - back]);
            const qsizetype length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
            if (back + 1 < length) {
                i -= back + 1;
                if (m_collectingKey)
                    m_key.chop(std::min(m_key.size(), back + 1));
            }
        }
    }
    if (!simdjson::validate_utf8(data, size_t(i)))
        return fail(), size;
    if (m_capturing >= 0) {
        m_captured.append(data + m_captureFrom, i - m_captureFrom);
        m_captureFrom = 0;
        if (m_captured.size() > m_valueLimit) {
            m_values[m_capturing] = std::nullopt;
            m_tooLarge[m_capturing] = true;
            m_captured.clear();
            m_capturing = -1;
        }
    }
    if (last) {
        if (m_inString || !m_stack.isEmpty() || m_expect != Expect::end)
            return fail(), size;
        m_outcome = m_rootIsObject ? Outcome::object : Outcome::notObject;
    }
    return i;
}

} // namespace lumenvane
