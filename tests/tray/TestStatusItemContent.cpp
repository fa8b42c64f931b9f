#include "ui/menu/StatusItemContent.h"

#include "common/ViewSnapshot.h"
#include "tray/TrayModel.h"
#include "ui/components/Palette.h"
#include "ui/menu/BarTooltipView.h"
#include "ui/menu/LabelScheme.h"

#include <QTest>

#include <cmath>
#include <functional>

using namespace lumenvane;
using traytest::Model;

namespace {

using Setup = std::function<void(Model&)>;

// What the arc of the icon's ring should show 30 degrees past 12 o'clock.
enum class Arc { primary, red, low, faint };

// The pixel on the ring's centre line at `degrees` clockwise from the top, in a size x size icon.
QColor ringPixel(const QImage& icon, double degrees) {
    const double scale = icon.width() / 18.0;
    const double a = degrees * M_PI / 180.0;
    const int x = int(std::round((9 + 7.2 * std::sin(a)) * scale - 0.5));
    const int y = int(std::round((9 - 7.2 * std::cos(a)) * scale - 0.5));
    return icon.pixelColor(x, y);
}

bool near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) <= 40 && std::abs(a.green() - b.green()) <= 40 &&
           std::abs(a.blue() - b.blue()) <= 40;
}

} // namespace

Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(Arc)

class TestStatusItemContent : public QObject {
    Q_OBJECT

private slots:
    void threeForms_data() {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("guide");
        QTest::addColumn<QString>("tooltip");
        QTest::addColumn<Arc>("arc");

        QTest::newRow("no data") << Setup([](Model&) {}) << "C \u2014  G \u2014"
                                 << "C 100%  G 100%"
                                 << "Claude\nWaiting for data\n\nChatGPT\nWaiting for data" << Arc::faint;
        QTest::newRow("data") << Setup([](Model& m) {
            m.post(Provider::claude, 42, 80, 2 * 3600 + 5 * 60, QStringLiteral("Max"));
            m.post(Provider::chatgpt, 90, std::nullopt, 25 * 3600);
        }) << "C 42%  G 90%"
                              << "C 100%  G 100%"
                              << "Claude  Max\n5-hour  42%  in 2h 05m \u00b7 14:05\nWeekly  80%\n\n"
                                 "ChatGPT\n5-hour  90%  Tue 13:00\nWeekly  \u2014"
                              << Arc::primary;
        QTest::newRow("a window at 0") << Setup([](Model& m) {
            m.post(Provider::claude, 0, 100, 3600);
            m.post(Provider::chatgpt, 70);
        }) << "C 1h 00m  G 70%"
                                       << "C 100%  G 100%"
                                       << "Claude\n5-hour  0%  in 1h 00m \u00b7 13:00\nWeekly  100%  Full\n\n"
                                          "ChatGPT\n5-hour  70%\nWeekly  80%"
                                       << Arc::red;
        QTest::newRow("low") << Setup([](Model& m) { m.post(Provider::chatgpt, 15, 60); }) << "C \u2014  G 15%"
                             << "C 100%  G 100%"
                             << "Claude\nWaiting for data\n\nChatGPT\n5-hour  15%\nWeekly  60%" << Arc::low;
        QTest::newRow("low warning off") << Setup([](Model& m) {
            m.settings.setLowColorOn(false);
            m.post(Provider::chatgpt, 15, 60);
        }) << "C \u2014  G 15%"
                                         << "C 100%  G 100%"
                                         << "Claude\nWaiting for data\n\nChatGPT\n5-hour  15%\nWeekly  60%"
                                         << Arc::primary;
        QTest::newRow("only ChatGPT shown without weekly limit") << Setup([](Model& m) {
            m.settings.setShowClaude(false);
            UsageUpdate u;
            u.provider = Provider::chatgpt;
            u.windows[LimitKind::fiveHour] = LimitWindow{55, std::nullopt, std::nullopt};
            u.noWeeklyLimit = true;
            m.store.ingest({u});
        }) << "G 55%"
                                                                 << "G 100%"
                                                                 << "ChatGPT\n5-hour  55%" << Arc::primary;
        QTest::newRow("glyph style") << Setup([](Model& m) {
            m.settings.setBarStyle(BarStyle::glyph);
            m.post(Provider::claude, 42);
        }) << ""
                                     << ""
                                     << "Claude\n5-hour  42%\nWeekly  80%\n\nChatGPT\nWaiting for data" << Arc::faint;
    }
    void threeForms() {
        QFETCH(Setup, setup);
        QFETCH(QString, label);
        QFETCH(QString, guide);
        QFETCH(QString, tooltip);
        QFETCH(Arc, arc);

        Model m;
        setup(m);
        for (bool dark : {false, true}) {
            const StatusItemContent c = StatusItemContent::build(m.store, m.settings, dark);
            QCOMPARE(c.label, label);
            QCOMPARE(c.labelGuide, guide);
            QCOMPARE(c.toolTipTitle, QStringLiteral("Lumenvane"));
            QCOMPARE(c.toolTipBody, tooltip);

            QList<int> sizes;
            for (const QImage& icon : c.icons) {
                QCOMPARE(icon.width(), icon.height());
                QCOMPARE(icon.format(), QImage::Format_ARGB32);
                sizes.append(icon.width());
            }
            QCOMPARE(sizes, (QList<int>{16, 22, 24, 32, 44, 48, 64, 96}));

            const QImage big = c.icons.last();
            QVERIFY(big.save(QStringLiteral("%1/icon-%2-%3.png")
                                 .arg(viewsnapshot::folder("tray"), QTest::currentDataTag(), dark ? "dark" : "light")
                                 .replace(' ', '-')));
            if (m.settings.barStyle() == BarStyle::glyph)
                continue;
            const QColor pixel = ringPixel(big, 30);
            const Palette palette(dark);
            switch (arc) {
            case Arc::faint:
                QVERIFY2(pixel.alpha() < 80, qPrintable(pixel.name(QColor::HexArgb)));
                break;
            case Arc::primary:
                QVERIFY(pixel.alpha() > 200);
                QVERIFY2(near(pixel, LabelScheme::of(dark).primary), qPrintable(pixel.name()));
                break;
            case Arc::red:
                // An empty ring: its track shows the red, faintly.
                QVERIFY(pixel.alpha() > 30);
                QVERIFY2(near(pixel, palette.red()), qPrintable(pixel.name()));
                break;
            case Arc::low:
                QVERIFY(pixel.alpha() > 200);
                QVERIFY2(near(pixel, palette.low(m.settings.lowColor())), qPrintable(pixel.name()));
                break;
            }
        }
    }

