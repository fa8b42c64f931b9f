/*
 * Drives the settings rows with real mouse and key events in a shown window and checks what they
 * display, what they write and where they sit. Each test stacks its rows in its own Host and shows
 * it, since sizes and visibility can be checked only then. Rows over a stored setting get a
 * Binding to the AppSettings of a SettingsFixture: a click goes through the setter, and the change
 * signal brings other rows on the same setting up to date. Binding-only tests use local variables
 * instead and pass no signal. The clipboard, the https handler and the application palette are
 * shared by the whole process, so tests that touch them set them up themselves.
 */
#include "ui/settings/ButtonRow.h"
#include "ui/settings/CopiedMark.h"
#include "ui/settings/CopyRow.h"
#include "ui/settings/ElidedLabel.h"
#include "ui/settings/LinkRow.h"
#include "ui/settings/PopupRow.h"
#include "ui/settings/SegmentRow.h"
#include "ui/settings/SegmentedControl.h"
#include "ui/settings/SettingsStyle.h"
#include "ui/settings/SettingsGroup.h"
#include "ui/settings/SwatchRow.h"
#include "ui/settings/ToggleRow.h"
#include "ui/settings/ToggleSwitch.h"
#include "ui/settings/ToneLabel.h"
#include "ui/settings/ValueRow.h"

#include "common/ViewSnapshot.h"
#include "settings/SettingsFixture.h"
#include "ui/components/Palette.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QGraphicsOpacityEffect>
#include <QMimeData>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

using namespace lumenvane;

namespace {

// The width rows get in the settings window: the detail column less its two 24 px insets.
constexpr int kPaneWidth = 720 - 200 - 48;

// A shown top-level holding the given widgets stacked, at the pane width.
struct Host {
    // Held by value and declared before the layout, which is built on its address. Destroying the
    // Host destroys this widget and with it the rows parented to it.
    QWidget widget;
    QVBoxLayout* layout;
    int width;
    // The margin widens the window instead of narrowing the rows. With 24 the window is 472 + 48 =
    // 520 wide and a row still gets 472, the same as with no margin.
    explicit Host(int margin = 0) : layout(new QVBoxLayout(&widget)), width(kPaneWidth + 2 * margin) {
        layout->setContentsMargins(margin, margin, margin, margin);
        layout->setSpacing(16);
        widget.setFixedWidth(width);
    }
    // The layout makes the row a child of the host widget, so callers pass a bare new and never
    // delete. The pointer comes back with its own type, which lets a test keep a ToggleRow*
    // without a cast; it is valid as long as the Host.
    template <typename W> W* add(W* w) {
        layout->addWidget(w);
        return w;
    }
    // Call it once the rows are in, because the height is worked out here a single time. The
    // result is false when the window isn't exposed before the wait times out, and callers wrap it
    // in QVERIFY so that no geometry is read from a window that never appeared.
    bool show() {
        // As the settings window's scroll area does: the height the rows need at that width.
        widget.resize(width, widget.hasHeightForWidth() ? widget.heightForWidth(width) : widget.sizeHint().height());
        widget.show();
        return QTest::qWaitForWindowExposed(&widget);
    }
};

// The row titles used with this binding differ from test to test and have no bearing on it: all of
// them read and write the same showInDock property, so two such rows on one fixture switch
// together.
Binding<bool> bindDock(AppSettings& s) {
    return bindProperty(s, &AppSettings::showInDock, &AppSettings::setShowInDock, &AppSettings::showInDockChanged);
}

// The order is part of the tests: index 0 is the 5-hour number, 1 the weekly and 2 the lowest, and
// the tests below click segments and compare selections by these indexes.
const Options<BarNumber> kNumbers = {{BarNumber::fiveHour, QStringLiteral("5-hour")},
                                     {BarNumber::weekly, QStringLiteral("Weekly")},
                                     {BarNumber::lowest, QStringLiteral("Lowest")}};

// Fires the pending "Copied" resets of a row now, oldest first, the given number of them.
void fireResets(QObject* owner, int count) {
    // Children are listed in the order they were added, which gives oldest first. With fewer
    // timers than asked for, the loop just ends without a failure, so a test that depends on the
    // number has to count them itself. A check that fails in here marks the test as failed but
    // returns only from this helper.
    const auto timers = owner->findChildren<QTimer*>(QStringLiteral("copiedReset"));
    for (int i = 0; i < count && i < timers.size(); ++i) {
        // A "Copied" mark lasts one and a half seconds.
        QCOMPARE(timers.at(i)->interval(), 1500);
        QVERIFY(timers.at(i)->isActive());
        // A timer may be deleted once it has fired. The QPointer turns null then, so the wait
        // below accepts both a deleted timer and one that has merely stopped.
        QPointer<QTimer> timer = timers.at(i);
        // Restarting with 0 makes the timer due on the next pass of the event loop, which the QTRY
        // macro below runs. The test needn't sit through the real delay, yet the row's own timeout
        // handling is what runs.
        timer->start(0);
        QTRY_VERIFY(!timer || !timer->isActive());
    }
}

// The widget given as in must be a parent of w, directly or further up, as mapTo requires.
QPoint centreOf(QWidget* w, QWidget* in) {
    return w->mapTo(in, w->rect().center());
}

} // namespace

