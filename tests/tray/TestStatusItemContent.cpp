#include "ui/tray/StatusItemContent.h"

#include "tray/TrayModel.h"
#include "ui/components/Palette.h"
#include "ui/tray/StatusItemTooltip.h"
#include "ui/label/LabelScheme.h"
#include "ui/tray/StatusItemSquare.h"

#include <QPainter>
#include <QRegularExpression>
#include <QTest>

#include <cmath>
#include <functional>

using namespace lumenvane;
using traytest::Model;

namespace {

using Setup = std::function<void(Model&)>;

// Which providers are shown in the tray.
enum class Shown { both, claude, chatgpt, none };

void show(Model& m, Shown shown) {
    m.settings.setShowClaude(shown == Shown::both || shown == Shown::claude);
    m.settings.setShowChatGPT(shown == Shown::both || shown == Shown::chatgpt);
}

double luminance(const QColor& c) {
    const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The icon laid on an opaque panel of the given colour, as a tray shows it.
QImage onPanel(const QImage& icon, const QColor& panel) {
    QImage out(icon.size(), QImage::Format_RGB32);
    out.fill(panel);
    QPainter p(&out);
    p.drawImage(0, 0, icon);
    return out;
}

// The strongest contrast between any pixel of the region (in 24ths of the icon) and the colour.
double strongest(const QImage& image, const QRectF& units, const QColor& against) {
    const double u = image.width() / 24.0;
    double best = 1;
    for (int y = int(units.top() * u); y < int(units.bottom() * u); ++y)
        for (int x = int(units.left() * u); x < int(units.right() * u); ++x)
            best = std::max(best, contrast(image.pixelColor(x, y), against));
    return best;
}

// Whether some pixel of the icon shows the colour, drawn opaque over the square's plate.
bool shows(const QImage& icon, const QColor& color) {
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x) {
            const QColor c = icon.pixelColor(x, y);
            if (c.alpha() == 255 && std::abs(c.red() - color.red()) <= 24 &&
                std::abs(c.green() - color.green()) <= 24 && std::abs(c.blue() - color.blue()) <= 24)
                return true;
        }
    return false;
}

QStringList keysOf(const QList<StatusItemContent>& items) {
    QStringList keys;
    for (const auto& i : items)
        keys.append(i.key);
    return keys;
}

} // namespace

Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(BarStyle)
Q_DECLARE_METATYPE(Shown)

class TestStatusItemContent : public QObject {
    Q_OBJECT

private slots:
    // One item per shown provider in provider order; the tight style and the glyph one item; the
    // glyph when nothing is shown, whatever the style.
    void entriesToItems_data() {
        QTest::addColumn<BarStyle>("style");
        QTest::addColumn<Shown>("shown");
        QTest::addColumn<QStringList>("keys");
        const QList<std::tuple<Shown, const char*, QStringList>> shownCases{
            {Shown::both, "both", {"claude", "chatgpt"}},
            {Shown::claude, "Claude", {"claude"}},
            {Shown::chatgpt, "ChatGPT", {"chatgpt"}},
            {Shown::none, "none", {"glyph"}},
        };
        for (BarStyle style : allBarStyles()) {
            for (const auto& [shown, shownName, perProvider] : shownCases) {
                QStringList keys = perProvider;
                if (shown != Shown::none && style == BarStyle::tight)
                    keys = {"tightest"};
                if (style == BarStyle::glyph)
                    keys = {"glyph"};
                QTest::addRow("%s, %s", qPrintable(rawValue(style)), shownName) << style << shown << keys;
            }
        }
    }
    void entriesToItems() {
        QFETCH(BarStyle, style);
        QFETCH(Shown, shown);
        QFETCH(QStringList, keys);

        Model m;
        m.settings.setBarStyle(style);
        show(m, shown);
        m.post(Provider::claude, 42, 80, 3600);
        m.post(Provider::chatgpt, 30, 75); // the tighter one
        const QList<StatusItemContent> items = StatusItemContent::buildAll(m.store, m.settings, false);
        QCOMPARE(keysOf(items), keys);
        for (const StatusItemContent& item : items) {
            if (item.key == QStringLiteral("glyph"))
                QCOMPARE(item.provider, std::nullopt);
            else if (item.key == QStringLiteral("tightest"))
                QCOMPARE(item.provider, shown == Shown::claude ? Provider::claude : Provider::chatgpt);
            else
                QCOMPARE(item.provider, providerFromRaw(item.key));
            QList<int> sizes;
            for (const QImage& icon : item.icons) {
                QCOMPARE(icon.width(), icon.height());
                QCOMPARE(icon.format(), QImage::Format_ARGB32);
                sizes.append(icon.width());
            }
            QCOMPARE(sizes, (QList<int>{16, 22, 24, 32, 48}));
        }
        // Both providers shown in a per-provider style: each item draws its own provider.
        if (items.size() == 2)
            QVERIFY(items[0].icons != items[1].icons);
    }

