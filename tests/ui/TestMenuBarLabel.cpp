/*
 * Drives a menu bar label from a store, settings and clock that a fixture rebuilds for each test.
 * A test ingests usage or changes a setting, then reads the effect from the label's content,
 * frames, ideal size, rendered image and signals. The order of set-up matters: the size callback
 * goes into the constructor and so hears the first size, while signal spies are attached
 * afterwards and count later changes only. Time moves in two steps, first the clock and then the
 * store's tick.
 */
#include "ui/menu/MenuBarLabel.h"

#include "common/UsageFixture.h"
#include "model/AppSettings.h"
#include "model/UsageNotifications.h"
#include "model/UsageStore.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"

#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

using namespace lumenvane;

namespace {

// The fixture's clock starts here and reset times are offsets from it, so countdown texts come out
// the same on every run.
const QDateTime t0 = QDateTime(QDate(2026, 5, 4), QTime(12, 0), Qt::UTC);

// The weekly window is fixed at 80 with no reset time; only the 5-hour one varies. resetsIn is in
// seconds after t0: 600 gives a reset at 12:10.
UsageUpdate update(Provider p, qint64 fiveHour, std::optional<qint64> resetsIn = std::nullopt) {
    UsageUpdate u;
    u.provider = p;
    LimitWindow w;
    w.remaining = fiveHour;
    if (resetsIn)
        w.resetsAt = t0.addSecs(*resetsIn);
    u.windows = {{LimitKind::fiveHour, w}, {LimitKind::weekly, LimitWindow{80, std::nullopt, std::nullopt}}};
    return u;
}

using Change = std::function<void(AppSettings&)>;

} // namespace

// Lets a std::function travel through a QTest data column. The macro specialises a Qt template, so
// it has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(Change)

class TestMenuBarLabel : public QObject {
    Q_OBJECT

    std::unique_ptr<UsageFixture> m_usage;

private slots:
    // QTest calls this before every data row as well as every plain test, so a setting changed by
    // one row can't leak into the next.
    void init() { m_usage = std::make_unique<UsageFixture>(t0); }
    void cleanup() { m_usage.reset(); }

    // Nothing to show: the 18 x 18 application glyph, reported at once, with no frames.
    void glyphWhenNoProviderIsShown_data() {
        QTest::addColumn<Change>("change");
        // There are two separate ways to lose a provider, hiding it or disabling it, and both must
        // end in the glyph.
        QTest::newRow("both hidden") << Change([](AppSettings& s) {
            s.setShowClaude(false);
            s.setShowChatGPT(false);
        });
        QTest::newRow("both disabled") << Change([](AppSettings& s) {
            s.setEnabled(Provider::claude, false);
            s.setEnabled(Provider::chatgpt, false);
        });
    }
    void glyphWhenNoProviderIsShown() {
        QFETCH(Change, change);
        change(m_usage->settings);
        // Claude has usage here, so the glyph must come from the settings and not from a lack of
        // data.
        m_usage->store.ingest({update(Provider::claude, 40)});
        QList<QSizeF> sizes;
        // The callback is passed in because the first size is reported during construction, before
        // a spy could be connected.
        MenuBarLabel label(m_usage->store, m_usage->settings, [&](QSizeF s) { sizes.append(s); });
        QCOMPARE(sizes, QList<QSizeF>{QSizeF(18, 18)});
        QVERIFY(!label.content());
        QVERIFY(label.itemFrames().empty());
        const QImage image = label.render(2, false);
        QCOMPARE(image.size(), QSize(36, 36));
        // At a ratio of 2, pixel (10, 12) is the point (5, 6) of the 18 x 18 glyph.
        QCOMPARE(image.pixelColor(10, 12).rgba(), LabelScheme::of(false).primary.rgba()); // the upper bar's level
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
    }

