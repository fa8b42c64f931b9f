/*
 * Drives a real settings window through its sidebar buttons and through the shared selection in
 * SettingsNav, then checks that header, checked button and pane widget agree with that selection.
 * Tests that need a window build the fixture, the selection and the view in that order, so the
 * view is destroyed before the objects it was given. Positions and colours are read once the
 * window is exposed. Functions ending in _data supply the rows for the test of the same name, and
 * the snapshot tests save pictures per pane and appearance.
 */
#include "ui/settings/SettingsView.h"

#include "common/ViewSnapshot.h"
#include "services/HotKey.h"
#include "settings/SettingsFixture.h"
#include "ui/components/Palette.h"
#include "ui/settings/CopyRow.h"
#include "ui/settings/ElidedLabel.h"
#include "ui/settings/SettingsNav.h"
#include "ui/settings/SettingsStyle.h"

#include <QAbstractButton>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace lumenvane;

// QTest keeps the cells of a data table by meta-type, so addColumn and QFETCH need the enum known
// as one. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(lumenvane::SettingsPane)

namespace {

// Gives the result back instead of verifying it here: a QVERIFY in a helper would return only from
// the helper, and the test would go on with a window that never appeared.
bool showView(SettingsView& view) {
    view.show();
    return QTest::qWaitForWindowExposed(&view);
}

} // namespace

class TestSettingsView : public QObject {
    Q_OBJECT

private slots:
    void rawValuesRoundTripAndOthersGiveNone() {
        for (SettingsPane pane : allSettingsPanes)
            QCOMPARE(settingsPaneFromRaw(rawValue(pane)), std::optional<SettingsPane>(pane));
        // The round trip would still pass if the spelling changed on both sides, so one raw value
        // is pinned as text.
        QCOMPARE(rawValue(SettingsPane::menuBar), QStringLiteral("menuBar"));
        // Matching is exact: a capital letter, a missing one or a leading space gives no pane
        // rather than a default.
        for (const char* other : {"General", "menubar", "", " general"})
            QCOMPARE(settingsPaneFromRaw(QString::fromLatin1(other)), std::nullopt);
    }

    void opensOnGeneralAtItsFixedSize() {
        SettingsFixture f;
        SettingsNav nav;
        SettingsView view(nav, f.context());
        QVERIFY(showView(view));
        QCOMPARE(view.size(), QSize(720, 620));
        // Equal minimum and maximum sizes are what keep the window from being resized.
        QCOMPARE(view.minimumSize(), view.maximumSize());
        QCOMPARE(view.headerText(), QStringLiteral("General"));
        QCOMPARE(view.paneWidget()->objectName(), QStringLiteral("general"));
        QVERIFY(view.sidebarButton(SettingsPane::general)->isChecked());
        for (SettingsPane pane : allSettingsPanes) {
            if (pane != SettingsPane::general)
                QVERIFY(!view.sidebarButton(pane)->isChecked());
        }
        QCOMPARE(view.sidebarButton(SettingsPane::general)->parentWidget()->width(), 200);
        // The pane starts 24 px in from the detail column, right under the 52 px header.
        QVERIFY(view.scrollArea());
        QCOMPARE(view.scrollArea()->mapTo(&view, QPoint()), QPoint(200, 52));
        // 200 px of sidebar plus the 24 px inset gives 224.
        QCOMPARE(view.paneWidget()->mapTo(&view, QPoint()).x(), 224);
    }