    // Each item's label is its entry as the style's label draws it, led by the provider's letter and
    // followed by a space; the tooltip's title sums up the numbers on one line and its body is the
    // hover content of the item's provider.
    void itemTexts_data() {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QStringList>("guides");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QStringList>("bodies");

        const Setup data = [](Model& m) {
            m.post(Provider::claude, 42, 80, 2 * 3600 + 5 * 60, QStringLiteral("Max"));
            m.post(Provider::chatgpt, 90, std::nullopt, 25 * 3600);
        };
        const QString claudeTitle = "Claude: 5-hour 42%, Weekly 80%";
        const QString chatgptTitle = "ChatGPT: 5-hour 90%, Weekly \u2014";
        const QString claudeBody = "Claude  Max\n5-hour  42%  in 2h 05m \u00b7 14:05\nWeekly  80%";
        const QString chatgptBody = "ChatGPT\n5-hour  90%  Tue 13:00\nWeekly  \u2014";
        const auto with = [data](const std::function<void(Model&)>& more) {
            return Setup([data, more](Model& m) {
                data(m);
                more(m);
            });
        };

        QTest::newRow("no data") << Setup([](Model&) {}) << QStringList{"C \u2014 ", "G \u2014 "}
                                 << QStringList{"C 100% ", "G 100% "}
                                 << QStringList{"Claude: Waiting for data", "ChatGPT: Waiting for data"}
                                 << QStringList{"Claude\nWaiting for data", "ChatGPT\nWaiting for data"};
        QTest::newRow("classic") << data << QStringList{"C 42% ", "G 90% "} << QStringList{"C 100% ", "G 100% "}
                                 << QStringList{claudeTitle, chatgptTitle} << QStringList{claudeBody, chatgptBody};
        QTest::newRow("classic, account icon off")
            << with([](Model& m) { m.settings.setBarShowIcon(false); }) << QStringList{"C 42% ", "G 90% "}
            << QStringList{"C 100% ", "G 100% "} << QStringList{claudeTitle, chatgptTitle}
            << QStringList{claudeBody, chatgptBody};
        QTest::newRow("classic, time until reset")
            << with([](Model& m) { m.settings.setBarShowUntil(true); }) << QStringList{"C 42% 2h 05m ", "G 90% 1d 1h "}
            << QStringList{"C 100% 0h 00m ", "G 100% 0d 0h "} << QStringList{claudeTitle, chatgptTitle}
            << QStringList{claudeBody, chatgptBody};
        QTest::newRow("weekly number") << with([](Model& m) { m.settings.setBarNumber(BarNumber::weekly); })
                                       << QStringList{"C 80% ", "G 90% "} << QStringList{"C 100% ", "G 100% "}
                                       << QStringList{claudeTitle, chatgptTitle}
                                       << QStringList{claudeBody, chatgptBody};
        QTest::newRow("ring") << with([](Model& m) { m.settings.setBarStyle(BarStyle::ring); })
                              << QStringList{"C 42% ", "G 90% "} << QStringList{"C 100% ", "G 100% "}
                              << QStringList{claudeTitle, chatgptTitle} << QStringList{claudeBody, chatgptBody};
        QTest::newRow("text") << with([](Model& m) { m.settings.setBarStyle(BarStyle::text); })
                              << QStringList{"C 42 ", "G 90 "} << QStringList{"C 100 ", "G 100 "}
                              << QStringList{claudeTitle, chatgptTitle} << QStringList{claudeBody, chatgptBody};
        QTest::newRow("capsule") << with([](Model& m) { m.settings.setBarStyle(BarStyle::capsule); })
                                 << QStringList{"C 42 ", "G 90 "} << QStringList{"C 100 ", "G 100 "}
                                 << QStringList{claudeTitle, chatgptTitle} << QStringList{claudeBody, chatgptBody};
        QTest::newRow("stacked") << with([](Model& m) { m.settings.setBarStyle(BarStyle::stacked); })
                                 << QStringList{"C 42% 80% ", "G 90% \u2014 "}
                                 << QStringList{"C 100% 100% ", "G 100% 100% "}
                                 << QStringList{claudeTitle, chatgptTitle} << QStringList{claudeBody, chatgptBody};
        QTest::newRow("dots") << with([](Model& m) { m.settings.setBarStyle(BarStyle::dots); })
                              << QStringList{"C ", "G "} << QStringList{"C ", "G "}
                              << QStringList{claudeTitle, chatgptTitle} << QStringList{claudeBody, chatgptBody};
        QTest::newRow("pie") << with([](Model& m) { m.settings.setBarStyle(BarStyle::pie); })
                             << QStringList{"C 42% ", "G 90% "} << QStringList{"C 100% ", "G 100% "}
                             << QStringList{claudeTitle, chatgptTitle} << QStringList{claudeBody, chatgptBody};
        QTest::newRow("twin bars, account icon off") << with([](Model& m) {
            m.settings.setBarStyle(BarStyle::twinBars);
            m.settings.setBarShowIcon(false);
        }) << QStringList{"C ", "G "} << QStringList{"C ", "G "}
                                                     << QStringList{claudeTitle, chatgptTitle}
                                                     << QStringList{claudeBody, chatgptBody};
        QTest::newRow("countdown") << with([](Model& m) { m.settings.setBarStyle(BarStyle::countdown); })
                                   << QStringList{"C 2h 05m ", "G 1d 1h "} << QStringList{"C 0h 00m ", "G 0d 0h "}
                                   << QStringList{claudeTitle, chatgptTitle} << QStringList{claudeBody, chatgptBody};
        // A countdown to come keeps room for a countdown, not for a percentage the style never shows.
        QTest::newRow("countdown, no data")
            << Setup([](Model& m) { m.settings.setBarStyle(BarStyle::countdown); })
            << QStringList{"C \u2014 ", "G \u2014 "} << QStringList{"C 0h 00m ", "G 0h 00m "}
            << QStringList{"Claude: Waiting for data", "ChatGPT: Waiting for data"}
            << QStringList{"Claude\nWaiting for data", "ChatGPT\nWaiting for data"};
        QTest::newRow("a window at 0") << Setup([](Model& m) {
            m.post(Provider::claude, 0, 100, 3600);
            m.post(Provider::chatgpt, 70);
        }) << QStringList{"C 1h 00m ", "G 70% "}
                                       << QStringList{"C 0h 00m ", "G 100% "}
                                       << QStringList{"Claude: 5-hour 0%, Weekly 100%",
                                                      "ChatGPT: 5-hour 70%, Weekly 80%"}
                                       << QStringList{"Claude\n5-hour  0%  in 1h 00m \u00b7 13:00\nWeekly  100%  Full",
                                                      "ChatGPT\n5-hour  70%\nWeekly  80%"};
        QTest::newRow("only ChatGPT shown, no weekly limit") << Setup([](Model& m) {
            m.settings.setShowClaude(false);
            UsageUpdate u;
            u.provider = Provider::chatgpt;
            u.windows[LimitKind::fiveHour] = LimitWindow{55, std::nullopt, std::nullopt};
            u.noWeeklyLimit = true;
            m.store.ingest({u});
        }) << QStringList{"G 55% "} << QStringList{"G 100% "} << QStringList{"ChatGPT: 5-hour 55%"}
                                                             << QStringList{"ChatGPT\n5-hour  55%"};
        // The tight style's one item reads the tightest window, and its tooltip is that provider's.
        QTest::newRow("tightest") << with([](Model& m) { m.settings.setBarStyle(BarStyle::tight); })
                                  << QStringList{"C 42% 2h 05m "} << QStringList{"C 100% 0h 00m "}
                                  << QStringList{claudeTitle} << QStringList{claudeBody};
        QTest::newRow("tightest without data")
            << Setup([](Model& m) { m.settings.setBarStyle(BarStyle::tight); }) << QStringList{"\u2014 "}
            << QStringList{"100% "} << QStringList{"Claude: Waiting for data; ChatGPT: Waiting for data"}
            << QStringList{"Claude\nWaiting for data\n\nChatGPT\nWaiting for data"};
        QTest::newRow("glyph") << with([](Model& m) { m.settings.setBarStyle(BarStyle::glyph); }) << QStringList{""}
                               << QStringList{""} << QStringList{claudeTitle + "; " + chatgptTitle}
                               << QStringList{claudeBody + "\n\n" + chatgptBody};
        QTest::newRow("nothing shown") << with([](Model& m) { show(m, Shown::none); }) << QStringList{""}
                                       << QStringList{""} << QStringList{"Lumenvane"} << QStringList{""};
    }
    void itemTexts() {
        QFETCH(Setup, setup);
        QFETCH(QStringList, labels);
        QFETCH(QStringList, guides);
        QFETCH(QStringList, titles);
        QFETCH(QStringList, bodies);

        Model m;
        setup(m);
        for (bool dark : {false, true}) {
            QStringList gotLabels, gotGuides, gotTitles, gotBodies;
            for (const StatusItemContent& c : StatusItemContent::buildAll(m.store, m.settings, dark)) {
                gotLabels << c.label;
                gotGuides << c.labelGuide;
                gotTitles << c.toolTipTitle;
                gotBodies << c.toolTipBody;
            }
            QCOMPARE(gotLabels, labels);
            QCOMPARE(gotGuides, guides);
            QCOMPARE(gotTitles, titles);
            QCOMPARE(gotBodies, bodies);
        }
    }

