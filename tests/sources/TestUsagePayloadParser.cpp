/*
 * Feeds JSON bodies to UsagePayloadParser and checks the updates, percentages, reset times and
 * errors that come back. Most tests are Qt Test tables: a _data slot lists inputs with expected
 * results, and the slot of the same name runs once per row. Whole bodies go through parse(), whose
 * result describe() flattens to one line of text, while percentages and reset times go straight to
 * window() with a single window object. The tests share kNow as the current time, so relative
 * resets have fixed answers. The last tests use broken, deep or very large input and ask only for
 * a definite result within range.
 */
#include "sources/UsagePayloadParser.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace lumenvane;

namespace {

// This is 2027-01-15T08:00:00Z. The expected texts of the relative resets are counted from it,
// such as 3600 seconds giving 09:00:00, so changing it means changing those rows too.
const QDateTime kNow = QDateTime::fromSecsSinceEpoch(1'800'000'000, QTimeZone::utc());

// -1: no default provider; otherwise the Provider's value.
std::optional<Provider> defaultFrom(int code) {
    // The cast does not check the code, so the rows get theirs from int(Provider::claude) or
    // int(Provider::chatgpt) instead of writing numbers.
    return code < 0 ? std::nullopt : std::optional(Provider(code));
}

// Brackets appear whenever a scope is set, even an empty one: "1[]" is a window with an empty
// scope, "1" one without a scope. The reset time is left out here and is tested by times().
QString windowText(const LimitWindow& w) {
    QString text = QString::number(w.remaining);
    if (w.scope)
        text += QStringLiteral("[%1]").arg(*w.scope);
    return text;
}

// A compact, readable form of a result: "chatgpt plan=Plus 5h=80 wk=20[Opus] noWeekly | claude ..." or
// "error: <description>".
QString describe(const UsagePayloadParser::Result& result) {
    // The error is looked at first. A result that has both an error and updates becomes a text
    // that no row expects, so every row also checks that the two exclude each other.
    if (result.error) {
        if (!result.updates.isEmpty())
            return QStringLiteral("error with updates");
        return QStringLiteral("error: ") + result.error->errorDescription();
    }
    // The updates are joined in the order the parser gave them, which makes that order part of
    // what the rows compare.
    QStringList parts;
    for (const UsageUpdate& u : result.updates) {
        QStringList fields{rawValue(u.provider)};
        if (u.plan)
            fields << QStringLiteral("plan=") + *u.plan;
        // A window that is absent leaves no field, so "chatgpt 5h=6" also states that no weekly
        // window was produced.
        if (u.windows.contains(LimitKind::fiveHour))
            fields << QStringLiteral("5h=") + windowText(u.windows.at(LimitKind::fiveHour));
        if (u.windows.contains(LimitKind::weekly))
            fields << QStringLiteral("wk=") + windowText(u.windows.at(LimitKind::weekly));
        // Written independently of the weekly window, so a row expecting "claude wk=3" fails if
        // the flag is set along with the window.
        if (u.noWeeklyLimit)
            fields << QStringLiteral("noWeekly");
        // No row expects this mark, so an observation time set by the parser makes the row fail.
        if (u.observedAt)
            fields << QStringLiteral("observedAt?");
        parts << fields.join(u' ');
    }
    return parts.join(QStringLiteral(" | "));
}

// Converts to UTC and prints milliseconds, so that times given with different offsets compare as
// equal text and a lost fraction shows: 1700000000.25 must end in "20.250Z".
QString timeText(const std::optional<QDateTime>& t) {
    return t ? t->toUTC().toString(Qt::ISODateWithMs) : QStringLiteral("none");
}

// LUMENVANE_TEST_DATA has to be a string literal, because it is joined to the next literal at
// compile time.
QByteArray fixture(const char* name) {
    QFile f(QStringLiteral(LUMENVANE_TEST_DATA "/payload/") + QLatin1String(name));
    // Stops the whole program. Returning empty bytes instead would show up later as a misleading
    // "Body must be a JSON object or array." in some row.
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", name);
    return f.readAll();
}

} // namespace

// The slots keep no state between them. Each takes its input from its table or builds it in place,
// so they can run singly and in any order.
class TestUsagePayloadParser : public QObject {
    Q_OBJECT
private slots:
    // The third column is the text made by describe(). The default provider is an int, with -1 for
    // none, and defaultFrom() turns it back into an optional.
    void shapes_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("defaultProvider");
        QTest::addColumn<QString>("expected");
        const int none = -1;
        const int claude = int(Provider::claude);
        const int chatgpt = int(Provider::chatgpt);
        const QString missing = QStringLiteral("error: Missing \"provider\" (\"claude\" or \"chatgpt\").");
        const QString notJson = QStringLiteral("error: Body must be a JSON object or array.");