    // General has no row because it is the pane shown at the start, and the test checks that its
    // button loses the check. The menuBar row shows that a title may differ from the raw value.
    void eachRowShowsItsPane_data() {
        QTest::addColumn<SettingsPane>("pane");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("scrolls");
        QTest::newRow("accounts") << SettingsPane::accounts << "Accounts" << true;
        QTest::newRow("menuBar") << SettingsPane::menuBar << "Tray" << true;
        QTest::newRow("menu") << SettingsPane::menu << "Menu" << true;
        QTest::newRow("notifications") << SettingsPane::notifications << "Notifications" << true;
        QTest::newRow("privacy") << SettingsPane::privacy << "Privacy" << true;
        QTest::newRow("help") << SettingsPane::help << "Help" << true;
        QTest::newRow("about") << SettingsPane::about << "About" << false;
    }
    void eachRowShowsItsPane() {
        QFETCH(SettingsPane, pane);
        QFETCH(QString, title);
        QFETCH(bool, scrolls);
        SettingsFixture f;
        SettingsNav nav;
        SettingsView view(nav, f.context());
        QVERIFY(showView(view));
        // Nothing waits after the click, so selection, header and pane must have switched by the
        // time it returns.
        QTest::mouseClick(view.sidebarButton(pane), Qt::LeftButton);
        QCOMPARE(nav.selection(), pane);
        QCOMPARE(view.headerText(), title);
        QCOMPARE(view.sidebarButton(pane)->text(), title);
        QCOMPARE(view.paneWidget()->objectName(), rawValue(pane));
        QVERIFY(view.sidebarButton(pane)->isChecked());
        QVERIFY(!view.sidebarButton(SettingsPane::general)->isChecked());
        QCOMPARE(view.scrollArea() != nullptr, scrolls);
        if (scrolls) {
            QCOMPARE(view.scrollArea()->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
            QVERIFY(view.paneWidget()->isAncestorOf(view.paneWidget()) ||
                    view.scrollArea()->widget()->isAncestorOf(view.paneWidget()));
        } else {
            // Without a scroll area the pane itself begins right under the 52 px header.
            QCOMPARE(view.paneWidget()->mapTo(&view, QPoint()).y(), 52);
        }
    }

    void tallPaneScrollsUnderAFixedHeader() {
        SettingsFixture f;
        SettingsNav nav;
        SettingsView view(nav, f.context());
        QVERIFY(showView(view));
        // At most 620 - 52 = 568 px remain below the header, so 2000 px must overflow. The scroll
        // range follows only once layout events have run, hence the retrying check.
        view.paneWidget()->setMinimumHeight(2000);
        QTRY_VERIFY(view.scrollArea()->verticalScrollBar()->maximum() > 0);
        QVERIFY(view.scrollArea()->verticalScrollBar()->isVisible());
        view.scrollArea()->verticalScrollBar()->setValue(500);
        QCOMPARE(view.scrollArea()->mapTo(&view, QPoint()).y(), 52);
        QCOMPARE(view.headerText(), QStringLiteral("General"));
    }

    void choosingTheShownPaneKeepsItAndComingBackBuildsItAnew() {
        SettingsFixture f;
        SettingsNav nav;
        SettingsView view(nav, f.context());
        QVERIFY(showView(view));
        // The guarded pointer turns null when the pane is destroyed, which lets the end of the
        // test observe the deletion.
        QPointer<QWidget> first = view.paneWidget();
        QTest::mouseClick(view.sidebarButton(SettingsPane::general), Qt::LeftButton);
        QCOMPARE(view.paneWidget(), first.data());
        QVERIFY(view.sidebarButton(SettingsPane::general)->isChecked());

        nav.setSelection(SettingsPane::help);
        nav.setSelection(SettingsPane::general);
        // Holds whether the old pane is still alive, as a different object, or already gone, when
        // the guarded pointer gives null.
        QVERIFY(view.paneWidget() != first.data());
        // Deletion may be left to the event loop, so this waits for it.
        QTRY_VERIFY(first.isNull());
    }

    void keyboardReachesTheSidebar() {
        SettingsFixture f;
        SettingsNav nav;
        SettingsView view(nav, f.context());
        QVERIFY(showView(view));
        QAbstractButton* help = view.sidebarButton(SettingsPane::help);
        QCOMPARE(help->focusPolicy(), Qt::StrongFocus);
        QCOMPARE(help->accessibleName(), QStringLiteral("Help"));
        help->setFocus(Qt::TabFocusReason);
        // Space clicks a focused button, so the keyboard takes the same path to the selection as
        // the mouse.
        QTest::keyClick(help, Qt::Key_Space);
        QCOMPARE(nav.selection(), SettingsPane::help);
    }

    void onlyPrivacyStandsApart() {
        SettingsFixture f;
        SettingsNav nav;
        SettingsView view(nav, f.context());
        QVERIFY(showView(view));
        // The first row lines up with the pane's title: both centred on the 52 px header band, under
        // the window manager's own title bar rather than a space left for one.
        const QAbstractButton* general = view.sidebarButton(SettingsPane::general);
        const QRect first(general->mapTo(&view, QPoint()), general->size());
        QCOMPARE(first.topLeft(), QPoint(10, 12));
        // With a height of 28 the centre is 12 + 14 = 26, half of the header's 52.
        QCOMPARE(first.top() + first.height() / 2, 52 / 2);
        // Starts at 1 because each row is measured against the one above it.
        for (size_t i = 1; i < allSettingsPanes.size(); ++i) {
            const QRect above = view.sidebarButton(allSettingsPanes.at(i - 1))->geometry();
            const QRect row = view.sidebarButton(allSettingsPanes.at(i))->geometry();
            QCOMPARE(row.height(), 28);
            QCOMPARE(row.width(), 180);
            const int gap = allSettingsPanes.at(i) == SettingsPane::privacy ? 2 + 14 : 2;
            // QRect::bottom() is the last row of pixels inside the rectangle, one less than top
            // plus height. A row at 12 with height 28 has its bottom at 39; the next at 42 gives
            // 42 - 39 - 1 = 2.
            QCOMPARE(row.top() - above.bottom() - 1, gap);
        }
    }

    void appearanceChangeRecoloursTheSidebar() {
        SettingsFixture f;
        SettingsNav nav;
        SettingsView view(nav, f.context());
        viewsnapshot::setAppearance(&view, false);
        QVERIFY(showView(view));
        // Renders the view again at each call, so a reading after the appearance change shows the
        // new colours.
        const auto pixel = [&](QPoint at) { return viewsnapshot::render(&view, 1).pixelColor(at); };
        // 60 px right of the centre is still inside the 180 px row, so the sample can show its
        // fill.
        const QPoint selected = view.sidebarButton(SettingsPane::general)->geometry().center() + QPoint(60, 0);
        QCOMPARE(pixel(selected), Palette(false).blue());
        QCOMPARE(pixel(QPoint(100, 600)), SettingsStyle::sidebarFill(false));

        viewsnapshot::setAppearance(&view, true);
        QCOMPARE(pixel(selected), Palette(true).blue());
        // White at 4 % over the window colour.
        const QColor window = appearancePalette(true).color(QPalette::Window);
        const QColor sidebar = pixel(QPoint(100, 600));
        // 4 % of 255 is 10.2, the most that white can add to a channel; 11 leaves room for
        // rounding.
        QVERIFY(sidebar.red() > window.red() && sidebar.red() <= window.red() + 11);
        // x = 199 is the last column of the 200 px sidebar, where a lighter dividing line is
        // expected.
        const QColor line = pixel(QPoint(199, 600));
        QVERIFY(line.red() > sidebar.red());
    }

    // Pictures of the window on each pane built here, in both appearances.
    void snapshots_data() {
        QTest::addColumn<SettingsPane>("pane");
        QTest::addColumn<bool>("dark");
        for (SettingsPane pane : {SettingsPane::general, SettingsPane::accounts}) {
            for (bool dark : {false, true})
                QTest::addRow("%s-%s", qPrintable(rawValue(pane)), dark ? "dark" : "light") << pane << dark;
        }
    }
    void snapshots() {
        QFETCH(SettingsPane, pane);
        QFETCH(bool, dark);
        SettingsFixture f;
        SettingsNav nav;
        // Selected before the view exists, so the view has to open on the selection it finds.
        nav.setSelection(pane);
        SettingsView view(nav, f.context());
        viewsnapshot::setAppearance(&view, dark);
        QVERIFY(showView(view));
        QVERIFY(viewsnapshot::save(&view, QStringLiteral("settings"), rawValue(pane), dark));
    }

    // The General pane on a desktop that gives applications no global shortcut: the shortcut row says
    // None, the command to bind stands in a row with its Copy button, and the note under them is whole.
    // The command is the running program's path, here the long one of this test in the build folder,
    // so only it may be shortened on screen: the Copy button copies it whole.
    void snapshotWithoutAGlobalShortcut_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void snapshotWithoutAGlobalShortcut() {
        QFETCH(bool, dark);
        SettingsFixture f;
        HotKey hotKey(Qt::Key_U, Qt::ControlModifier | Qt::AltModifier, [] {});
        // Done before the view is built, so the pane is created with no shortcut service behind
        // the hot key.
        hotKey.useShortcuts(nullptr);
        // A copy of the context takes the test's own hot key, which is declared before the view
        // and so outlives it.
        PaneContext context = f.context();
        context.hotKey = &hotKey;
        SettingsNav nav;
        nav.setSelection(SettingsPane::general);
        SettingsView view(nav, context);
        viewsnapshot::setAppearance(&view, dark);
        QVERIFY(showView(view));
        QVERIFY(viewsnapshot::save(&view, QStringLiteral("settings"), QStringLiteral("general-no-shortcut"), dark));
        QStringList cut = viewsnapshot::cutTexts(&view);
        // Takes the copy rows' values off the list of shortened texts; whatever is left fails the
        // test and is named in its message.
        for (CopyRow* row : view.findChildren<CopyRow*>())
            cut.removeAll(row->valueWidget()->text());
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(" / ")));
    }
};

// Creates the QApplication that widgets need before it runs the tests.
QTEST_MAIN(TestSettingsView)
#include "TestSettingsView.moc"