    // Hosts that print labels (MATE instead of the icon, GNOME beside it) tell the items apart by
    // them: in every style and with the account icon on or off, each provider's label starts with
    // its letter, and labels printed one after the other keep a space between them.
    void labelsNameTheProviderAndKeepApart_data() {
        QTest::addColumn<BarStyle>("style");
        QTest::addColumn<bool>("accountIcon");
        for (BarStyle style : allBarStyles())
            for (bool icon : {true, false})
                QTest::addRow("%s, account icon %s", qPrintable(rawValue(style)), icon ? "on" : "off") << style << icon;
    }
    void labelsNameTheProviderAndKeepApart() {
        QFETCH(BarStyle, style);
        QFETCH(bool, accountIcon);

        Model m;
        m.settings.setBarStyle(style);
        m.settings.setBarShowIcon(accountIcon);
        m.post(Provider::claude, 15, 40, 3600);
        m.post(Provider::chatgpt, 40, 15);
        QString side;
        for (const StatusItemContent& item : StatusItemContent::buildAll(m.store, m.settings, false)) {
            if (style == BarStyle::glyph) {
                QCOMPARE(item.label, QString()); // no text: the icon alone
                continue;
            }
            QVERIFY(item.provider);
            const QString letter = *item.provider == Provider::claude ? "C " : "G ";
            QVERIFY2(item.label.startsWith(letter), qPrintable(item.label));
            QVERIFY2(item.labelGuide.startsWith(letter), qPrintable(item.labelGuide));
            QVERIFY(item.label.endsWith(u' ') && item.labelGuide.endsWith(u' '));
            side += item.label;
        }
        // Side by side as MATE prints them: no number runs into the next provider's letter.
        QVERIFY2(!side.contains(QRegularExpression(QStringLiteral("[^ ][CG] "))), qPrintable(side));
    }