// QtTest runs the private slots as tests. A slot with the suffix _data fills a table first, and
// the test of the same name then runs once per row of it, building its Host and settings afresh
// each time.
class TestSettingsRows : public QObject {
    Q_OBJECT

public slots:
    // QDesktopServices calls this by its name with the URL, so it has to be a slot taking a QUrl.
    // Being public keeps QtTest from running it as a test of its own.
    void recordUrl(const QUrl& url) { m_opened.append(url); }

private:
    // A list and not just the latest URL, so that a click which opened its link twice would show
    // up as two entries.
    QList<QUrl> m_opened;

private slots:
    // Runs after every test and every data row, also when a check has ended the test early.
    // Without it the https handler would stay on this object and the URLs of one data row would be
    // counted in the next.
    void cleanup() {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        m_opened.clear();
    }

    void toggleWritesItsSettingAndFollowsChangesElsewhere() {
        // Declared ahead of the Host here and in the other tests: locals are destroyed in reverse,
        // so the rows go first and the settings they are bound to outlive them.
        SettingsFixture f;
        Host host;
        auto* row = host.add(new ToggleRow(QStringLiteral("Show in taskbar"), {}, bindDock(f.settings)));
        QVERIFY(host.show());
        QVERIFY(!row->isOn());

        QTest::mouseClick(row->toggle(), Qt::LeftButton);
        QVERIFY(f.settings.showInDock());
        QVERIFY(row->isOn());

        // This write bypasses the row, so the switch can learn of it only through
        // showInDockChanged.
        f.settings.setShowInDock(false);
        QVERIFY(!row->isOn());

        // By keyboard: the switch takes focus and Space flips it.
        row->toggle()->setFocus(Qt::TabFocusReason);
        // The setting is off again at this point, so one flip must turn it on. A key press that
        // did nothing would leave it false and fail the next check.
        QTest::keyClick(row->toggle(), Qt::Key_Space);
        QVERIFY(f.settings.showInDock());
        QCOMPARE(row->toggle()->accessibleName(), QStringLiteral("Show in taskbar"));
    }

    void toggleShowsWhatTheSetterLeaves() {
        // A setter that refuses (as the login item may) leaves the switch where the value stayed.
        bool value = false;
        int writes = 0;
        // The setter only counts and leaves value alone, and the empty third member means no
        // change signal. The row therefore has to read the getter again after writing: writes at 1
        // shows that it tried, and isOn() at false shows that it didn't keep the state of the
        // click.
        Binding<bool> stubborn{[&] { return value; }, [&](const bool&) { ++writes; }, {}};
        Host host;
        auto* row = host.add(new ToggleRow(QStringLiteral("Open at login"), {}, stubborn));
        QVERIFY(host.show());
        QTest::mouseClick(row->toggle(), Qt::LeftButton);
        QCOMPARE(writes, 1);
        QVERIFY(!row->isOn());
    }

    void groupShowsLinesOnlyBetweenShownRows_data() {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("hidden"); // -1: none
        // One entry per row, in order. The entry of a hidden row is a filler that the test skips:
        // with the middle of three hidden, only the first false and the last true are compared.
        QTest::addColumn<QList<bool>>("separators");
        QTest::newRow("one row") << 1 << -1 << QList<bool>{false};
        QTest::newRow("three rows") << 3 << -1 << QList<bool>{false, true, true};
        QTest::newRow("first hidden") << 3 << 0 << QList<bool>{false, false, true};
        QTest::newRow("middle hidden") << 3 << 1 << QList<bool>{false, false, true};
        // The end of this tag is read by the test: "before shown" makes it hide the row ahead of
        // show(), where the other rows with a hidden index hide it afterwards. Renaming the tag
        // changes what is tested.
        QTest::newRow("first hidden before shown") << 3 << 0 << QList<bool>{false, false, true};
    }
    void groupShowsLinesOnlyBetweenShownRows() {
        QFETCH(int, rows);
        QFETCH(int, hidden);
        QFETCH(QList<bool>, separators);
        Host host;
        auto* group = host.add(new SettingsGroup(QStringLiteral("Title")));
        QList<SettingsRow*> added;
        for (int i = 0; i < rows; ++i)
            added.append(group->add(new ValueRow(QStringLiteral("Row %1").arg(i), QStringLiteral("v"))));
        // Both orders must give the same lines. Before show() no row counts as visible, so the
        // group has to tell a row that was hidden on purpose from one that just isn't on screen
        // yet; after it, the group has to react to a row that disappears.
        const bool beforeShown = QByteArray(QTest::currentDataTag()).endsWith("before shown");
        if (hidden >= 0 && beforeShown)
            added.at(hidden)->hide();
        QVERIFY(host.show());
        if (hidden >= 0 && !beforeShown)
            added.at(hidden)->hide();
        for (int i = 0; i < rows; ++i) {
            if (i == hidden)
                continue;
            QCOMPARE(added.at(i)->separatorVisible(), separators.at(i));
        }
        // Showing the row again gives the first shown row its line back where it is no longer first.
        if (hidden >= 0) {
            added.at(hidden)->show();
            for (int i = 0; i < rows; ++i)
                QCOMPARE(added.at(i)->separatorVisible(), i > 0);
        }
    }

