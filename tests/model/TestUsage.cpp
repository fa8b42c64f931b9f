/*
 * Checks the provider and limit names, the choice of the tightest window, and the JSON form of
 * usage values. Loose names go through the alias lookup and stored names through the exact
 * parsers. Usage values are encoded and read back, once with the optional parts empty and once
 * filled from the sample data, and broken JSON must make the whole decode fail. Times are fixed
 * instants, so results don't depend on the clock.
 */
#include "model/Usage.h"

#include <QJsonDocument>
#include <QTest>

using namespace lumenvane;

// QTest columns and QFETCH carry values as Qt meta types. The macro specialises a Qt template, so
// it has to stand at global scope with the type fully named.
Q_DECLARE_METATYPE(std::optional<lumenvane::Provider>)

class TestUsage : public QObject {
    Q_OBJECT
private slots:
    void aliases_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<Provider>>("expected");
        const std::optional<Provider> none;
        QTest::newRow("capitals and blanks") << QStringLiteral(" \tClaude  ") << std::optional(Provider::claude);
        QTest::newRow("claude-code") << QStringLiteral("claude-code") << std::optional(Provider::claude);
        QTest::newRow("claude web host") << QStringLiteral("CLAUDE.AI") << std::optional(Provider::claude);
        QTest::newRow("anthropic") << QStringLiteral("Anthropic") << std::optional(Provider::claude);
        QTest::newRow("openai") << QStringLiteral("OpenAI") << std::optional(Provider::chatgpt);
        QTest::newRow("codex") << QStringLiteral("CoDeX") << std::optional(Provider::chatgpt);
        QTest::newRow("chatgpt web host") << QStringLiteral("chatgpt.com") << std::optional(Provider::chatgpt);
        QTest::newRow("empty") << QString() << none;
        QTest::newRow("other provider") << QStringLiteral("gemini") << none;
        QTest::newRow("line break not trimmed") << QStringLiteral("claude\n") << none;
        // An alias has to match as a whole: "claude-code" is one, but a text that merely starts
        // with a known name is not.
        QTest::newRow("claude code with space") << QStringLiteral("claude code") << none;
        QTest::newRow("gpt version") << QStringLiteral("gpt-4") << none;
    }
    void aliases() {
        QFETCH(QString, text);
        QFETCH(std::optional<Provider>, expected);
        QCOMPARE(providerFromAlias(text), expected);
    }

    void rawValuesAreExact() {
        QCOMPARE(providerFromRaw("claude"), std::optional(Provider::claude));
        QCOMPARE(providerFromRaw("Claude"), std::optional<Provider>());
        QCOMPARE(limitKindFromRaw("weekly"), std::optional(LimitKind::weekly));
        QCOMPARE(limitKindFromRaw("fivehour"), std::optional<LimitKind>());
        QCOMPARE(appURL(Provider::chatgpt).toString(), QStringLiteral("https://chatgpt.com"));
    }

    void labels() {
        // An empty scope reads like a missing one, so the label has no dangling separator.
        QCOMPARE(label(LimitKind::weekly, LimitWindow{5, std::nullopt, QString()}), QStringLiteral("Weekly"));
        QCOMPARE(label(LimitKind::weekly, LimitWindow{5, std::nullopt, QStringLiteral("Opus")}),
                 QStringLiteral("Weekly \u00b7 Opus"));
        QCOMPARE(label(LimitKind::fiveHour), QStringLiteral("5-hour"));
    }

    void tightest() {
        const QDateTime t = QDateTime::fromSecsSinceEpoch(1'800'000'000, QTimeZone::utc());
        ProviderUsage u(t);
        QVERIFY(!u.tightest());
        // A window with 0 left still counts; only a missing window is passed over.
        u.weekly = LimitWindow{0, std::nullopt, std::nullopt};
        QCOMPARE(u.tightest()->kind, LimitKind::weekly);
        u.fiveHour = LimitWindow{40, std::nullopt, std::nullopt};
        // At 40 each the tie goes to the five-hour window; one less on the weekly one, 39, turns
        // the choice round.
        u.weekly = LimitWindow{40, std::nullopt, std::nullopt};
        QCOMPARE(u.tightest()->kind, LimitKind::fiveHour);
        u.weekly->remaining = 39;
        QCOMPARE(u.tightest()->kind, LimitKind::weekly);
    }

    void minimalValuesEncodeToRequiredKeysOnly() {
        // The last digit group is milliseconds. 978,307,200 s after 1970 is the start of 2001 in
        // UTC, so this instant encodes as 0.5.
        const QDateTime t = QDateTime::fromMSecsSinceEpoch(978307200'500, QTimeZone::utc());
        const ProviderUsage u(t);
        const QJsonObject obj = u.toJson();
        QCOMPARE(obj.keys(), QStringList{"updatedAt"});
        QCOMPARE(obj.value("updatedAt").toDouble(), 0.5); // seconds since 2001, not 1970
        QCOMPARE(ProviderUsage::fromJson(obj), std::optional(u));
        const LimitWindow w{7, std::nullopt, std::nullopt};
        QCOMPARE(w.toJson().keys(), QStringList{"remaining"});
        QCOMPARE(LimitWindow::fromJson(w.toJson()), std::optional(w));
    }

    void fullValueRoundTrips() {
        const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'765'000'000'123, QTimeZone::utc());
        ProviderUsage u = SampleData::usage(Provider::claude, now);
        u.weekly->scope = QStringLiteral("Opus");
        // The flag has three states. An explicit false has to come back as false, not as absent,
        // although hasNoWeeklyLimit() is false here.
        u.noWeeklyLimit = false;
        // Going through bytes also tests the number's text form: the time is 786692800.123 s after
        // the start of 2001, and the 123 ms must survive.
        const QByteArray bytes = QJsonDocument(u.toJson()).toJson(QJsonDocument::Compact);
        const auto back = ProviderUsage::fromJson(QJsonDocument::fromJson(bytes).object());
        QCOMPARE(back, std::optional(u));
        QCOMPARE(back->noWeeklyLimit, std::optional(false));
        QVERIFY(!back->hasNoWeeklyLimit());
    }

    void decodeFailures_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        QTest::newRow("missing updatedAt") << QByteArray(R"({"plan":"Max"})") << false;
        QTest::newRow("updatedAt as text") << QByteArray(R"({"updatedAt":"2025-01-01"})") << false;
        // A broken window spoils the whole value; it isn't dropped with the rest kept.
        QTest::newRow("window without remaining") << QByteArray(R"({"updatedAt":1,"fiveHour":{}})") << false;
        QTest::newRow("remaining as text") << QByteArray(R"({"updatedAt":1,"weekly":{"remaining":"5"}})") << false;
        QTest::newRow("fractional remaining") << QByteArray(R"({"updatedAt":1,"weekly":{"remaining":5.5}})") << false;
        QTest::newRow("plan as number") << QByteArray(R"({"updatedAt":1,"plan":3})") << false;
        QTest::newRow("flag as number") << QByteArray(R"({"updatedAt":1,"noWeeklyLimit":1})") << false;
        QTest::newRow("nulls read as absent")
            << QByteArray(R"({"updatedAt":1,"plan":null,"weekly":null,"fiveHour":{"remaining":3,"resetsAt":null}})")
            << true;
        QTest::newRow("unknown keys ignored") << QByteArray(R"({"updatedAt":1,"extra":[1,2]})") << true;
    }
    void decodeFailures() {
        QFETCH(QByteArray, json);
        QFETCH(bool, ok);
        // Malformed JSON gives an empty object, which fails for want of updatedAt. A new failing
        // row therefore needs valid JSON to test what its name says.
        QCOMPARE(ProviderUsage::fromJson(QJsonDocument::fromJson(json).object()).has_value(), ok);
    }

    void sampleIsFixed() {
        const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, QTimeZone::utc());
        const ProviderUsage c = SampleData::usage(Provider::claude, now);
        // 8040 s is 2 h 14 min after the given time; the sample takes now as an argument, so two
        // calls with the same one agree.
        QCOMPARE(*c.fiveHour->resetsAt, now.addSecs(8040));
        QCOMPARE(c, SampleData::usage(Provider::claude, now));
        QCOMPARE(SampleData::usage(Provider::chatgpt, now).weekly->remaining, 81);
    }
};

QTEST_GUILESS_MAIN(TestUsage)
#include "TestUsage.moc"