    // Entries: the shown providers in order, each with the store's usage or none.
    void entries() {
        // Only ChatGPT gets data. Claude must still have an entry, since missing usage empties an
        // entry but doesn't remove it.
        m_usage->store.ingest({update(Provider::chatgpt, 30)});
        QList<BarEntry> e = MenuBarLabel::entries(m_usage->store, m_usage->settings);
        QCOMPARE(e.size(), 2);
        QCOMPARE(e[0].provider, Provider::claude);
        QVERIFY(!e[0].usage);
        QCOMPARE(e[1].provider, Provider::chatgpt);
        QCOMPARE(e[1].usage->fiveHour->remaining, 30);
        m_usage->settings.setShowClaude(false);
        e = MenuBarLabel::entries(m_usage->store, m_usage->settings);
        QCOMPARE(e.size(), 1);
        QCOMPARE(e[0].provider, Provider::chatgpt);
        m_usage->settings.setEnabled(Provider::chatgpt, false);
        QVERIFY(MenuBarLabel::entries(m_usage->store, m_usage->settings).isEmpty());
    }

    // Every change of the store's usage or clock and of each setting the label reads redraws it;
    // a setting it does not read does not.
    void redraws_data() {
        QTest::addColumn<Change>("change");
        QTest::addColumn<bool>("redraws");
        // r defaults to true, so a row only passes it when the label must stay still.
        const auto row = [](const char* name, Change c, bool r = true) { QTest::newRow(name) << c << r; };
        // Each row changes one setting on a fresh fixture, so a redraw can be put down to that
        // setting alone.
        row("enabledClaude", [](AppSettings& s) { s.setEnabledClaude(false); });
        row("enabledChatGPT", [](AppSettings& s) { s.setEnabledChatGPT(false); });
        row("showClaude", [](AppSettings& s) { s.setShowClaude(false); });
        row("showChatGPT", [](AppSettings& s) { s.setShowChatGPT(false); });
        row("barStyle", [](AppSettings& s) { s.setBarStyle(BarStyle::pie); });
        row("barNumber", [](AppSettings& s) { s.setBarNumber(BarNumber::weekly); });
        row("barShowIcon", [](AppSettings& s) { s.setBarShowIcon(false); });
        row("barShowUntil", [](AppSettings& s) { s.setBarShowUntil(true); });
        row("lowColorOn", [](AppSettings& s) { s.setLowColorOn(false); });
        row("lowThreshold", [](AppSettings& s) { s.setLowThreshold(30); });
        row("lowColor", [](AppSettings& s) { s.setLowColor(LowColor::amber); });
        row(
            "menuPercent is not read", [](AppSettings& s) { s.setMenuPercent(false); }, false);
    }
    void redraws() {
        QFETCH(Change, change);
        QFETCH(bool, redraws);
        MenuBarLabel label(m_usage->store, m_usage->settings);
        QSignalSpy spy(&label, &MenuBarLabel::redrawNeeded);
        change(m_usage->settings);
        // Tests for any redraw, not for an exact number: one settings change may cause several.
        QCOMPARE(spy.count() > 0, redraws);
    }
    void redrawsOnStore() {
        MenuBarLabel label(m_usage->store, m_usage->settings);
        QSignalSpy spy(&label, &MenuBarLabel::redrawNeeded);
        m_usage->store.ingest({update(Provider::claude, 40)});
        QCOMPARE(spy.count(), 1);
        QCOMPARE(label.content()->entries[0].usage->fiveHour->remaining, 40);
        // The label shows the store's time, so advancing the clock needs a tick() to reach it.
        m_usage->clock.advance(20);
        m_usage->store.tick();
        // The spy still holds the redraw from the ingest, so two or more means that the tick added
        // its own.
        QVERIFY(spy.count() >= 2);
        QCOMPARE(label.content()->now, t0.addSecs(20));
        // Clearing drops the usage but keeps the entries, which is why entries[0] can still be
        // read.
        m_usage->store.clearAll();
        QVERIFY(!label.content()->entries[0].usage);
    }