    void groupLeavesOutEmptyTitleAndNote() {
        Host host;
        auto* bare = host.add(new SettingsGroup());
        bare->addRow(new ValueRow(QStringLiteral("Row"), QStringLiteral("v")));
        auto* full = host.add(new SettingsGroup(QStringLiteral("Title"), QStringLiteral("A note.")));
        full->addRow(new ValueRow(QStringLiteral("Row"), QStringLiteral("v")));
        QVERIFY(host.show());

        QVERIFY(!bare->titleWidget()->isVisible());
        QVERIFY(!bare->noteWidget()->isVisible());
        // Without title and note the box must fill the group exactly, so the two hidden labels may
        // not leave any spacing behind.
        QCOMPARE(bare->box()->geometry(), QRect(0, 0, bare->width(), bare->height()));
        // QRect::bottom() is the last pixel row inside the rectangle, hence the + 1 before the gap
        // of 7. A title 16 px high at y 0 has its bottom at 15, so the box must start at 23.
        QCOMPARE(full->box()->y(), full->titleWidget()->geometry().bottom() + 1 + 7);
        QCOMPARE(full->noteWidget()->y(), full->box()->geometry().bottom() + 1 + 7);

        // The note can also change while the group is on screen: an empty text takes the label
        // away, and a new text must bring the same label back.
        full->setNote(QString());
        QVERIFY(!full->noteWidget()->isVisible());
        full->setNote(QStringLiteral("Back"));
        QVERIFY(full->noteWidget()->isVisible());
    }

    void badgeOnlyForExactProviderLetters_data() {
        QTest::addColumn<QString>("mono");
        // Only the exact strings "C" and "G" earn a badge. Lower case, another letter, both
        // letters together and an empty string must all leave the row without one.
        QTest::addColumn<bool>("badge");
        QTest::newRow("C") << "C" << true;
        QTest::newRow("G") << "G" << true;
        QTest::newRow("lower case") << "c" << false;
        QTest::newRow("other letter") << "X" << false;
        QTest::newRow("two letters") << "CG" << false;
        QTest::newRow("empty") << "" << false;
    }
    void badgeOnlyForExactProviderLetters() {
        QFETCH(QString, mono);
        QFETCH(bool, badge);
        Host host;
        // The row without a badge is the yardstick: the label of the other row is compared with
        // this one's position instead of with a fixed coordinate.
        auto* plain = host.add(new SettingsRow(QStringLiteral("Plain")));
        auto* row = host.add(new SettingsRow(QStringLiteral("Claude"), {}, mono));
        QVERIFY(host.show());
        QCOMPARE(row->hasBadge(), badge);
        // Mapped into the row because a widget's own position is relative to its direct parent,
        // which needn't be the row. With a badge the label must start 32 px further right; without
        // one it must not move at all, so no empty space may be kept for it.
        const int labelX = row->labelWidget()->mapTo(row, QPoint()).x();
        const int plainX = plain->labelWidget()->mapTo(plain, QPoint()).x();
        if (badge)
            QCOMPARE(labelX, plainX + 20 + 12);
        else
            QCOMPARE(labelX, plainX);
    }