    // Hosts read the tooltip as markup or as plain text: outside text reads the same on both.
    void toolTipTextsShowOnEveryHost_data() {
        QTest::addColumn<QString>("plan");
        QTest::addColumn<QString>("scope");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");
        QTest::newRow("ampersand") << "Team & Co"
                                   << ""
                                   << "Claude: 5-hour 42%, Weekly 80%"
                                   << "Claude  Team + Co\n5-hour  42%\nWeekly  80%";
        QTest::newRow("tag") << "<b>Pro</b>"
                             << ""
                             << "Claude: 5-hour 42%, Weekly 80%"
                             << "Claude  \u2039b\u203aPro\u2039/b\u203a\n5-hour  42%\nWeekly  80%";
        QTest::newRow("entity") << "Max &amp; more"
                                << ""
                                << "Claude: 5-hour 42%, Weekly 80%"
                                << "Claude  Max +amp; more\n5-hour  42%\nWeekly  80%";
        QTest::newRow("scope with both") << "Pro"
                                         << "Opus <4> & Sonnet"
                                         << "Claude: 5-hour 42%, Weekly \u00b7 Opus \u20394\u203a + Sonnet 80%"
                                         << "Claude  Pro\n5-hour  42%\nWeekly \u00b7 Opus \u20394\u203a + Sonnet  80%";
    }
    void toolTipTextsShowOnEveryHost() {
        QFETCH(QString, plan);
        QFETCH(QString, scope);
        QFETCH(QString, title);
        QFETCH(QString, body);

        Model m;
        m.settings.setShowChatGPT(false);
        UsageUpdate u;
        u.provider = Provider::claude;
        u.plan = plan;
        u.windows[LimitKind::fiveHour] = LimitWindow{42, std::nullopt, std::nullopt};
        u.windows[LimitKind::weekly] =
            LimitWindow{80, std::nullopt, scope.isEmpty() ? std::nullopt : std::optional<QString>(scope)};
        m.store.ingest({u});
        for (BarStyle style : {BarStyle::classic, BarStyle::tight, BarStyle::glyph}) {
            m.settings.setBarStyle(style);
            const StatusItemContent c = StatusItemContent::buildAll(m.store, m.settings, false).first();
            QCOMPARE(c.toolTipTitle, title);
            QCOMPARE(c.toolTipBody, body);
        }
    }

