// A sheet of every style's tray icons for a person to look at: each style at the sizes trays use,
// with data, low, empty and without data, on a dark and on a light panel, in either preference.

#include "ui/tray/StatusItemContent.h"

#include "common/ViewSnapshot.h"
#include "tray/TrayModel.h"

#include <QPainter>
#include <QTest>

#include <functional>

using namespace lumenvane;
using traytest::Model;

namespace {

struct State {
    const char* name;
    std::function<void(Model&)> setup;
};

// The list is built on the first call and returned by reference, so the index s in the sheet loops
// means the same state for the heading and for the cells below it.
const QList<State>& states() {
    static const QList<State> list{
        {"data",
         [](Model& m) {
             m.post(Provider::claude, 42, 80, 2 * 3600 + 5 * 60);
             m.post(Provider::chatgpt, 90, 75, 3 * 86400);
         }},
        {"low",
         [](Model& m) {
             m.post(Provider::claude, 15, 60, 3600);
             m.post(Provider::chatgpt, 8, 100);
         }},
        {"0 %",
         [](Model& m) {
             m.post(Provider::claude, 0, 40, 3600 + 20 * 60);
             m.post(Provider::chatgpt, 0, 0);
         }},
        {"no data", [](Model&) {}},
    };
    return list;
}

// Same shape as State, but the name is an owned QString because the captions of the style rows are
// computed at run time.
struct Row {
    QString name;
    std::function<void(Model&)> setup;
};

QList<Row> rows() {
    QList<Row> list;
    // One row per style, so a style added to allBarStyles() gets its row and the image its height
    // without a change here. The setup captures style by value because it runs long after this
    // loop has ended.
    for (BarStyle style : allBarStyles())
        list.append({rawValue(style), [style](Model& m) { m.settings.setBarStyle(style); }});
    // This row and the next set no style: they draw the one a new Model starts with, and their
    // captions hold only while that is classic.
    list.append({"classic, time until reset", [](Model& m) { m.settings.setBarShowUntil(true); }});
    list.append({"classic, no account icon", [](Model& m) { m.settings.setBarShowIcon(false); }});
    list.append({"ring, weekly", [](Model& m) {
                     m.settings.setBarStyle(BarStyle::ring);
                     m.settings.setBarNumber(BarNumber::weekly);
                 }});
    // Both providers are hidden here, yet the sheet requires a non-empty item list in each cell,
    // so this row also checks that something is left to draw.
    list.append({"nothing shown", [](Model& m) {
                     m.settings.setShowClaude(false);
                     m.settings.setShowChatGPT(false);
                 }});
    return list;
}

// The row height and the vertical centring in sheet() are written for 32 as the largest size; a
// larger one needs both changed. Each size must be among the icons of every item, or the test
// fails.
constexpr int kSizes[] = {16, 22, 24, 32};
constexpr int kGap = 6;

} // namespace

class TestStatusItemSheet : public QObject {
    Q_OBJECT

private slots:
    // The rows cross both preferences with both panels. Their names end up in the names of the
    // saved files, so they must stay distinct and usable there.
    void sheet_data() {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QColor>("panel");
        QTest::newRow("dark-preference-dark-panel") << true << QColor(43, 43, 43);
        QTest::newRow("dark-preference-light-panel") << true << QColor(239, 240, 241);
        QTest::newRow("light-preference-dark-panel") << false << QColor(43, 43, 43);
        QTest::newRow("light-preference-light-panel") << false << QColor(239, 240, 241);
    }
    void sheet() {
        QFETCH(bool, dark);
        QFETCH(QColor, panel);

        // Columns: per state, per size, the items side by side as a tray lays them out.
        int cellWidth = 0;
        // Room for two items at each size: 40, 52, 56 and 72 pixels, 220 in all. A third item
        // would run into the next size.
        for (int size : kSizes)
            cellWidth += 2 * size + 2 + kGap;
        const int labelWidth = 170;
        const int rowHeight = 32 + kGap;
        const QList<Row> all = rows();
        // With four states the width is 170 + 4 * (220 + 18) = 1122 pixels; the 20 on top hold the
        // state names.
        QImage sheet(labelWidth + int(states().size()) * (cellWidth + 3 * kGap), 20 + int(all.size()) * rowHeight,
                     QImage::Format_RGB32);
        sheet.fill(panel);
        QPainter p(&sheet);
        // Text must contrast with the panel: lightness 43 gives white, 240 gives black.
        const QColor ink = panel.lightness() < 128 ? Qt::white : Qt::black;
        p.setPen(ink);
        for (int s = 0; s < states().size(); ++s)
            p.drawText(labelWidth + s * (cellWidth + 3 * kGap), 14, QString::fromUtf8(states()[s].name));

        for (int r = 0; r < all.size(); ++r) {
            const int y = 20 + r * rowHeight;
            p.setPen(ink);
            p.drawText(4, y + 20, all[r].name);
            for (int s = 0; s < states().size(); ++s) {
                // A new model for each cell keeps the settings and usage of one cell out of the
                // next.
                Model m;
                all[r].setup(m);
                states()[s].setup(m);
                const QList<StatusItemContent> items = StatusItemContent::buildAll(m.store, m.settings, dark);
                // A failed QVERIFY returns from the function, so no sheet is saved for this data
                // row.
                QVERIFY(!items.isEmpty());
                int x = labelWidth + s * (cellWidth + 3 * kGap);
                for (int size : kSizes) {
                    int ix = x;
                    for (const StatusItemContent& item : items) {
                        // Only an exact width counts; nothing is scaled, so the sheet shows the
                        // very pixels made for that size.
                        const auto icon = std::find_if(item.icons.begin(), item.icons.end(),
                                                       [size](const QImage& i) { return i.width() == size; });
                        QVERIFY(icon != item.icons.end());
                        // Centres the icon in a band of 32 pixels: size 16 starts 8 lower, size 22
                        // starts 5 lower.
                        p.drawImage(ix, y + (32 - size) / 2, *icon);
                        ix += size + 2;
                    }
                    // Steps by the room for two items even when there are fewer, which keeps the
                    // sizes aligned from row to row.
                    x += 2 * size + 2 + kGap;
                }
            }
        }
        p.end();
        const QString folder = viewsnapshot::folder("tray");
        const QString tag = QString::fromLatin1(QTest::currentDataTag());
        QVERIFY(sheet.save(QStringLiteral("%1/icon-sheet-%2.png").arg(folder, tag)));
        // Three times larger, pixel for pixel, to judge the small sizes.
        QVERIFY(sheet.scaled(sheet.size() * 3, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                    .save(QStringLiteral("%1/icon-sheet-%2-zoomed.png").arg(folder, tag)));
    }
};

QTEST_MAIN(TestStatusItemSheet)
#include "TestStatusItemSheet.moc"