    void longSubWrapsAndKeepsTheControlCentred() {
        SettingsFixture f;
        Host host;
        const QString sub = QStringLiteral("Runs Claude Code's own usage command every minute while you use Claude "
                                           "Code and every 10 minutes otherwise. It never asks for a model turn.");
        auto* row = host.add(new ToggleRow(QStringLiteral("Ask"), sub, bindDock(f.settings)));
        QVERIFY(host.show());
        QVERIFY(row->height() > 39 + 20);
        // Asks for at least about two lines of text, with 2 px of slack. For a font 16 px high the
        // sub must be taller than 30 px, which a single line can't reach.
        QVERIFY(row->subWidget()->height() > 2 * QFontMetrics(row->subWidget()->font()).height() - 2);
        const int mid = row->toggle()->geometry().center().y();
        // The top pixel of the row is left out and the switch is centred in the rest, give or take
        // 1 px for rounding. In a row 91 px high the centre is expected at 1 + 90 / 2 = 46, so 45
        // to 47 pass.
        QVERIFY(qAbs(mid - (1 + (row->height() - 1) / 2)) <= 1);
    }

    void pickersShowTheSelectionAndWriteTheChoice() {
        SettingsFixture f;
        // Both rows get this one binding. Neither knows of the other, so the pop-up can follow a
        // click on a segment only by way of barNumberChanged.
        auto selection = bindProperty(f.settings, &AppSettings::barNumber, &AppSettings::setBarNumber,
                                      &AppSettings::barNumberChanged);
        Host host;
        auto* popup = host.add(PopupRow::create<BarNumber>(QStringLiteral("Number"), {}, selection, kNumbers));
        auto* segments = host.add(SegmentRow::create<BarNumber>(QStringLiteral("Number"), {}, selection, kNumbers));
        QVERIFY(host.show());
        QCOMPARE(popup->currentTitle(), QStringLiteral("5-hour"));
        QCOMPARE(segments->control()->selectedIndex(), 0);

        QTest::mouseClick(segments->control()->segments().at(2), Qt::LeftButton);
        QCOMPARE(f.settings.barNumber(), BarNumber::lowest);
        QCOMPARE(popup->currentTitle(), QStringLiteral("Lowest"));
        QCOMPARE(segments->control()->selectedIndex(), 2);
        QVERIFY(segments->control()->segments().at(2)->isChecked());
        QVERIFY(!segments->control()->segments().at(0)->isChecked());

        // The pop-up by keyboard: Up chooses the item above.
        popup->picker()->setFocus();
        // Up moves from Lowest at index 2 to Weekly at index 1. This works only if the pop-up has
        // already followed the segment click; still at index 0, it would have no item above to
        // choose.
        QTest::keyClick(popup->picker(), Qt::Key_Up);
        QCOMPARE(f.settings.barNumber(), BarNumber::weekly);
        QCOMPARE(segments->control()->selectedIndex(), 1);
    }

    void pickersShowNothingForAValueNoOptionCarries() {
        // Lies between the two options and equals neither. The rows must then select nothing,
        // index -1 with an empty title, and must not fall back to the nearest or the first option.
        qint64 value = 25;
        // With no change signal a write through one row can't reach the other, so after the click
        // only the segments, which made the write, are checked.
        Binding<qint64> odd{[&] { return value; }, [&](const qint64& v) { value = v; }, {}};
        const Options<qint64> options = {{10, QStringLiteral("10%")}, {20, QStringLiteral("20%")}};
        Host host;
        auto* popup = host.add(PopupRow::create<qint64>(QStringLiteral("Low below"), {}, odd, options));
        auto* segments = host.add(SegmentRow::create<qint64>(QStringLiteral("Low below"), {}, odd, options));
        QVERIFY(host.show());
        QCOMPARE(popup->picker()->currentIndex(), -1);
        QCOMPARE(popup->currentTitle(), QString());
        QCOMPARE(segments->control()->selectedIndex(), -1);
        for (auto* s : segments->control()->segments())
            QVERIFY(!s->isChecked());

        QTest::mouseClick(segments->control()->segments().at(1), Qt::LeftButton);
        QCOMPARE(value, qint64(20));
        QCOMPARE(segments->control()->selectedIndex(), 1);
    }

    void swatchClickWritesItsColour() {
        SettingsFixture f;
        Host host;
        auto* row = host.add(new SwatchRow(QStringLiteral("Low color"),
                                           bindProperty(f.settings, &AppSettings::lowColor, &AppSettings::setLowColor,
                                                        &AppSettings::lowColorChanged)));
        QVERIFY(host.show());
        const auto swatches = row->swatches();
        QCOMPARE(swatches.size(), 3);
        QStringList names;
        for (auto* s : swatches)
            names.append(s->accessibleName());
        // The parentheses around the list keep the preprocessor from splitting it at its commas
        // into extra macro arguments.
        QCOMPARE(names, (QStringList{"Orange", "Amber", "Red"}));
        QVERIFY(swatches.at(0)->isChecked());

        QTest::mouseClick(swatches.at(1), Qt::LeftButton);
        QCOMPARE(f.settings.lowColor(), LowColor::amber);
        QVERIFY(!swatches.at(0)->isChecked());
        QVERIFY(swatches.at(1)->isChecked());

        // Clicking the selected swatch keeps it selected.
        QTest::mouseClick(swatches.at(1), Qt::LeftButton);
        // A checkable button on its own would toggle off at the second click. The row has to
        // prevent that, as the setting always holds one of the colors.
        QVERIFY(swatches.at(1)->isChecked());

        // A change from outside must both mark the new swatch and clear the old one, so the two
        // are checked as a pair.
        f.settings.setLowColor(LowColor::red);
        QVERIFY(swatches.at(2)->isChecked());
        QVERIFY(!swatches.at(1)->isChecked());
    }