    // No host tells its panel's colour: on a dark and on a light panel, whatever the preference, the
    // letter, the ring and the number stand out from what lies around them, on either provider's
    // tinted plate and in every tone a number takes (primary, low, red).
    void iconReadsOnAnyPanel_data() {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QColor>("panel");
        QTest::newRow("dark preference, dark panel") << true << QColor(43, 43, 43);
        QTest::newRow("dark preference, light panel") << true << QColor(239, 240, 241);
        QTest::newRow("light preference, dark panel") << false << QColor(43, 43, 43);
        QTest::newRow("light preference, light panel") << false << QColor(239, 240, 241);
    }
    void iconReadsOnAnyPanel() {
        QFETCH(bool, dark);
        QFETCH(QColor, panel);

        for (Provider provider : allProviders()) {
            for (qint64 remaining : {42, 15, 0}) {
                for (LowColor low : {LowColor::orange, LowColor::amber}) {
                    Model m;
                    m.settings.setShowClaude(provider == Provider::claude);
                    m.settings.setShowChatGPT(provider == Provider::chatgpt);
                    m.settings.setLowColor(low);
                    m.post(provider, remaining);
                    for (BarStyle style : {BarStyle::tight, BarStyle::classic}) {
                        m.settings.setBarStyle(style);
                        const StatusItemContent c = StatusItemContent::buildAll(m.store, m.settings, dark).first();
                        for (const QImage& icon : c.icons) {
                            const QImage shown = onPanel(icon, panel);
                            const double u = icon.width() / 24.0;
                            // What lies around the drawing: the icon's own background, outside the ring
                            // in its corner, or at the left edge beside the number.
                            const QColor around = style == BarStyle::tight
                                                      ? shown.pixelColor(int(3 * u), int(3 * u))
                                                      : shown.pixelColor(int(1.5 * u), int(16 * u));
                            QVERIFY(contrast(around, StatusItemSquare::plate(dark, provider)) < 1.1);
                            const QString where = QStringLiteral("%1, %2 at %3 %, %4 px")
                                                      .arg(name(provider), rawValue(style))
                                                      .arg(remaining)
                                                      .arg(icon.width());
                            if (style == BarStyle::tight) {
                                // The ring's arc 30 degrees past 12 o'clock, on its centre line.
                                const QColor arc =
                                    shown.pixelColor(int((12 + 9.6 * 0.5) * u), int((12 - 9.6 * 0.866) * u));
                                if (remaining > 0)
                                    QVERIFY2(contrast(arc, around) >= 3, qPrintable(where + " ring"));
                                QVERIFY2(strongest(shown, QRectF(8.5, 5, 7, 4.6), around) >= 3,
                                         qPrintable(where + " letter"));
                                QVERIFY2(strongest(shown, QRectF(6, 10.8, 12, 7.4), around) >= 3,
                                         qPrintable(where + " number"));
                            } else {
                                // The account badge's letter is cut out of it: the badge must stand out.
                                QVERIFY2(strongest(shown, QRectF(2, 2, 8, 8), around) >= 3,
                                         qPrintable(where + " badge"));
                                QVERIFY2(strongest(shown, QRectF(2, 11, 20, 11), around) >= 3,
                                         qPrintable(where + " number"));
                            }
                        }
                    }
                }
            }
        }
    }

