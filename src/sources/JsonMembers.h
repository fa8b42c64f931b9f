#pragma once

#include <QByteArray>
#include <QList>

#include <optional>

namespace lumenvane {

// Finds members of a JSON document's top-level object while the document goes past in pieces, without holding
// it: the text of each wanted member's value is kept (at most `valueLimit` bytes), everything else is checked and
// dropped. It takes what QJsonDocument or simdjson takes (a byte-order mark; numbers beyond 64 bits, too small
// for a double or without digits on one side of their point; lone surrogates, unknown escapes and raw control
// characters in strings) and refuses what both refuse (broken UTF-8 or literals, numbers too large for a double,
// nesting deeper than 1024, anything after the value, a cut document). Like both, the last of repeated members
// wins. Any thread; one document per object.
class JsonMembers {
public:
    enum class Outcome {
        incomplete, // more is to come
        object,     // a well-formed document with an object at its top
        notObject,  // a well-formed document with something else at its top
        malformed,
    };

    // `names` as they read once unescaped.
    JsonMembers(QList<QByteArray> names, qsizetype valueLimit);

    // Takes the next piece of the document (`last`: nothing follows it) and says how many of its bytes were used;
    // the rest must come again at the start of the next piece, followed by more. Once the outcome is no longer
    // incomplete, nothing more is taken.
    qsizetype feed(const char* data, qsizetype size, bool last);

    Outcome outcome() const { return m_outcome; }
    // The text of the value of names[index] (its last occurrence); absent when missing or larger than the limit.
    const std::optional<QByteArray>& value(qsizetype index) const { return m_values.at(index); }
    // Whether the value of names[index] that counts was larger than the limit.
    bool valueTooLarge(qsizetype index) const { return m_tooLarge.at(index); }

    // The outcome and values of a whole document in memory; fed in pieces of `piece` bytes to test the seams.
    static JsonMembers scan(const QByteArray& document, QList<QByteArray> names, qsizetype valueLimit, qsizetype piece);

    static constexpr int maxDepth = 1024;

private:
    enum class Expect : quint8 { value, valueOrClose, key, keyOrClose, colon, commaOrClose, end };

    bool fail();
    void captureDone(const char* data, qsizetype end);
    void keyDone();
    void keyText(const char* text, qsizetype size);

    QList<QByteArray> m_names;
    qsizetype m_valueLimit = 0;
    QList<std::optional<QByteArray>> m_values;
    QList<bool> m_tooLarge;
    Outcome m_outcome = Outcome::incomplete;

    Expect m_expect = Expect::value;
    // '{' or '[' per open level.
    char m_stack[maxDepth] = {};
    int m_depth = 0;
    bool m_started = false;
    bool m_rootIsObject = false;
    bool m_inString = false;
    bool m_stringIsKey = false;
    // A key of the top-level object, as far as it can be one of the names.
    bool m_collectingKey = false;
    static constexpr qsizetype longestKey = 256; // the names are short: a longer key is none of them, even escaped
    char m_key[longestKey] = {};
    qsizetype m_keySize = 0;
    // The index of the name whose value comes next or is under way; -1: none.
    qsizetype m_pending = -1;
    qsizetype m_capturing = -1;
    qsizetype m_captureFrom = 0; // in the current piece
    QByteArray m_captured;
};

} // namespace lumenvane