    void buttonRowRunsItsActionAndDangerIsRed_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void buttonRowRunsItsActionAndDangerIsRed() {
        QFETCH(bool, dark);
        int runs = 0;
        Host host;
        viewsnapshot::setAppearance(&host.widget, dark);
        auto* danger = host.add(new ButtonRow(QStringLiteral("Delete all local data"), {}, {},
                                              QStringLiteral("Delete…"), RowButtonRole::danger, [&] { ++runs; }));
        auto* normal = host.add(new ButtonRow(QStringLiteral("Send"), {}, QStringLiteral("C"), QStringLiteral("Send"),
                                              RowButtonRole::normal, {}));
        QVERIFY(host.show());
        // The expected red comes from the Palette of the same appearance that was set on the host,
        // so a button that kept the light red in dark mode would fail wherever the two reds
        // differ.
        QCOMPARE(danger->button()->titleColour(), Palette(dark).red());
        QVERIFY(normal->button()->titleColour() != Palette(dark).red());
        QVERIFY(normal->hasBadge());

        QTest::mouseClick(danger->button(), Qt::LeftButton);
        QCOMPARE(runs, 1);
        danger->button()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(danger->button(), Qt::Key_Space);
        // The counter is compared after each activation, so a button that ran its action twice for
        // one click or key press would be caught as well.
        QCOMPARE(runs, 2);
        QTest::mouseClick(normal->button(), Qt::LeftButton); // no action: nothing happens
    }

    void linkRowRunsFromAnywhereInIt_data() {
        QTest::addColumn<QString>("where");
        QTest::newRow("label") << "label";
        QTest::newRow("sub") << "sub";
        QTest::newRow("arrow") << "arrow";
        QTest::newRow("middle") << "middle";
        QTest::newRow("keyboard") << "keyboard";
    }
    void linkRowRunsFromAnywhereInIt() {
        QFETCH(QString, where);
        // Sends https URLs to recordUrl in place of the browser. It has to be in place before the
        // click, and cleanup() takes it out again.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "recordUrl");
        const QUrl url(QStringLiteral("https://example.com/docs"));
        Host host;
        auto* row = host.add(new LinkRow(QStringLiteral("Webhook format"), QStringLiteral("How to post."), url));
        QVERIFY(host.show());
        QWidget* cover = row->button();
        // One button lies over the entire row and takes its clicks. Its geometry is in the row's
        // coordinates, so it must equal the row's own rectangle.
        QCOMPARE(cover->geometry(), row->rect());
        QCOMPARE(cover->accessibleName(), QStringLiteral("Webhook format"));
        if (where == "keyboard") {
            cover->setFocus(Qt::TabFocusReason);
            QTest::keyClick(cover, Qt::Key_Space);
        } else {
            QPoint at;
            if (where == "label")
                at = centreOf(row->labelWidget(), row);
            else if (where == "sub")
                at = centreOf(row->subWidget(), row);
            else if (where == "arrow")
                at = centreOf(row->trailing(), row);
            else
                at = QPoint(row->width() * 2 / 3, row->height() / 2);
            // The click below is sent straight to the button and would work even with a label
            // lying on top. Asking the row which child is at that point shows that a real click
            // there would reach the button too.
            QCOMPARE(row->childAt(at), cover);
            QTest::mouseClick(cover, Qt::LeftButton, {}, at);
        }
        QCOMPARE(m_opened, QList<QUrl>{url});
    }