    // Hosts order the items as they like (ChatGPT first on GNOME, Xfce, Plasma): Claude's and
    // ChatGPT's icons holding the same numbers differ at a glance, in every style, at the small
    // sizes, on dark and light panels in either preference. At a glance is taken as the icon seen as
    // a blur, its average colour, and as most of its pixels differing visibly.
    void providersToldApartAtAGlance_data() {
        QTest::addColumn<BarStyle>("style");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QColor>("panel");
        for (BarStyle style : allBarStyles()) {
            if (style == BarStyle::glyph || style == BarStyle::tight)
                continue; // one item for both providers; tight is checked below with either one picked
            for (bool dark : {true, false})
                for (const auto& [panelName, panel] :
                     {std::pair{"dark panel", QColor(43, 43, 43)}, std::pair{"light panel", QColor(239, 240, 241)}})
                    QTest::addRow("%s, %s preference, %s", qPrintable(rawValue(style)), dark ? "dark" : "light",
                                  panelName)
                        << style << dark << panel;
        }
        for (bool dark : {true, false})
            QTest::addRow("tight, %s preference", dark ? "dark" : "light")
                << BarStyle::tight << dark << QColor(43, 43, 43);
    }
    void providersToldApartAtAGlance() {
        QFETCH(BarStyle, style);
        QFETCH(bool, dark);
        QFETCH(QColor, panel);

        // The same numbers for both, and the state without data, where only the provider differs.
        for (const bool data : {true, false}) {
            // Without data the tight style's one item stands for neither provider.
            if (style == BarStyle::tight && !data)
                continue;
            QList<QList<QImage>> icons; // Claude's, then ChatGPT's
            if (style == BarStyle::tight) {
                // One item, for whichever provider is tighter: each in turn.
                for (Provider provider : allProviders()) {
                    Model m;
                    m.settings.setBarStyle(style);
                    m.settings.setShowClaude(provider == Provider::claude);
                    m.settings.setShowChatGPT(provider == Provider::chatgpt);
                    m.post(provider, 42, 80, 3600);
                    icons.append(StatusItemContent::buildAll(m.store, m.settings, dark).first().icons);
                }
            } else {
                Model m;
                m.settings.setBarStyle(style);
                if (data) {
                    m.post(Provider::claude, 42, 80, 2 * 3600);
                    m.post(Provider::chatgpt, 42, 80, 2 * 3600);
                }
                const auto items = StatusItemContent::buildAll(m.store, m.settings, dark);
                QCOMPARE(items.size(), 2);
                icons = {items[0].icons, items[1].icons};
            }
            for (int i = 0; i < icons[0].size(); ++i) {
                const int size = icons[0][i].width();
                if (size != 16 && size != 22)
                    continue;
                const QImage claude = onPanel(icons[0][i], panel);
                const QImage chatgpt = onPanel(icons[1][i], panel);
                double sum[2][3] = {};
                int differing = 0;
                for (int y = 0; y < size; ++y)
                    for (int x = 0; x < size; ++x) {
                        const QColor a = claude.pixelColor(x, y);
                        const QColor b = chatgpt.pixelColor(x, y);
                        sum[0][0] += a.red(), sum[0][1] += a.green(), sum[0][2] += a.blue();
                        sum[1][0] += b.red(), sum[1][1] += b.green(), sum[1][2] += b.blue();
                        if (std::hypot(a.red() - b.red(), a.green() - b.green(), a.blue() - b.blue()) >= 25)
                            ++differing;
                    }
                const double n = size * size;
                const double blur =
                    std::hypot((sum[0][0] - sum[1][0]) / n, (sum[0][1] - sum[1][1]) / n, (sum[0][2] - sum[1][2]) / n);
                const QString where = QStringLiteral("%1 px, %2: average colours %3 apart, %4 of %5 pixels differ")
                                          .arg(size)
                                          .arg(data ? "same numbers" : "no data")
                                          .arg(blur, 0, 'f', 1)
                                          .arg(differing)
                                          .arg(int(n));
                QVERIFY2(blur >= 20, qPrintable(where));
                QVERIFY2(differing >= n / 2, qPrintable(where));
            }
        }
    }