    // Style and provider changes: sizes follow, frames appear, move and go.
    void sizesAndFrames() {
        m_usage->store.ingest({update(Provider::claude, 42), update(Provider::chatgpt, 64)});
        QList<QSizeF> sizes;
        MenuBarLabel label(m_usage->store, m_usage->settings, [&](QSizeF s) { sizes.append(s); });
        QSignalSpy sizeSpy(&label, &MenuBarLabel::sizeChanged);
        QSignalSpy frameSpy(&label, &MenuBarLabel::itemFrameChanged);
        QCOMPARE(sizes.size(), 1);
        QCOMPARE(label.idealSize(), label.content()->idealSize());
        QCOMPARE(label.itemFrames().size(), size_t(2));
        const QRectF claude = label.itemFrames().at(Provider::claude);
        const QRectF chatgpt = label.itemFrames().at(Provider::chatgpt);
        QCOMPARE(chatgpt.left() - claude.right(), 12.0);

        // A store change that keeps the size reports nothing new.
        m_usage->store.ingest({update(Provider::claude, 43)});
        // 43 has as many digits as 42. The one size on record is still that from construction.
        QCOMPARE(sizes.size(), 1);
        QCOMPARE(frameSpy.count(), 0);

        // Hiding ChatGPT removes its frame and shrinks the label.
        m_usage->settings.setShowChatGPT(false);
        // The callback has now heard two sizes, the first and this one; the spy, attached after
        // construction, has heard one.
        QCOMPARE(sizes.size(), 2);
        QCOMPARE(sizeSpy.count(), 1);
        // With a single item left, the label is exactly as large as that item's frame.
        QCOMPARE(sizes.last(), claude.size());
        QCOMPARE(frameSpy.count(), 1);
        QCOMPARE(frameSpy[0][0].value<Provider>(), Provider::chatgpt);
        // An empty optional in the signal's second argument means that the provider no longer has
        // a frame.
        QVERIFY(!frameSpy[0][1].value<std::optional<QRectF>>());
        m_usage->settings.setShowChatGPT(true);
        QCOMPARE(label.itemFrames().at(Provider::chatgpt), chatgpt);

        // The glyph style draws no item: both frames go.
        frameSpy.clear();
        m_usage->settings.setBarStyle(BarStyle::glyph);
        QVERIFY(label.itemFrames().empty());
        // One signal for each provider that had a frame, both with an empty value.
        QCOMPARE(frameSpy.count(), 2);
        for (const QList<QVariant>& call : frameSpy)
            QVERIFY(!call[1].value<std::optional<QRectF>>());
        QCOMPARE(sizes.last(), QSizeF(18, 18));

        // Tight: one frame, for the provider shown.
        frameSpy.clear();
        // Claude's 43 is the lowest of the four windows (43 and 80, 64 and 80), and the frame goes
        // to Claude. The glyph left no frames behind, so one signal is enough.
        m_usage->settings.setBarStyle(BarStyle::tight);
        QCOMPARE(frameSpy.count(), 1);
        QCOMPARE(frameSpy[0][0].value<Provider>(), Provider::claude);
        QCOMPARE(frameSpy[0][1].value<std::optional<QRectF>>(), std::optional(QRectF(QPointF(), label.idealSize())));
    }

    // A countdown losing a digit narrows the label.
    void countdownResizes() {
        // Style and visibility are set before the label exists, so its first layout is already a
        // lone countdown.
        m_usage->settings.setBarStyle(BarStyle::countdown);
        m_usage->settings.setShowChatGPT(false);
        m_usage->store.ingest({update(Provider::claude, 30, 10 * 60)});
        MenuBarLabel label(m_usage->store, m_usage->settings);
        QSignalSpy sizeSpy(&label, &MenuBarLabel::sizeChanged);
        QCOMPARE(label.content()->layout().texts().first().text, QStringLiteral("10m"));
        const qreal wide = label.idealSize().width();
        // 600 seconds to the reset become 540, which turns "10m" into "9m" once the store ticks.
        m_usage->clock.advance(60);
        m_usage->store.tick();
        QCOMPARE(label.content()->layout().texts().first().text, QStringLiteral("9m"));
        QCOMPARE(sizeSpy.count(), 1);
        QVERIFY(label.idealSize().width() < wide);
    }

