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

// JSON's white space; every byte that can follow it in a document is above it.
bool isSpace(char c) {
    return quint8(c) <= ' ' && (c == ' ' || c == '\n' || c == '\r' || c == '\t');
}

bool isNumberByte(char c) {
    return isDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

bool isHex(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Finds the quotes and backslashes of a piece: the bulk of a Claude Code file is the text of prompts, and strings
// end where the next of either is. Each 64 bytes are looked at once, whichever strings they hold.
class QuotesAndBackslashes {
public:
    QuotesAndBackslashes(const char* data, qsizetype size) : m_data(data), m_size(size) {}

    // The offset of the first quote or backslash at or after `from`; the size of the piece when there is none.
    qsizetype next(qsizetype from) {
        for (;;) {
            if (from >= m_blockEnd && !load(from))
                break;
            const quint64 ahead = m_mask >> (from - m_blockStart);
            if (ahead != 0)
                return from + __builtin_ctzll(ahead);
            from = m_blockEnd;
        }
        for (; from < m_size; ++from)
            if (m_data[from] == '"' || m_data[from] == '\\')
                return from;
        return m_size;
    }

private:
    // The block of 64 bytes from `from`; false when fewer than that are left.
    bool load(qsizetype from) {
        if (from + 64 > m_size)
            return false;
        m_blockStart = from;
        m_blockEnd = from + 64;
        quint64 mask = 0;
#ifdef __SSE2__
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        for (int part = 0; part < 4; ++part) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_data + from + 16 * part));
            const quint32 bits = quint32(
                _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash))));
            mask |= quint64(bits) << (16 * part);
        }
#else
        for (int b = 0; b < 64; ++b)
            if (m_data[from + b] == '"' || m_data[from + b] == '\\')
                mask |= quint64(1) << b;
#endif
        m_mask = mask;
        return true;
    }

    const char* m_data;
    qsizetype m_size;
    qsizetype m_blockStart = 0;
    qsizetype m_blockEnd = 0;
    quint64 m_mask = 0;
};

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
    if (m_keySize + size > longestKey) {
        m_collectingKey = false;
        return;
    }
    std::memcpy(m_key + m_keySize, text, size_t(size));
    m_keySize += size;
}

void JsonMembers::captureDone(const char* data, qsizetype end) {
    m_captured.append(data + m_captureFrom, end - m_captureFrom);
    const bool tooLarge = m_captured.size() > m_valueLimit;
    m_values[m_capturing] = tooLarge ? std::nullopt : std::optional(std::exchange(m_captured, {}));
    m_tooLarge[m_capturing] = tooLarge;
    m_captured.clear();
    m_capturing = -1;
}

void JsonMembers::keyDone() {
    m_collectingKey = false;
    QByteArray key(m_key, m_keySize);
    if (key.contains('\\')) {
        // Rare: an escaped key, unescaped as the readers of the whole file do.
        const QJsonDocument unescaped = QJsonDocument::fromJson("[\"" + key + "\"]");
        key = unescaped.isArray() ? unescaped.array().at(0).toString().toUtf8() : QByteArray();
    }
    m_pending = m_names.indexOf(key);
}

// The states of the scanner are places in the code below, and a piece may end in any of them: there, the state is
// kept in m_expect (and m_inString) for the next piece.
#define LUMENVANE_SKIP_SPACE(state)                                                                                    \
    do {                                                                                                               \
        while (i < size && isSpace(data[i]))                                                                           \
            ++i;                                                                                                       \
        if (i == size) {                                                                                               \
            m_expect = Expect::state;                                                                                  \
            goto carry;                                                                                                \
        }                                                                                                              \
    } while (false)