    // The preference still picks the icon's variant, and changes nothing else.
    void appearanceRecoloursOnlyTheIcon() {
        Model m;
        m.post(Provider::claude, 42);
        const auto light = StatusItemContent::buildAll(m.store, m.settings, false);
        const auto dark = StatusItemContent::buildAll(m.store, m.settings, true);
        QCOMPARE(light.size(), dark.size());
        for (int i = 0; i < light.size(); ++i) {
            QVERIFY(light[i].icons != dark[i].icons);
            QCOMPARE(light[i].label, dark[i].label);
            QCOMPARE(light[i].toolTipTitle, dark[i].toolTipTitle);
            QCOMPARE(light[i].toolTipBody, dark[i].toolTipBody);
        }
    }

    // Every style shows a window at 0 in red and a low one in the low colour, and a low one in
    // neither when the warning is off.
    void iconTones_data() {
        QTest::addColumn<BarStyle>("style");
        QTest::addColumn<bool>("dark");
        for (BarStyle style : allBarStyles())
            for (bool dark : {false, true})
                QTest::addRow("%s, %s", qPrintable(rawValue(style)), dark ? "dark" : "light") << style << dark;
    }
    void iconTones() {
        QFETCH(BarStyle, style);
        QFETCH(bool, dark);

        const Palette palette(dark);
        Model m;
        m.settings.setBarStyle(style);
        m.settings.setShowChatGPT(false);
        const auto icon = [&] { return StatusItemContent::buildAll(m.store, m.settings, dark).first().icons.at(3); };

        m.post(Provider::claude, 15, 15);
        QVERIFY2(shows(icon(), palette.low(m.settings.lowColor())), "low");
        QVERIFY(!shows(icon(), palette.red()));
        m.settings.setLowColorOn(false);
        QVERIFY2(!shows(icon(), palette.low(m.settings.lowColor())), "low warning off");
        m.clock.advance(1);
        m.post(Provider::claude, 0, 0);
        // Gauges without a number show an empty window as the label does: the dots unlit in a faint
        // red, the twin bars empty.
        if (style == BarStyle::dots) {
            const QColor plate = StatusItemSquare::plate(dark, Provider::claude);
            const QColor red = palette.red();
            const auto mix = [](int a, int b) { return int(std::lround(a * 0.75 + b * 0.25)); };
            QVERIFY2(shows(icon(), QColor(mix(plate.red(), red.red()), mix(plate.green(), red.green()),
                                          mix(plate.blue(), red.blue()))),
                     "empty");
        } else if (style != BarStyle::twinBars) {
            QVERIFY2(shows(icon(), palette.red()), "empty");
        }
    }