    void copyPutsOnePlainTextAndAcknowledges_data() {
        QTest::addColumn<QString>("value");
        // Unset means that the shown value itself is copied. When it is set, as for the masked
        // key, the row shows one text and puts the other on the clipboard.
        QTest::addColumn<std::optional<QString>>("copyValue");
        QTest::addColumn<QString>("expected");
        QTest::newRow("shown value") << "http://127.0.0.1:47823/v1/usage" << std::optional<QString>()
                                     << "http://127.0.0.1:47823/v1/usage";
        QTest::newRow("other copy value")
            << "••••••••cdef" << std::optional<QString>(QStringLiteral("lv_abcdef")) << "lv_abcdef";
    }
    void copyPutsOnePlainTextAndAcknowledges() {
        QFETCH(QString, value);
        QFETCH(std::optional<QString>, copyValue);
        QFETCH(QString, expected);
        // Something richer on the clipboard first: copying must replace all of it.
        auto* old = new QMimeData;
        old->setHtml(QStringLiteral("<b>old</b>"));
        old->setText(QStringLiteral("old"));
        // The clipboard takes ownership of the data, so it isn't deleted here.
        QGuiApplication::clipboard()->setMimeData(old);

        Host host;
        auto* row = host.add(new CopyRow(QStringLiteral("URL"), value, copyValue));
        QVERIFY(host.show());
        QCOMPARE(row->copyButton()->text(), QStringLiteral("Copy"));
        const QRect buttonBefore = row->copyButton()->geometry();
        const QRect valueBefore = row->valueWidget()->geometry();
        QTest::mouseClick(row->copyButton(), Qt::LeftButton);
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        QVERIFY(data);
        // Plain text must be the only format left. If the old HTML survived, an application that
        // prefers rich text would paste "old" instead of the copied value.
        QCOMPARE(data->formats(), QStringList{QStringLiteral("text/plain")});
        QCOMPARE(data->text(), expected);
        QCOMPARE(row->copyButton()->text(), QStringLiteral("Copied"));
        // "Copied" fits the button as it was: neither it nor the value beside it moves.
        host.widget.layout()->activate();
        // A changed text only asks for a new layout, which would normally run later. Both layouts
        // are run at once, the outer one first, so that a button that grew would show it;
        // otherwise the comparison below could pass on stale geometry.
        row->trailing()->layout()->activate();
        QCOMPARE(row->copyButton()->geometry(), buttonBefore);
        QCOMPARE(row->valueWidget()->geometry(), valueBefore);
        fireResets(row->copiedMark(), 1);
        QCOMPARE(row->copyButton()->text(), QStringLiteral("Copy"));
    }

    void copiedEndsWithTheFirstReset() {
        Host host;
        auto* row = host.add(new CopyRow(QStringLiteral("URL"), QStringLiteral("x")));
        QVERIFY(host.show());
        QTest::mouseClick(row->copyButton(), Qt::LeftButton);
        QTest::mouseClick(row->copyButton(), Qt::LeftButton);
        // Each click starts a timer of its own and doesn't restart the running one, so two are
        // pending.
        QCOMPARE(row->copiedMark()->findChildren<QTimer*>(QStringLiteral("copiedReset")).size(), 2);
        fireResets(row->copiedMark(), 1);
        QCOMPARE(row->copyButton()->text(), QStringLiteral("Copy"));
        // The second reset finds the button already at "Copy" and must leave it so. This call also
        // relies on the first timer being gone from the mark: a leftover would come first in the
        // list, with its interval now 0, and fail the check for 1500.
        fireResets(row->copiedMark(), 1);
        QCOMPARE(row->copyButton()->text(), QStringLiteral("Copy"));
    }

    void longCopyValueIsShortenedInItsMiddle() {
        const QString value = QStringLiteral("curl -s -X POST http://127.0.0.1:47823/v1/usage -H 'Authorization: "
                                             "Bearer lv_0123456789abcdef0123456789abcdef0123456789abcdef' END");
        Host host;
        auto* row = host.add(new CopyRow(QStringLiteral("Example"), value));
        QVERIFY(host.show());
        ElidedLabel* shown = row->valueWidget();
        QVERIFY(shown->isElided());
        // text() gives the shortened text as drawn. Both ends of the value must survive with the
        // ellipsis between them, which cutting at either end would break.
        QVERIFY(shown->text().contains(QStringLiteral("…")));
        QVERIFY(shown->text().startsWith(QStringLiteral("curl")));
        QVERIFY(shown->text().endsWith(QStringLiteral("END")));
        // Exactly one line high: the long value must be shortened, not wrapped.
        QCOMPARE(shown->height(), QFontMetrics(shown->font()).height());
        QVERIFY(row->geometry().right() < kPaneWidth);
        QVERIFY(row->copyButton()->isVisible());
        QVERIFY(row->copyButton()->geometry().right() <= row->trailing()->width());
        QTest::mouseClick(row->copyButton(), Qt::LeftButton);
        // The clipboard gets the full value, never the shortened text on screen.
        QCOMPARE(QGuiApplication::clipboard()->text(), value);
    }