    // The appearance changes the icon and nothing else.
    void appearanceRecoloursOnlyTheIcon() {
        Model m;
        m.post(Provider::claude, 42);
        const StatusItemContent light = StatusItemContent::build(m.store, m.settings, false);
        const StatusItemContent dark = StatusItemContent::build(m.store, m.settings, true);
        QVERIFY(light.icons != dark.icons);
        QCOMPARE(light.label, dark.label);
        QCOMPARE(light.toolTipBody, dark.toolTipBody);
    }

    // The icon is drawn again exactly when something it shows changed: after every step the cached
    // icons are the ones a fresh drawing gives.
    void iconCacheNeverShowsAStaleIcon() {
        Model m;
        StatusItemContent::IconCache cache;
        const QList<std::pair<const char*, std::function<void()>>> steps{
            {"start", [] {}},
            {"data", [&] { m.post(Provider::claude, 42); }},
            {"other provider, not tightest", [&] { m.post(Provider::chatgpt, 90); }},
            {"tightest moves", [&] { m.clock.advance(1), m.post(Provider::chatgpt, 30); }},
            {"low", [&] { m.clock.advance(1), m.post(Provider::chatgpt, 12); }},
            {"low colour", [&] { m.settings.setLowColor(LowColor::red); }},
            {"threshold", [&] { m.settings.setLowThreshold(10); }},
            {"empty", [&] { m.clock.advance(1), m.post(Provider::chatgpt, 0); }},
            {"time passes", [&] { m.clock.advance(60), m.store.tick(); }},
            {"glyph", [&] { m.settings.setBarStyle(BarStyle::glyph); }},
            {"glyph, weekly number", [&] { m.settings.setBarNumber(BarNumber::weekly); }},
            {"glyph, low weekly", [&] { m.clock.advance(1), m.post(Provider::claude, 42, 5); }},
            {"nothing shown",
             [&] {
                 m.settings.setShowClaude(false);
                 m.settings.setShowChatGPT(false);
             }},
        };
        for (const auto& [name, step] : steps) {
            step();
            for (bool dark : {false, true}) {
                const auto cached = StatusItemContent::build(m.store, m.settings, dark, &cache).icons;
                QVERIFY2(cached == StatusItemContent::build(m.store, m.settings, dark).icons,
                         qPrintable(QStringLiteral("%1, %2").arg(name, dark ? "dark" : "light")));
            }
        }
    }

    void resetText_data() {
        QTest::addColumn<std::optional<LimitWindow>>("window");
        QTest::addColumn<QString>("text");
        const QDateTime now = traytest::t0;
        QTest::newRow("absent") << std::optional<LimitWindow>() << "";
        QTest::newRow("full, no reset") << std::optional(LimitWindow{100, std::nullopt, std::nullopt}) << "Full";
        QTest::newRow("not full, no reset") << std::optional(LimitWindow{99, std::nullopt, std::nullopt}) << "";
        QTest::newRow("23 hours") << std::optional(LimitWindow{5, now.addSecs(23 * 3600), std::nullopt})
                                  << "in 23h 00m \u00b7 Tue 11:00";
        QTest::newRow("25 hours") << std::optional(LimitWindow{5, now.addSecs(25 * 3600), std::nullopt}) << "Tue 13:00";
        QTest::newRow("already past") << std::optional(LimitWindow{5, now.addSecs(-600), std::nullopt})
                                      << "in 0m \u00b7 11:50";
    }
    void resetText() {
        QFETCH(std::optional<LimitWindow>, window);
        QFETCH(QString, text);
        QCOMPARE(BarTooltipView::resetText(window, traytest::t0), text);
    }
};

QTEST_MAIN(TestStatusItemContent)
#include "TestStatusItemContent.moc"