    // The icons are drawn again exactly when something they show changed: after every step the
    // cached icons are the ones a fresh drawing gives.
    void iconCacheNeverShowsAStaleIcon() {
        Model m;
        StatusItemContent::IconCaches caches;
        const QList<std::pair<const char*, std::function<void()>>> steps{
            {"start", [] {}},
            {"data", [&] { m.post(Provider::claude, 42, 80, 3600); }},
            {"other provider", [&] { m.post(Provider::chatgpt, 90); }},
            {"tightest moves", [&] { m.clock.advance(1), m.post(Provider::chatgpt, 30); }},
            {"low", [&] { m.clock.advance(1), m.post(Provider::chatgpt, 12); }},
            {"low colour", [&] { m.settings.setLowColor(LowColor::red); }},
            {"threshold", [&] { m.settings.setLowThreshold(10); }},
            {"empty", [&] { m.clock.advance(1), m.post(Provider::chatgpt, 0, 80, 600); }},
            {"time passes", [&] { m.clock.advance(60), m.store.tick(); }},
            {"time until reset", [&] { m.settings.setBarShowUntil(true); }},
            {"time passes again", [&] { m.clock.advance(60), m.store.tick(); }},
            {"account icon off", [&] { m.settings.setBarShowIcon(false); }},
            {"text style", [&] { m.settings.setBarStyle(BarStyle::text); }},
            {"countdown style", [&] { m.settings.setBarStyle(BarStyle::countdown); }},
            {"countdown ticks", [&] { m.clock.advance(60), m.store.tick(); }},
            {"tight", [&] { m.settings.setBarStyle(BarStyle::tight); }},
            {"glyph", [&] { m.settings.setBarStyle(BarStyle::glyph); }},
            {"glyph, weekly number", [&] { m.settings.setBarNumber(BarNumber::weekly); }},
            {"glyph, low weekly", [&] { m.clock.advance(1), m.post(Provider::claude, 42, 5); }},
            {"nothing shown", [&] { show(m, Shown::none); }},
        };
        for (const auto& [name, step] : steps) {
            step();
            for (bool dark : {false, true}) {
                const auto cached = StatusItemContent::buildAll(m.store, m.settings, dark, &caches);
                const auto fresh = StatusItemContent::buildAll(m.store, m.settings, dark);
                QCOMPARE(cached.size(), fresh.size());
                for (int i = 0; i < cached.size(); ++i)
                    QVERIFY2(
                        cached[i].icons == fresh[i].icons,
                        qPrintable(QStringLiteral("%1, %2, %3").arg(name, dark ? "dark" : "light", cached[i].key)));
            }
        }
    }

    // An unchanged entry costs no drawing: its icons come back from the cache as they were.
    void unchangedEntryIsNotDrawnAgain() {
        Model m;
        m.post(Provider::claude, 42);
        m.post(Provider::chatgpt, 90);
        StatusItemContent::IconCaches caches;
        const auto first = StatusItemContent::buildAll(m.store, m.settings, false, &caches);
        m.clock.advance(1);
        m.post(Provider::chatgpt, 80);
        const auto second = StatusItemContent::buildAll(m.store, m.settings, false, &caches);
        // Shared image data means the very same pixels, not a second drawing.
        QCOMPARE(second[0].icons.first().constBits(), first[0].icons.first().constBits());
        QVERIFY(second[1].icons != first[1].icons);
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
        QCOMPARE(StatusItemTooltip::resetText(window, traytest::t0), text);
    }
};

QTEST_MAIN(TestStatusItemContent)
#include "TestStatusItemContent.moc"
