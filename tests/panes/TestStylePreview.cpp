/*
 * Checks which providers the style preview lists and whether each shows sample, real or no usage.
 * Every row of entries_data() sets the switches and the data, entries() applies them to a fresh
 * fixture, and describe() turns the result into one string to compare. The rows pin two rules:
 * samples appear only while no enabled provider has data, and hiding all enabled providers shows
 * them all again.
 */
#include "ui/settings/panes/StylePreview.h"

#include "common/UsageFixture.h"

#include <QTest>

using namespace lumenvane;

namespace {

// A fixed moment keeps the sample comparison and the reset times independent of the real clock.
const QDateTime kNow(QDate(2026, 12, 17), QTime(9, 0), QTimeZone::utc());

// The window resets one hour after kNow, at 10:00, so it is still running when the entries are
// read.
UsageUpdate update(Provider p, qint64 fiveHour) {
    UsageUpdate u;
    u.provider = p;
    u.windows[LimitKind::fiveHour] = LimitWindow{fiveHour, kNow.addSecs(3600), std::nullopt};
    u.observedAt = kNow;
    return u;
}

// "claude:sample chatgpt:real" style: each entry's provider and where its usage comes from.
QString describe(const QList<LabelEntry>& entries, const QDateTime& now) {
    QStringList parts;
    for (const LabelEntry& e : entries) {
        QString source = QStringLiteral("none");
        // Samples carry usage too, so they are told apart first, by equality with the sample for
        // the same moment. A different `now` could make a sample look real.
        if (e.usage && *e.usage == SampleData::usage(e.provider, now))
            source = QStringLiteral("sample");
        else if (e.usage)
            source = QStringLiteral("real:") + QString::number(e.usage->fiveHour->remaining);
        parts << rawValue(e.provider) + u':' + source;
    }
    // The order of the entries is kept, so the expected strings pin it as well.
    return parts.join(u' ');
}

} // namespace

class TestStylePreview : public QObject {
    Q_OBJECT
private slots:
    // The values in each row must follow the order and types of these columns.
    void entries_data() {
        QTest::addColumn<bool>("enabledClaude");
        QTest::addColumn<bool>("enabledChatGPT");
        QTest::addColumn<bool>("showClaude");
        QTest::addColumn<bool>("showChatGPT");
        QTest::addColumn<bool>("claudeData");
        QTest::addColumn<bool>("chatgptData");
        QTest::addColumn<QString>("expected");

        QTest::newRow("fresh install") << false << false << true << true << false << false
                                       << "claude:sample chatgpt:sample";
        QTest::newRow("claude on without data") << true << false << true << true << false << false << "claude:sample";
        QTest::newRow("claude on with data") << true << false << true << true << true << false << "claude:real:37";
        // Data kept for a provider that is off counts for nothing.
        QTest::newRow("data of a provider that is off")
            << false << false << true << true << true << true << "claude:sample chatgpt:sample";
        QTest::newRow("both on, both hidden, no data")
            << true << true << false << false << false << false << "claude:sample chatgpt:sample";
        // Both are hidden, so both are listed. Claude has data, which rules out samples, and
        // ChatGPT is left with none.
        QTest::newRow("both on, both hidden, one with data")
            << true << true << false << false << true << false << "claude:real:37 chatgpt:none";
        QTest::newRow("both shown, chatgpt with data")
            << true << true << true << true << false << true << "claude:none chatgpt:real:64";
        // Claude's data is present but hidden. As one provider is still shown, the fallback does
        // not apply and Claude is left out.
        QTest::newRow("chatgpt shown alone") << true << true << false << true << true << true << "chatgpt:real:64";
    }

    void entries() {
        QFETCH(bool, enabledClaude);
        QFETCH(bool, enabledChatGPT);
        QFETCH(bool, showClaude);
        QFETCH(bool, showChatGPT);
        QFETCH(bool, claudeData);
        QFETCH(bool, chatgptData);
        QFETCH(QString, expected);

        // Data arrives while the providers are on; switching off keeps it but hides it.
        UsageFixture usage(kNow);
        AppSettings& settings = usage.settings;
        UsageStore& store = usage.store;
        QList<UsageUpdate> updates;
        if (claudeData)
            updates << update(Provider::claude, 37);
        if (chatgptData)
            updates << update(Provider::chatgpt, 64);
        // Must come before the switches below, which may turn a provider off. Rows without data
        // pass an empty list.
        store.ingest(updates);
        settings.setEnabledClaude(enabledClaude);
        settings.setEnabledChatGPT(enabledChatGPT);
        settings.setShowClaude(showClaude);
        settings.setShowChatGPT(showChatGPT);

        // The store's own time goes to describe(), so that both sides compute the sample for the
        // same moment.
        QCOMPARE(describe(StylePreview::entries(settings, store), store.now()), expected);
    }
};

// No widget is created here, so a core application without a display is enough.
QTEST_GUILESS_MAIN(TestStylePreview)
#include "TestStylePreview.moc"