        // An empty list is a valid answer, not an error: no updates and no message, so describe()
        // returns an empty text. A missing default provider does not matter, as there is no entry
        // that needs one.
        QTest::newRow("empty array") << QByteArray("[]") << none << QString();
        QTest::newRow("empty data wrapper") << QByteArray(R"({"data": []})") << none << QString();
        QTest::newRow("array keeps order") << QByteArray(R"([{"provider":"claude","weekly":{"remaining":5}},
                              {"provider":"chatgpt","five_hour":{"remaining":6}}])")
                                           << none << "claude wk=5 | chatgpt 5h=6";
        // The rank belongs to the wrapper names, not to their place in the body: "accounts" is
        // written second and still beats "usage". The row also shows that "codex" is taken as
        // chatgpt.
        QTest::newRow("first wrapper list wins")
            << QByteArray(R"({"usage":[{"provider":"claude","weekly":{"remaining":1}}],
                              "accounts":[{"provider":"codex","weekly":{"remaining":2}}]})")
            << none << "chatgpt wk=2";
        QTest::newRow("wrapper that is no list is skipped")
            << QByteArray(R"({"data":{"provider":"claude"},"usage":[{"provider":"claude","weekly":{"remaining":3}}]})")
            << none << "claude wk=3";
        // The provider beside a wrapper list is not handed down to its elements. They fall back to
        // the caller's default, here chatgpt, although the outer object says claude.
        QTest::newRow("wrapper outranks outer provider")
            << QByteArray(R"({"provider":"claude","data":[{"five_hour":{"remaining":10}}]})") << chatgpt
            << "chatgpt 5h=10";
        QTest::newRow("wrapper elements need a provider")
            << QByteArray(R"({"provider":"claude","data":[{"five_hour":{"remaining":10}}]})") << none << missing;
        // Keyed entries come out with chatgpt first however the body is written, unlike the
        // elements of an array, which keep their order.
        QTest::newRow("keyed by provider, chatgpt first")
            << QByteArray(R"({"claude":{"weekly":{"remaining":40}},"openai":{"five_hour":{"remaining":60}}})") << none
            << "chatgpt 5h=60 | claude wk=40";
        // Once the object has a "provider" member it is a single entry. The member "claude" is
        // then ignored, and the 7 comes from the object's own weekly window.
        QTest::newRow("provider member means one entry")
            << QByteArray(R"({"provider":"chatgpt","claude":{"weekly":{"remaining":40}},"weekly":{"remaining":7}})")
            << none << "chatgpt wk=7";
        // Only "provider" stops the search for provider keys; "service" does not, even with an
        // unknown name. The key is matched in spite of its capital letter.
        QTest::newRow("service does not stop provider keys")
            << QByteArray(R"({"service":"acme","Anthropic":{"weekly":{"remaining":40}}})") << none << "claude wk=40";
        QTest::newRow("provider text outranks its key")
            << QByteArray(R"({"claude":{"provider":"codex","weekly":{"remaining":40}}})") << none << "chatgpt wk=40";
        // Neither member makes the object keyed: 5 is no object and "gemini" is not a known
        // provider. The body is read as one entry for the default provider, hence the 9.
        QTest::newRow("provider keys need object values")
            << QByteArray(R"({"claude":5,"gemini":{"weekly":{"remaining":1}},"weekly":{"remaining":9}})") << claude
            << "claude wk=9";
        QTest::newRow("windows only, no default") << QByteArray(R"({"five_hour":{"remaining":1}})") << none << missing;
        QTest::newRow("windows only, default claude")
            << QByteArray(R"({"five_hour":{"remaining":1}})") << claude << "claude 5h=1";
        QTest::newRow("empty object, no default") << QByteArray("{}") << none << missing;
        // The provider is settled before the limits. The same empty object gives the
        // missing-provider error without a default and this one with a default.
        QTest::newRow("empty object, default")
            << QByteArray("{}") << claude
            << "error: No limits found for Claude. Send \"five_hour\" and/or \"weekly\" with \"remaining_percent\" "
               "or \"used_percent\".";
        QTest::newRow("empty provider text falls to service")
            << QByteArray(R"({"provider":"","service":"codex","weekly":{"remaining":2}})") << none << "chatgpt wk=2";
        QTest::newRow("provider text outranks default")
            << QByteArray(R"({"provider":"claude","weekly":{"remaining":2}})") << chatgpt << "claude wk=2";
        // An unknown name is an error even though a default is given. Falling back would book the
        // limits of one service under another.
        QTest::newRow("unknown provider") << QByteArray(R"({"provider":"acme","weekly":{"remaining":2}})") << claude
                                          << "error: Unknown provider \"acme\". Use \"claude\" or \"chatgpt\".";
        // The message quotes the text with its blanks and capitals, so the sender can find it in
        // the body.
        QTest::newRow("unknown provider kept as sent")
            << QByteArray(R"({"provider":" Claude Code ","weekly":{"remaining":2}})") << none
            << "error: Unknown provider \" Claude Code \". Use \"claude\" or \"chatgpt\".";
        QTest::newRow("top-level text") << QByteArray(R"("claude")") << claude << notJson;
        QTest::newRow("top-level number") << QByteArray("42") << claude << notJson;
        QTest::newRow("top-level null") << QByteArray("null") << claude << notJson;
        QTest::newRow("not JSON") << QByteArray("provider=claude") << claude << notJson;
        QTest::newRow("empty body") << QByteArray() << claude << notJson;
        // Text with a lone surrogate cannot be written back out (not even in an error reply): not JSON text.
        QTest::newRow("lone high surrogate as provider")
            << QByteArray(R"({"provider":"\ud800","weekly":{"remaining":2}})") << none << notJson;
        QTest::newRow("lone low surrogate in a key")
            << QByteArray(R"({"provider":"claude","\udc00":1,"weekly":{"remaining":2}})") << none << notJson;
        // Both halves are present but in the wrong order, so neither forms a character. The fault
        // lies in the second entry, and the sound first entry is refused with it.
        QTest::newRow("reversed pair in a nested plan")
            << QByteArray(
                   R"([{"provider":"claude","weekly":{"remaining":2}},{"provider":"codex","plan":"\ude00\ud83d",)"
                   R"("weekly":{"remaining":3}}])")
            << none << notJson;
        QTest::newRow("high surrogate at the end of a text")
            << QByteArray(R"({"provider":"claude","data":[{"plan":"max\udbff"}]})") << claude << notJson;
        // The two escapes form one character, U+1F600. The body is therefore accepted as JSON and
        // fails only later, as an unknown provider.
        QTest::newRow("surrogate pair is text")
            << QByteArray(R"({"provider":"\ud83d\ude00","weekly":{"remaining":2}})") << none
            << QStringLiteral("error: Unknown provider \"\U0001F600\". Use \"claude\" or \"chatgpt\".");
        QTest::newRow("list element not an object")
            << QByteArray(R"([{"provider":"claude","weekly":{"remaining":2}}, 3])") << none << notJson;
        // A body is taken whole or not at all: the claude entry is complete, but the second one
        // has no provider, so no update is returned.
        QTest::newRow("one bad entry refuses all")
            << QByteArray(R"({"data":[{"provider":"claude","weekly":{"remaining":2}},{"weekly":{"remaining":3}}]})")
            << none << missing;
        // An explicit null is information: it sets the flag and is enough on its own to avoid the
        // error about missing limits.
        QTest::newRow("weekly null means no weekly limit")
            << QByteArray(R"({"provider":"claude","weekly":null})") << none << "claude noWeekly";
        // A real weekly window found in another place wins over the null, and the flag stays
        // unset.
        QTest::newRow("weekly null with a weekly window elsewhere")
            << QByteArray(R"({"provider":"claude","weekly":null,"rate_limits":{"weekly":{"remaining":3}}})") << none
            << "claude wk=3";
        QTest::newRow("secondary null after a five-hour window")
            << QByteArray(R"({"primary":{"used_percent":20},"secondary":null})") << chatgpt << "chatgpt 5h=80 noWeekly";
        QTest::newRow("provider and nothing else")
            << QByteArray(R"({"provider":"claude"})") << none
            << "error: No limits found for Claude. Send \"five_hour\" and/or \"weekly\" with \"remaining_percent\" "
               "or \"used_percent\".";
        // A window needs a percentage to exist. With only a reset time it counts as absent, which
        // leaves the entry without limits.
        QTest::newRow("window with only a reset time")
            << QByteArray(R"({"provider":"openai","five_hour":{"resets_at":1800000000}})") << none
            << "error: No limits found for ChatGPT. Send \"five_hour\" and/or \"weekly\" with \"remaining_percent\" "
               "or \"used_percent\".";
        // The window in the container is taken first: 20 used leaves 80, and the top-level 50 is
        // not looked at.
        QTest::newRow("container outranks top level")
            << QByteArray(R"({"rate_limits":{"primary":{"used_percent":20}},"five_hour":{"remaining_percent":50}})")
            << claude << "claude 5h=80";
        QTest::newRow("limits object outranks rate_limits")
            << QByteArray(R"({"rate_limits":{"weekly":{"remaining":1}},"limits":{"week":{"remaining":2}}})") << claude
            << "claude wk=2";
        // "five_hour" is tried before both "primary" and "5h", wherever they stand in the object,
        // so the result is 2 and not 1 or 3.
        QTest::newRow("key order within a container")
            << QByteArray(R"({"primary":{"remaining":1},"five_hour":{"remaining":2},"5h":{"remaining":3}})") << claude
            << "claude 5h=2";
        // Finding a key does not end the search. The "five_hour" object has no percentage, so
        // "session" is tried and gives 4, while the array under "sevenDay" yields no weekly
        // window.
        QTest::newRow("unreadable window lets the next key try")
            << QByteArray(R"({"five_hour":{"resets_at":1},"session":{"remaining":4},"sevenDay":[1]})") << claude
            << "claude 5h=4";
        QTest::newRow("camel-case container and keys")
            << QByteArray(R"({"rateLimits":{"fiveHour":{"remainingPercent":12},"sevenDay":{"usedPercent":30}}})")
            << claude << "claude 5h=12 wk=70";
        // The empty text and the number 7 are passed over, and "tier" comes before "plan_type".
        // The "Max" inside the container is never used as the plan.
        QTest::newRow("plan: first non-empty text, top level only")
            << QByteArray(R"({"plan":"","plan_name":7,"tier":"Pro","plan_type":"x","rate_limits":{"plan":"Max",
                              "weekly":{"remaining":1}}})")
            << claude << "claude plan=Pro wk=1";
        // The expected text has two blanks after "plan=": one is the plan itself, the other
        // separates the fields. The plan is not trimmed.
        QTest::newRow("plan of one space counts")
            << QByteArray(R"({"planName":" ","weekly":{"remaining":1}})") << claude << "claude plan=  wk=1";
        // An empty scope is still text, so it ends the search and "m" is not used. The number 5 is
        // no text, so the weekly window takes its scope from "model".
        QTest::newRow("scope, then model, kept unchanged")
            << QByteArray(R"({"five_hour":{"remaining":1,"scope":"","model":"m"},"weekly":{"remaining":2,
                              "scope":5,"model":"Opus 4"}})")
            << claude << "claude 5h=1[] wk=2[Opus 4]";

        // Rows of a "limits" list.
        QTest::newRow("rows: session and scoped weekly") << QByteArray(R"({"limits":[{"kind":"session","percent":30},
                {"kind":"weekly_scoped","percent":80,"scope":{"model":{"display_name":"A"}}},
                {"kind":"weekly_scoped","percent":60,"scope":{"model":{"display_name":"B"}}}]})")
                                                         << claude << "claude 5h=70 wk=20[A]";
        // In a list row, "percent" is the used share. The weekly_all row with 10 used gives 90 and
        // beats the scoped row with 80 used; without it, the scoped row with the highest use would
        // give the weekly window.
        QTest::newRow("rows: weekly_all outranks scoped") << QByteArray(R"({"limits":[{"kind":"session","percent":30},
                {"kind":"weekly_scoped","percent":80,"scope":{"model":{"display_name":"A"}}},
                {"kind":"weekly_all","percent":10}]})") << claude
                                                          << "claude 5h=70 wk=90";
        // Repeated kinds are treated differently: the first session row stays, 30 used leaving 70,
        // but a later weekly_all row replaces an earlier one, "15" leaving 85.
        QTest::newRow("rows: first session, last weekly_all")
            << QByteArray(R"({"limits":[{"kind":"session","percent":30},{"kind":"session","percent":50},
                {"kind":"weekly_all","percent":10},{"kind":"weekly_all","utilization":"15"}]})")
            << claude << "claude 5h=70 wk=85";
        // With equal use the earlier row is kept. Its "model" is a text instead of an object with
        // a display name, so the window of 40 has no scope; the "A" of the later row must not slip
        // in.
        QTest::newRow("rows: scoped tie, earliest wins; broken scope path")
            << QByteArray(R"({"limits":[{"kind":"weekly_scoped","percent":60,"scope":{"model":"B"}},
                {"kind":"weekly_scoped","percent":60,"scope":{"model":{"display_name":"A"}}}]})")
            << claude << "claude wk=40";
        // Rows without a usable kind or percentage are skipped one by one and do not count as the
        // first session. In the last row "x" is unreadable, so "utilization" is read: 25 used
        // leaves 75.
        QTest::newRow("rows: unusable rows skipped")
            << QByteArray(R"({"limits":[{"kind":5,"percent":1},{"kind":"session"},{"kind":"session","percent":true},
                {"kind":"other","percent":1},{"kind":"session","percent":"x","utilization":25}]})")
            << claude << "claude 5h=75";
        // An element that is no object spoils the list as a whole, unlike an unusable row. The
        // good session row is lost too, and the entry ends up without limits.
        QTest::newRow("rows: one non-object element drops them all")
            << QByteArray(R"({"provider":"claude","limits":[{"kind":"session","percent":30}, "x"]})") << none
            << "error: No limits found for Claude. Send \"five_hour\" and/or \"weekly\" with \"remaining_percent\" "
               "or \"used_percent\".";
        // The list only fills gaps. The five-hour window keeps its 5 instead of the 70 from the
        // list, and the missing weekly window gets 90.
        QTest::newRow("rows: window objects outrank rows")
            << QByteArray(R"({"five_hour":{"remaining":5},"limits":[{"kind":"session","percent":30},
                {"kind":"weekly_all","percent":10}]})")
            << claude << "claude 5h=5 wk=90";
        QTest::newRow("rows fill a weekly null")
            << QByteArray(R"({"weekly":null,"limits":[{"kind":"weekly_all","percent":10}]})") << claude
            << "claude wk=90";

        // Fixtures are read while the table is being filled, before the first row of shapes()
        // runs.
        QTest::newRow("fixture: webhook wrapper")
            << fixture("webhook_mixed.json") << none << "claude plan=Max 5h=18 | chatgpt plan=Plus 5h=64 wk=81";
        QTest::newRow("fixture: Claude Code cache")
            << fixture("claude_cached_utilization.json") << claude << "claude plan=Max 5h=69 wk=38";
        QTest::newRow("fixture: Codex rate limits")
            << fixture("codex_rate_limits.json") << chatgpt << "chatgpt plan=Plus 5h=88 wk=60";
    }
    // Each body is parsed from its bytes, and again as a decoded value if it decodes, so that both
    // overloads of parse() are held to one table.
    void shapes() {
        QFETCH(QByteArray, json);
        QFETCH(int, defaultProvider);
        QFETCH(QString, expected);
        QCOMPARE(describe(UsagePayloadParser::parse(json, defaultFrom(defaultProvider), kNow)), expected);
        // The decoded form gives the same answer where the bytes decode.
        const QJsonDocument doc = QJsonDocument::fromJson(json);
        // fromJson() gives a null document for text it cannot decode, and those rows check the
        // byte form only. Calling array() or object() on such a document would just give an empty
        // one and hide the failure.
        if (!doc.isNull()) {
            const QJsonValue value = doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
            QCOMPARE(describe(UsagePayloadParser::parse(value, defaultFrom(defaultProvider), kNow)), expected);
        }
    }

    // A QJsonDocument holds an object or an array at the top, so these values have to be built by
    // hand to reach the overload for decoded values.
    void decodedScalarsAreNotJSON_data() {
        QTest::addColumn<QJsonValue>("value");
        QTest::newRow("text") << QJsonValue(QStringLiteral("claude"));
        QTest::newRow("number") << QJsonValue(3.0);
        QTest::newRow("bool") << QJsonValue(true);
        QTest::newRow("null") << QJsonValue(QJsonValue::Null);
        QTest::newRow("undefined") << QJsonValue(QJsonValue::Undefined);
    }
    void decodedScalarsAreNotJSON() {
        QFETCH(QJsonValue, value);
        // A default provider is passed so that the error cannot come from a missing provider.
        const auto result = UsagePayloadParser::parse(value, Provider::claude, kNow);
        QCOMPARE(result.error, std::optional(PayloadError::notJSON()));
        QVERIFY(result.updates.isEmpty());
    }

    // Each row is one window object for window(). Results are whole numbers from 0 to 100, and -1
    // stands for no window, which no real result can equal.
    void percentages_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("remaining"); // -1: no window
        QTest::newRow("above 100") << QByteArray(R"({"remaining_percent":150})") << 100;
        QTest::newRow("below 0") << QByteArray(R"({"remaining_percent":-3})") << 0;
        QTest::newRow("used above 100") << QByteArray(R"({"used_percent":120})") << 0;
        QTest::newRow("used below 0") << QByteArray(R"({"used_percent":-20})") << 100;
        // The used share is subtracted before rounding: 100 - 33.4 = 66.6, which becomes 67.
        QTest::newRow("used fraction") << QByteArray(R"({"used_percent":33.4})") << 67;
        QTest::newRow("half rounds up") << QByteArray(R"({"remaining":49.5})") << 50;
        QTest::newRow("half of one") << QByteArray(R"({"left":0.5})") << 1;
        QTest::newRow("99.5") << QByteArray(R"({"percentLeft":99.5})") << 100;
        // Shows the order of the steps. 100 - 50.5 = 49.5 rounds to 50; rounding the used share
        // first would give 51 and leave 49.
        QTest::newRow("used 50.5 leaves 49.5") << QByteArray(R"({"utilization":50.5})") << 50;
        QTest::newRow("tiny negative") << QByteArray(R"({"remaining":-0.4})") << 0;
        QTest::newRow("numeric text") << QByteArray(R"({"remaining_percent":"42.5"})") << 43;
        // Blanks around a number are dropped, including the no-break space and the em space. A
        // line break is not, as the row for it below shows.
        QTest::newRow("text with blanks") << QByteArray("{\"percent_left\":\" \\t\\u00a042\\u2003\"}") << 42;
        QTest::newRow("text with exponent") << QByteArray(R"({"remaining":"1e1"})") << 10;
        QTest::newRow("text with leading dot") << QByteArray(R"({"remaining":".5"})") << 1;
        QTest::newRow("text with line break") << QByteArray(R"({"remaining":"42\n"})") << -1;
        QTest::newRow("remaining first") << QByteArray(R"({"used_percent":10,"remaining":20})") << 20;
        // The order of the keys is fixed by the parser: "remainingPercent" is written last here
        // and still supplies the 4.
        QTest::newRow("remaining keys in order")
            << QByteArray(R"({"left":1,"remaining":2,"percentLeft":3,"remainingPercent":4})") << 4;
        // A value of the wrong type does not end the search. Reading true as 1 would give 1
        // instead of the 90 from the used share.
        QTest::newRow("bool passed over") << QByteArray(R"({"remaining_percent":true,"used_percent":10})") << 90;
        QTest::newRow("null passed over") << QByteArray(R"({"remaining":null,"used":25})") << 75;
        // The percent sign makes "25%" unreadable as well, so both keys fail and there is no
        // window.
        QTest::newRow("unreadable text passed over") << QByteArray(R"({"remaining":"lots","used":"25%"})") << -1;
        QTest::newRow("empty text passed over") << QByteArray(R"({"remaining":"","usedPercent":"1"})") << 99;
        QTest::newRow("object passed over") << QByteArray(R"({"remaining":{"v":1},"used_percentage":[1]})") << -1;
        QTest::newRow("hex is no number") << QByteArray(R"({"remaining":"0x10"})") << -1;
        // Floating-point parsers often accept such words. Let through, a NaN would pass every
        // comparison with 0 and 100 as false and could escape the limits.
        QTest::newRow("NaN text") << QByteArray(R"({"remaining":"NaN","used":"nan"})") << -1;
        QTest::newRow("infinity text") << QByteArray(R"({"remaining":"inf","used":"-Infinity"})") << -1;
        // Too large to represent, so the text counts as unreadable and "used" decides: 100 - 2 =
        // 98.
        QTest::newRow("overflowing text") << QByteArray(R"({"remaining":"1e400","used":"2"})") << 98;
        // Too small to represent is different from too large: it reads as 0, a valid value, so
        // "used" is not consulted and the result is 0, not 98.
        QTest::newRow("underflowing text is zero") << QByteArray(R"({"remaining":"1e-400","used":"2"})") << 0;
        QTest::newRow("underflowing used text") << QByteArray(R"({"used":"-1e-400"})") << 100;
        // The limit to 0 through 100 has to come before the conversion to an integer, because
        // converting a double outside the integer's range is undefined in C++.
        QTest::newRow("huge number") << QByteArray(R"({"remaining":1e300})") << 100;
        QTest::newRow("huge used") << QByteArray(R"({"used":-1.7e308})") << 100;
        QTest::newRow("huge integer") << QByteArray(R"({"used":123456789012345678901234567890})") << 0;
        QTest::newRow("only a reset") << QByteArray(R"({"resets_at":1800000000})") << -1;
    }
    // The isObject() check guards the table itself: a mistyped body would decode to an empty
    // object, give no window and pass in the rows that expect -1.
    void percentages() {
        QFETCH(QByteArray, json);
        QFETCH(int, remaining);
        const QJsonDocument doc = QJsonDocument::fromJson(json);
        QVERIFY(doc.isObject());
        const std::optional<LimitWindow> w = UsagePayloadParser::window(doc.object(), kNow);
        QCOMPARE(w ? int(w->remaining) : -1, remaining);
    }

    // "none" means that the window exists but has no reset time. An unreadable time must not cost
    // the window its percentage.
    void times_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("resetsAt");
        const QString none = QStringLiteral("none");
        const QString at1_7e9 = QStringLiteral("2023-11-14T22:13:20.000Z");
        QTest::newRow("seconds") << QByteArray(R"({"resets_at":1700000000})") << at1_7e9;
        // Numbers above 10^12 are milliseconds and are divided by 1000; 1700000000000 gives the
        // same moment as 1700000000.
        QTest::newRow("milliseconds") << QByteArray(R"({"resets_at":1700000000000})") << at1_7e9;
        QTest::newRow("fractional seconds")
            << QByteArray(R"({"resetsAt":1700000000.25})") << "2023-11-14T22:13:20.250Z";
        // The border value itself still counts as seconds, which lies far beyond the year 4000 and
        // is dropped. Read as milliseconds it would have given a date in 2001.
        QTest::newRow("exactly 10^12 is seconds") << QByteArray(R"({"resets_at":1000000000000})") << none;
        QTest::newRow("zero") << QByteArray(R"({"resets_at":0})") << none;
        QTest::newRow("negative") << QByteArray(R"({"resets_at":-5})") << none;
        // A bool must not be read as the number 1, which would be one second after the start of
        // 1970.
        QTest::newRow("true") << QByteArray(R"({"resets_at":true})") << none;
        QTest::newRow("false") << QByteArray(R"({"resets_at":false})") << none;
        QTest::newRow("object") << QByteArray(R"({"resets_at":{"at":1700000000}})") << none;
        // The upper bound is inclusive: this value is accepted, and one second more, in the next
        // row, is refused.
        QTest::newRow("last second of 4000")
            << QByteArray(R"({"resets_at":64092211200})") << "4001-01-01T00:00:00.000Z";
        QTest::newRow("beyond 4000") << QByteArray(R"({"resets_at":64092211201})") << none;
        QTest::newRow("milliseconds beyond 4000") << QByteArray(R"({"resets_at":1e20})") << none;
        QTest::newRow("numeric text with blanks") << QByteArray(R"({"reset_at":"  1700000000 "})") << at1_7e9;
        // Numeric text follows the same rule as a number: "1.7e12" is above 10^12, so it is read
        // as milliseconds.
        QTest::newRow("numeric text, exponent") << QByteArray(R"({"resets":"1.7e12"})") << at1_7e9;
        QTest::newRow("numeric text, line break") << QByteArray(R"({"resets_at":"1700000000\n"})") << none;
        QTest::newRow("ISO") << QByteArray(R"({"resets_at":"2026-03-01T18:00:00Z"})") << "2026-03-01T18:00:00.000Z";
        QTest::newRow("ISO fraction") << QByteArray(R"({"resets_at":"2026-03-01T18:00:00.5Z"})")
                                      << "2026-03-01T18:00:00.500Z";
        // The offset is subtracted, 18:00 at +02:00 being 16:00 UTC, and digits past the
        // milliseconds are cut off, not rounded: .1239999 stays .123.
        QTest::newRow("ISO long fraction, offset")
            << QByteArray(R"({"resets_at":"2026-03-01T18:00:00.1239999+02:00"})") << "2026-03-01T16:00:00.123Z";
        // A negative offset is added: 18:00 plus 5:30 is 23:30 UTC. The blank and the tab around
        // the text are dropped first.
        QTest::newRow("ISO negative offset")
            << QByteArray(R"({"resets_at":" 2026-03-01T18:00:00-05:30\t"})") << "2026-03-01T23:30:00.000Z";
        QTest::newRow("ISO offset without colon") << QByteArray(R"({"resets_at":"2026-03-01T18:00:00+0200"})") << none;
        QTest::newRow("ISO without zone") << QByteArray(R"({"resets_at":"2026-03-01T18:00:00"})") << none;
        QTest::newRow("ISO lower-case t") << QByteArray(R"({"resets_at":"2026-03-01t18:00:00Z"})") << none;
        QTest::newRow("ISO space for T") << QByteArray(R"({"resets_at":"2026-03-01 18:00:00Z"})") << none;
        QTest::newRow("ISO bare dot") << QByteArray(R"({"resets_at":"2026-03-01T18:00:00.Z"})") << none;
        QTest::newRow("ISO impossible day") << QByteArray(R"({"resets_at":"2026-02-30T18:00:00Z"})") << none;
        // Hour 24 is refused rather than taken as midnight of the following day.
        QTest::newRow("ISO hour 24") << QByteArray(R"({"resets_at":"2026-03-01T24:00:00Z"})") << none;
        QTest::newRow("date only") << QByteArray(R"({"resets_at":"2026-03-01"})") << none;
        // A date without a time is unreadable, so the search goes on to the relative key and
        // counts one hour from kNow.
        QTest::newRow("date only, then relative")
            << QByteArray(R"({"resets_at":"2026-03-01","resets_in_seconds":3600})") << "2027-01-15T09:00:00.000Z";
        QTest::newRow("unreadable key, next key read")
            << QByteArray(R"({"resets_at":"soon","resetsAt":null,"reset_at":1700000000})") << at1_7e9;
        QTest::newRow("relative one hour") << QByteArray(R"({"resets_in_seconds":3600})") << "2027-01-15T09:00:00.000Z";
        // A readable absolute time settles the matter, even one long before kNow as here. The
        // relative key is a fallback only.
        QTest::newRow("relative ignored after absolute")
            << QByteArray(R"({"resets_at":1700000000,"resets_in_seconds":3600})") << at1_7e9;
        QTest::newRow("relative as text")
            << QByteArray(R"({"reset_after_seconds":" 90.5 "})") << "2027-01-15T08:01:30.500Z";
        // "resetsInSeconds" outranks "resets_in", so 60 seconds are added to kNow, not 1.
        QTest::newRow("relative keys in order")
            << QByteArray(R"({"resets_in":1,"resetsInSeconds":60})") << "2027-01-15T08:01:00.000Z";
        // A negative distance is allowed and gives a time before kNow. What counts is the
        // resulting moment: the next row lands one second before 1970 and is dropped.
        QTest::newRow("relative negative") << QByteArray(R"({"resets_in":-60})") << "2027-01-15T07:59:00.000Z";
        QTest::newRow("relative before 1970") << QByteArray(R"({"resets_in":-1800000001})") << none;
        QTest::newRow("relative past 4000") << QByteArray(R"({"resets_in":1e300})") << none;
    }
    void times() {
        QFETCH(QByteArray, json);
        QFETCH(QString, resetsAt);
        QJsonObject obj = QJsonDocument::fromJson(json).object();
        // window() returns nothing without a percentage, so every row gets one here and can hold
        // just the time keys.
        obj.insert(QStringLiteral("remaining"), 50);
        const std::optional<LimitWindow> w = UsagePayloadParser::window(obj, kNow);
        QVERIFY(w);
        QCOMPARE(timeText(w->resetsAt), resetsAt);
    }

    // Rows of a "limits" list know fewer time keys than window objects: the relative key is
    // ignored, and "resets_at" is used although "resetsAt" is present with a different time.
    void rowResetsUseOnlyResetsAt() {
        const QByteArray json = R"({"limits":[{"kind":"session","percent":10,"resets_in_seconds":60},
            {"kind":"weekly_all","percent":10,"resetsAt":1700000000,"resets_at":"2026-03-01T18:00:00Z"}]})";
        const auto result = UsagePayloadParser::parse(json, Provider::claude, kNow);
        // Must come before the at(0) calls below, since a failed parse has no updates to index.
        QVERIFY(result.ok());
        QCOMPARE(timeText(result.updates.at(0).windows.at(LimitKind::fiveHour).resetsAt), QStringLiteral("none"));
        QCOMPARE(timeText(result.updates.at(0).windows.at(LimitKind::weekly).resetsAt),
                 QStringLiteral("2026-03-01T18:00:00.000Z"));
    }

    // The parser leaves the observation time empty. The fixture's five-hour reset is 90 minutes
    // after kNow, while its weekly reset is a fixed moment in March 2026, kept although kNow is
    // later.
    void fixtureTimesAndNoObservation() {
        const auto result = UsagePayloadParser::parse(fixture("codex_rate_limits.json"), Provider::chatgpt, kNow);
        QVERIFY(result.ok());
        const UsageUpdate& u = result.updates.at(0);
        QVERIFY(!u.observedAt);
        QCOMPARE(u.windows.at(LimitKind::fiveHour).resetsAt, std::optional(kNow.addSecs(5400)));
        QCOMPARE(u.windows.at(LimitKind::weekly).resetsAt,
                 std::optional(QDateTime::fromSecsSinceEpoch(1772900000, QTimeZone::utc())));
        QVERIFY(!u.windows.at(LimitKind::weekly).scope);
    }

    // The texts are compared word for word, since other tests here and the senders of a body see
    // exactly this wording.
    void errorTexts_data() {
        QTest::addColumn<PayloadError>("error");
        QTest::addColumn<QString>("text");
        QTest::newRow("unknownProvider") << PayloadError::unknownProvider(QStringLiteral("acme"))
                                         << R"(Unknown provider "acme". Use "claude" or "chatgpt".)";
        QTest::newRow("unknownProvider, empty")
            << PayloadError::unknownProvider(QString()) << R"(Unknown provider "". Use "claude" or "chatgpt".)";
        QTest::newRow("noLimits")
            << PayloadError::noLimits(QStringLiteral("ChatGPT"))
            << R"(No limits found for ChatGPT. Send "five_hour" and/or "weekly" with "remaining_percent" or "used_percent".)";
        QTest::newRow("notJSON") << PayloadError::notJSON() << "Body must be a JSON object or array.";
        QTest::newRow("missingProvider") << PayloadError::missingProvider()
                                         << R"(Missing "provider" ("claude" or "chatgpt").)";
    }
    void errorTexts() {
        QFETCH(PayloadError, error);
        QFETCH(QString, text);
        QCOMPARE(error.errorDescription(), text);
    }

    // Two errors are equal only if both kind and payload match: the same "Claude" under two kinds
    // differs, and so do two names under one kind.
    void errorEquality() {
        QCOMPARE(PayloadError::unknownProvider("a"), PayloadError::unknownProvider("a"));
        QVERIFY(PayloadError::unknownProvider("a") != PayloadError::unknownProvider("b"));
        QVERIFY(PayloadError::noLimits("Claude") != PayloadError::unknownProvider("Claude"));
        QCOMPARE(PayloadError::notJSON().kind(), PayloadError::Kind::notJSON);
        QCOMPARE(PayloadError::noLimits("Claude").payload(), QStringLiteral("Claude"));
    }

    // None of these may crash or hang; each ends in a definite result.
    void hostileInput_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("deep arrays") << QByteArray(200000, '[');
        // Here the brackets are balanced, so the grammar has nothing to object to and the depth
        // alone is put to the test.
        QTest::newRow("deep closed arrays") << QByteArray(5000, '[') + QByteArray(5000, ']');
        QByteArray objects;
        for (int i = 0; i < 5000; ++i)
            objects += R"({"limits":)";
        objects += "1" + QByteArray(5000, '}');
        QTest::newRow("deep objects") << objects;
        // Only the innermost of the 500 nested objects has a percentage, so a parser that followed
        // "weekly" downwards without end would find it.
        QByteArray nestedOk;
        for (int i = 0; i < 500; ++i)
            nestedOk += R"({"weekly":)";
        nestedOk += "{\"remaining\":1}" + QByteArray(500, '}');
        QTest::newRow("nested windows") << nestedOk;
        QTest::newRow("huge exponent") << QByteArray(R"({"provider":"claude","weekly":{"remaining":1e309999}})");
        QTest::newRow("huge digits") << R"({"provider":"claude","weekly":{"remaining":)" + QByteArray(100000, '9') +
                                            "}}";
        QTest::newRow("NaN literal") << QByteArray(R"({"provider":"claude","weekly":{"remaining":NaN}})");
        QTest::newRow("NaN-like texts") << QByteArray(
            R"({"provider":"claude","weekly":{"remaining":"-nan","used":"Infinity",
                              "resets_at":"NaN","resets_in":"1e999999"}})");
        // The row does not settle which duplicate wins. hostileInput() accepts an error as well as
        // updates, as long as it is just one of them.
        QTest::newRow("duplicate keys") << QByteArray(
            R"({"provider":"claude","provider":"acme","weekly":{"remaining":1},"weekly":null})");
        // The literal is split because a hex escape in C++ takes in all hex digits that follow;
        // unsplit, the "a" of "aude" would become part of \xfe.
        QTest::newRow("invalid UTF-8 in text") << QByteArray("{\"provider\":\"cl\xff\xfe"
                                                             "aude\",\"weekly\":{}}");
        QTest::newRow("invalid UTF-8 in key") << QByteArray("{\"\xc3\x28\":1,\"provider\":\"claude\"}");
        QTest::newRow("overlong UTF-8") << QByteArray("[{\"provider\":\"\xc0\xaf"
                                                      "claude\"}]");
        QTest::newRow("lone surrogate escape") << QByteArray(R"({"provider":"\ud800","weekly":{"remaining":1}})");
        // Without a length QByteArray would stop at the NUL. The 23 bytes are the 21 of the
        // object, the NUL and one brace after it.
        QTest::newRow("embedded NUL") << QByteArray("{\"provider\":\"claude\"}\0{}", 23);
        QTest::newRow("truncated") << QByteArray(R"({"provider":"claude","weekly":{"remaining":)");
        // The last entry is added outside the loop, without a comma, so the array is valid JSON
        // with 20001 entries.
        QByteArray many = "[";
        for (int i = 0; i < 20000; ++i)
            many += R"({"provider":"codex","primary":{"used_percent":"1"}},)";
        many += R"({"provider":"codex","primary":{"used_percent":"1"}}])";
        QTest::newRow("many entries") << many;
        // The scoped rows all tie at 50. The empty object at the end closes the list after the
        // last comma and is itself a row without a kind.
        QByteArray rows = R"({"provider":"claude","limits":[)";
        for (int i = 0; i < 20000; ++i)
            rows += R"({"kind":"weekly_scoped","percent":50,"scope":{"model":{"display_name":"m"}}},)";
        rows += "{}]}";
        QTest::newRow("many rows") << rows;
    }
    void hostileInput() {
        QFETCH(QByteArray, json);
        // No default provider is passed, so bodies that name none end in an error even where they
        // decode.
        const auto result = UsagePayloadParser::parse(json, std::nullopt, kNow);
        // On two bools, != means that exactly one is true: either the result is ok or it has an
        // error.
        QVERIFY(result.ok() != result.error.has_value());
        if (result.error)
            QVERIFY(result.updates.isEmpty());
        for (const UsageUpdate& u : result.updates)
            for (const auto& [kind, w] : u.windows)
                QVERIFY(w.remaining >= 0 && w.remaining <= 100);
    }

    void deepDecodedValueIsNotWalked() {
        // A value built in code has no decoder's nesting limit; the parser only looks a few levels down.
        QJsonObject inner{{QStringLiteral("remaining"), 5}};
        // Wraps the window in 2000 objects, so that its percentage lies far below the levels the
        // parser looks at and must not be found.
        for (int i = 0; i < 2000; ++i)
            inner = QJsonObject{{QStringLiteral("windows"), inner}};
        // With claude as the default, the expected error can only come from the missing limits,
        // not from a missing provider.
        const auto result = UsagePayloadParser::parse(inner, Provider::claude, kNow);
        QCOMPARE(result.error, std::optional(PayloadError::noLimits(QStringLiteral("Claude"))));
    }
};

// Needs no display, as the parser tests use no GUI classes. The moc include must stay below the
// class that it describes.
QTEST_GUILESS_MAIN(TestUsagePayloadParser)
#include "TestUsagePayloadParser.moc"