    // Frames are measured in the host's space, with the label centred in it.
    void hostSpace() {
        m_usage->store.ingest({update(Provider::claude, 42)});
        MenuBarLabel label(m_usage->store, m_usage->settings);
        const QSizeF ideal = label.idealSize();
        const QRectF frame = label.itemFrames().at(Provider::claude);
        QSignalSpy frameSpy(&label, &MenuBarLabel::itemFrameChanged);
        label.setHostSize(QSizeF(300, 24));
        // Half of the spare room on each axis. An ideal size of 100 x 18 would move the frame by
        // (100, 3).
        const QPointF shift((300 - ideal.width()) / 2, (24 - ideal.height()) / 2);
        QCOMPARE(label.itemFrames().at(Provider::claude), frame.translated(shift));
        // ChatGPT has no usage but is shown, so its frame moves too and there are two signals.
        QCOMPARE(frameSpy.count(), 2);
        QCOMPARE(label.idealSize(), ideal);
        // The image covers the whole host, while idealSize() keeps describing the drawing alone.
        QCOMPARE(label.render(1).size(), QSize(300, 24));
    }

    // Hover and appearance affect painting only: each real change asks for one redraw and no frame
    // moves.
    void hoverAndAppearance() {
        m_usage->store.ingest({update(Provider::claude, 42), update(Provider::chatgpt, 64)});
        MenuBarLabel label(m_usage->store, m_usage->settings);
        // Fixes the starting appearance before the spies are attached, so that setDark(true) below
        // is sure to be a change.
        label.setDark(false);
        QSignalSpy spy(&label, &MenuBarLabel::redrawNeeded);
        QSignalSpy frameSpy(&label, &MenuBarLabel::itemFrameChanged);
        label.setHovered(Provider::chatgpt);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(label.content()->hovered, std::optional(Provider::chatgpt));
        // Repeating the current hover must not cause another redraw.
        label.setHovered(Provider::chatgpt);
        QCOMPARE(spy.count(), 1);
        label.setDark(true);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(frameSpy.count(), 0);
    }

    // The tray image: transparent around the drawing, in either appearance's primary colour.
    void renderedImage() {
        m_usage->settings.setShowChatGPT(false);
        m_usage->store.ingest({update(Provider::claude, 42)});
        MenuBarLabel label(m_usage->store, m_usage->settings);
        const QSizeF ideal = label.idealSize();
        // The ratio 1.5 exercises the rounding: a width of 41 gives 61.5 and must become 62
        // pixels, or the drawing's edge would be cut.
        for (qreal dpr : {1.0, 2.0, 1.5}) {
            for (bool dark : {false, true}) {
                const QImage image = label.render(dpr, dark);
                QCOMPARE(image.size(),
                         QSize(int(std::ceil(ideal.width() * dpr)), int(std::ceil(ideal.height() * dpr))));
                QCOMPARE(image.devicePixelRatio(), dpr);
                QCOMPARE(image.pixelColor(image.width() - 1, 0).alpha(), 0);
                // The badge's rounded square, left of its letter.
                const qreal top = (ideal.height() - 15) / 2;
                // top + 7.5 is half the height, so the sample lies on the badge's middle line, 2
                // points in from the left.
                const QColor badge = image.pixelColor(int(2 * dpr), int((top + 7.5) * dpr));
                QCOMPARE(badge.rgba(), LabelScheme::of(dark).primary.rgba());
                // Checks the colour by itself as well, near white on dark and near black on light,
                // which a mix-up inside LabelScheme would fail.
                QVERIFY(dark ? badge.lightnessF() > 0.9 : badge.lightnessF() < 0.1);
            }
        }
    }
};

// The test class is defined in this .cpp, so the moc output has to be included below it.
QTEST_MAIN(TestMenuBarLabel)
#include "TestMenuBarLabel.moc"