    void fadedRowsIgnoreClicksAndDrawAtFortyPercent() {
        SettingsFixture f;
        Host host;
        auto* row = host.add(new ToggleRow(QStringLiteral("Low below"), {}, bindDock(f.settings)));
        QVERIFY(host.show());
        row->setFaded(true);
        QVERIFY(!row->toggle()->isEnabled());
        // Looked up only to read the opacity. The row drops the effect when it is no longer faded,
        // so this pointer must not be used after setFaded(false).
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(row->graphicsEffect());
        QVERIFY(effect);
        QCOMPARE(effect->opacity(), 0.4);
        // The event goes directly to the switch, so it is the disabled state that has to stop it.
        // The same click after setFaded(false) does write, which shows that the fading was what
        // held it back.
        QTest::mouseClick(row->toggle(), Qt::LeftButton);
        QVERIFY(!f.settings.showInDock());

        row->setFaded(false);
        QVERIFY(!row->graphicsEffect());
        QTest::mouseClick(row->toggle(), Qt::LeftButton);
        QVERIFY(f.settings.showInDock());
    }

    void fadedRowsShowFortyPercentOfTheirContrast_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void fadedRowsShowFortyPercentOfTheirContrast() {
        // Fading is the row's alone: its controls and texts must not fade or grey a second time.
        QFETCH(bool, dark);
        SettingsFixture f;
        // Selecting amber leaves the orange swatch, one of the parts measured below, without its
        // selection mark.
        f.settings.setLowColor(LowColor::amber);
        Host host;
        // Paints the window color behind the rows. The contrast is measured against that color, so
        // the rendered picture has to contain it.
        host.widget.setAutoFillBackground(true);
        viewsnapshot::setAppearance(&host.widget, dark);
        auto* swatches = host.add(new SwatchRow(
            QStringLiteral("Low color"), bindProperty(f.settings, &AppSettings::lowColor, &AppSettings::setLowColor,
                                                      &AppSettings::lowColorChanged)));
        auto* popup = host.add(
            PopupRow::create<BarNumber>(QStringLiteral("Low below"), {},
                                        bindProperty(f.settings, &AppSettings::barNumber, &AppSettings::setBarNumber,
                                                     &AppSettings::barNumberChanged),
                                        kNumbers));
        QVERIFY(host.show());
        const QColor background = host.widget.palette().color(QPalette::Window);
        // The largest distance of any channel from the background within a widget's rectangle.
        const auto contrast = [&](const QImage& image, QWidget* w) {
            // The image is read at two pixels per unit of widget size. A widget at (10, 20) that
            // is 30 by 15 is looked up from pixel (20, 40) over 60 by 30; a render at another
            // scale would sample the wrong place.
            const QRect r(w->mapTo(&host.widget, QPoint(0, 0)) * 2, w->size() * 2);
            int most = 0;
            for (int y = r.top(); y <= r.bottom(); ++y) {
                for (int x = r.left(); x <= r.right(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    most = std::max({most, std::abs(c.red() - background.red()),
                                     std::abs(c.green() - background.green()), std::abs(c.blue() - background.blue())});
                }
            }
            return most;
        };
        // Relies on the swatches being created in the order orange, amber, red, so that the first
        // button found is the orange one.
        QWidget* orange = swatches->findChildren<QAbstractButton*>().first();
        const QList<QWidget*> parts = {orange, swatches->labelWidget(), popup->labelWidget(), popup->picker()};
        const QImage full = viewsnapshot::render(&host.widget);
        swatches->setFaded(true);
        popup->setFaded(true);
        const QImage faded = viewsnapshot::render(&host.widget);
        for (QWidget* part : parts) {
            // On a background channel of 255, a part drawn at 55 has a contrast of 200; at 40
            // percent it shows as 175, a contrast of 80, and the ratio is 0.4. A part with no
            // contrast at all would give NaN or infinity, and the check below fails on both.
            const qreal ratio = qreal(contrast(faded, part)) / contrast(full, part);
            // At an opacity of 0.4 this accepts 0.37 to 0.43. A control that also faded itself
            // would come out near 0.4 * 0.4 = 0.16, far outside.
            QVERIFY2(std::abs(ratio - SettingsStyle::kFadedOpacity) <= 0.03,
                     qPrintable(QStringLiteral("%1 at %2 of its contrast")
                                    .arg(part->accessibleName().isEmpty() ? part->objectName() : part->accessibleName())
                                    .arg(ratio)));
        }
        QVERIFY(viewsnapshot::render(&host.widget)
                    .save(viewsnapshot::path(QStringLiteral("settings"), QStringLiteral("faded-rows"), dark)));
    }

    void labelsFollowTheAppearance() {
        Host host;
        auto* row = host.add(new SettingsRow(QStringLiteral("Label"), QStringLiteral("Sub")));
        viewsnapshot::setAppearance(&host.widget, false);
        QVERIFY(host.show());
        QCOMPARE(row->subWidget()->colour(), Palette(false).muted());
        // The switch happens while the row is on screen, so a color read once at construction
        // would fail here. It is compared without waiting, unlike the change of the application
        // palette in the next test.
        viewsnapshot::setAppearance(&host.widget, true);
        QCOMPARE(row->subWidget()->colour(), Palette(true).muted());
        QCOMPARE(row->labelWidget()->colour(), appearancePalette(true).color(QPalette::WindowText));
    }

    void labelsFollowTheApplicationPalette() {
        // The application switches appearance by its own palette, not the widgets'.
        const QPalette before = QApplication::palette();
        // Set ahead of the Host, so that the row starts out light whatever the system uses. The
        // host gets no palette of its own, as that would take precedence over the application's.
        QApplication::setPalette(appearancePalette(false));
        Host host;
        auto* row = host.add(new SettingsRow(QStringLiteral("Label"), QStringLiteral("Sub")));
        QVERIFY(host.show());
        QCOMPARE(row->subWidget()->colour(), Palette(false).muted());
        QApplication::setPalette(appearancePalette(true));
        // The change reaches the widgets through posted events.
        QTRY_COMPARE(row->subWidget()->colour(), Palette(true).muted());
        QCOMPARE(row->labelWidget()->colour(), appearancePalette(true).color(QPalette::WindowText));
        // Tests that run later share the same QApplication and would otherwise start out dark.
        QApplication::setPalette(before);
    }

    void gallery_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void gallery() {
        QFETCH(bool, dark);
        SettingsFixture f;
        // The three toggles below are all bound to this one setting, so the normal, the faded and
        // the disabled one are all drawn switched on.
        f.settings.setShowInDock(true);
        Host host(24);
        host.widget.setAutoFillBackground(true);
        viewsnapshot::setAppearance(&host.widget, dark);
        auto* a = host.add(new SettingsGroup(QStringLiteral("Rows"), QStringLiteral("A note under the group, which "
                                                                                    "wraps onto a second line when it "
                                                                                    "is long enough to need one.")));
        a->addRow(new ToggleRow(QStringLiteral("Toggle on"), QStringLiteral("With a sub text."), bindDock(f.settings)));
        a->addRow(new ValueRow(QStringLiteral("Value"), QStringLiteral("Ctrl+Alt+U")));
        auto selection = bindProperty(f.settings, &AppSettings::barNumber, &AppSettings::setBarNumber,
                                      &AppSettings::barNumberChanged);
        a->addRow(PopupRow::create<BarNumber>(QStringLiteral("Popup"), {}, selection, kNumbers));
        a->addRow(SegmentRow::create<BarNumber>(QStringLiteral("Segment"), {}, selection, kNumbers));
        a->addRow(new SwatchRow(QStringLiteral("Swatch"),
                                bindProperty(f.settings, &AppSettings::lowColor, &AppSettings::setLowColor,
                                             &AppSettings::lowColorChanged)));
        auto* b = host.add(new SettingsGroup(QStringLiteral("Buttons")));
        b->addRow(new ButtonRow(QStringLiteral("Claude · Max"), QStringLiteral("Updated just now"), QStringLiteral("C"),
                                QStringLiteral("Normal"), RowButtonRole::normal, {}));
        b->addRow(new ButtonRow(QStringLiteral("ChatGPT"), QStringLiteral("Waiting for data"), QStringLiteral("G"),
                                QStringLiteral("Allow Access…"), RowButtonRole::primary, {}));
        b->addRow(
            new ButtonRow(QStringLiteral("Danger"), {}, {}, QStringLiteral("Delete…"), RowButtonRole::danger, {}));
        // The spelled-out type selects the form of LinkRow that takes an action, where a bare {}
        // could as well mean an empty URL.
        b->addRow(new LinkRow(QStringLiteral("Link"), {}, std::function<void()>{}));
        b->addRow(new CopyRow(QStringLiteral("URL"), QStringLiteral("http://127.0.0.1:47823/v1/usage")));
        // add() hands the row back, where addRow() is enough for rows that need no further setup.
        // This one is faded as a whole and the next one disabled, so the picture has both looks
        // side by side.
        auto* faded = b->add(new ToggleRow(QStringLiteral("Faded"), {}, bindDock(f.settings)));
        faded->setFaded(true);
        auto* off = b->add(new ToggleRow(QStringLiteral("Disabled"), QStringLiteral("Turn on Claude above first"),
                                         bindDock(f.settings)));
        off->setEnabled(false);
        QVERIFY(host.show());
        QVERIFY(viewsnapshot::save(&host.widget, QStringLiteral("settings"), QStringLiteral("rows"), dark));
    }
};

// Creates the QApplication that widgets need and runs the tests. The .moc include below is needed
// because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(TestSettingsRows)
#include "TestSettingsRows.moc"