qsizetype JsonMembers::feed(const char* data, qsizetype size, bool last) {
    if (m_outcome != Outcome::incomplete)
        return size;
    qsizetype i = 0;
    QuotesAndBackslashes quotes(data, size);
    if (!m_started) {
        static constexpr char bom[] = "\xef\xbb\xbf";
        if (size < 3 && !last && std::memcmp(data, bom, size_t(size)) == 0)
            return 0;
        m_started = true;
        if (size >= 3 && std::memcmp(data, bom, 3) == 0)
            i = 3;
    }
    if (m_inString)
        goto string;
    switch (m_expect) {
    case Expect::value:
        goto value;
    case Expect::valueOrClose:
        goto valueOrClose;
    case Expect::key:
        goto key;
    case Expect::keyOrClose:
        goto keyOrClose;
    case Expect::colon:
        goto colon;
    case Expect::commaOrClose:
        goto commaOrClose;
    case Expect::end:
        goto end;
    }

value:
    LUMENVANE_SKIP_SPACE(value);
valueAt : {
    const char c = data[i];
    if (m_pending >= 0 && m_depth == 1) [[unlikely]] {
        m_capturing = std::exchange(m_pending, -1);
        m_captureFrom = i;
        m_captured.clear();
    }
    if (m_depth == 0)
        m_rootIsObject = c == '{';
    if (c == '"') {
        ++i;
        m_stringIsKey = false;
        goto string;
    }
    if (c == '{' || c == '[') {
        if (m_depth >= maxDepth)
            return fail(), size;
        m_stack[m_depth++] = c;
        ++i;
        if (c == '{')
            goto keyOrClose;
        goto valueOrClose;
    }
    if (c == '-' || c == '.' || isDigit(c)) {
        qsizetype tokenEnd = i + 1;
        while (tokenEnd < size && isNumberByte(data[tokenEnd]))
            ++tokenEnd;
        if (tokenEnd == size && !last) {
            m_expect = Expect::value;
            goto carry;
        }
        if (!validNumber(data + i, tokenEnd - i))
            return fail(), size;
        i = tokenEnd;
        goto afterValue;
    }
    const char* literal = c == 't' ? "true" : c == 'f' ? "false" : c == 'n' ? "null" : nullptr;
    if (!literal)
        return fail(), size;
    const qsizetype length = qsizetype(std::strlen(literal));
    if (i + length > size) {
        if (last || std::memcmp(data + i, literal, size_t(size - i)) != 0)
            return fail(), size;
        m_expect = Expect::value;
        goto carry;
    }
    if (std::memcmp(data + i, literal, size_t(length)) != 0)
        return fail(), size;
    i += length;
    goto afterValue;
}

valueOrClose:
    LUMENVANE_SKIP_SPACE(valueOrClose);
    if (data[i] == ']') {
        --m_depth;
        ++i;
        goto afterValue;
    }
    goto valueAt;

keyOrClose:
    LUMENVANE_SKIP_SPACE(keyOrClose);
    if (data[i] == '}') {
        --m_depth;
        ++i;
        goto afterValue;
    }
    goto keyAt;

key:
    LUMENVANE_SKIP_SPACE(key);
keyAt:
    if (data[i] != '"')
        return fail(), size;
    ++i;
    m_stringIsKey = true;
    m_collectingKey = m_depth == 1;
    m_keySize = 0;

string:
    m_inString = true;
    for (;;) {
        const qsizetype stop = quotes.next(i);
        if (m_collectingKey) [[unlikely]]
            keyText(data + i, stop - i);
        if (stop == size) {
            i = size;
            goto carry;
        }
        if (data[stop] == '"') {
            m_inString = false;
            i = stop + 1;
            if (!m_stringIsKey)
                goto afterValue;
            if (m_collectingKey) [[unlikely]]
                keyDone();
            // Most often the colon follows at once.
            if (i < size && data[i] == ':') {
                ++i;
                goto value;
            }
            goto colon;
        }
        // An escape: the readers take any escaped character of ASCII, but a \u needs four hex digits.
        const qsizetype length = stop + 1 < size && data[stop + 1] == 'u' ? 6 : 2;
        if (stop + length > size) {
            if (last)
                return fail(), size;
            i = stop;
            goto carry;
        }
        if (quint8(data[stop + 1]) >= 0x80)
            return fail(), size;
        if (length == 6 &&
            !(isHex(data[stop + 2]) && isHex(data[stop + 3]) && isHex(data[stop + 4]) && isHex(data[stop + 5])))
            return fail(), size;
        if (m_collectingKey) [[unlikely]]
            keyText(data + stop, length);
        i = stop + length;
    }

colon:
    LUMENVANE_SKIP_SPACE(colon);
    if (data[i] != ':')
        return fail(), size;
    ++i;
    goto value;

afterValue:
    if (m_capturing >= 0 && m_depth == 1) [[unlikely]]
        captureDone(data, i);
    if (m_depth == 0)
        goto end;
commaOrClose:
    LUMENVANE_SKIP_SPACE(commaOrClose);
    if (data[i] == ',') {
        ++i;
        // A name that matched a key of a member without a value captured is no longer pending.
        m_pending = -1;
        if (m_stack[m_depth - 1] == '{')
            goto key;
        goto value;
    }
    if (data[i] != (m_stack[m_depth - 1] == '{' ? '}' : ']'))
        return fail(), size;
    --m_depth;
    ++i;
    goto afterValue;

end:
    LUMENVANE_SKIP_SPACE(end);
    // Anything after the document.
    return fail(), size;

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
                    m_keySize = std::max<qsizetype>(0, m_keySize - (back + 1));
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
        if (m_inString || m_depth != 0 || m_expect != Expect::end)
            return fail(), size;
        m_outcome = m_rootIsObject ? Outcome::object : Outcome::notObject;
    }
    return i;
}

#undef LUMENVANE_SKIP_SPACE

} // namespace lumenvane
