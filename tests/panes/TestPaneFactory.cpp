/*
 * Checks that the factory turns each pane value into the right widget, both through SettingsView,
 * which follows the selection in SettingsNav, and by calling makePane directly with an incomplete
 * context. Further tests show the whole settings window to look for cut texts and to save
 * pictures. The data functions list the panes, so the test bodies stay the same for each one. The
 * window tests wait until the window is exposed before they measure or draw.
 */
#include "ui/settings/PaneFactory.h"

#include "common/ViewSnapshot.h"
#include "settings/SettingsFixture.h"
#include "ui/settings/SettingsNav.h"
#include "ui/settings/SettingsView.h"
#include "ui/settings/panes/AboutPane.h"
#include "ui/settings/panes/HelpPane.h"
#include "ui/settings/panes/TrayPane.h"
#include "ui/settings/panes/MenuPane.h"
#include "ui/settings/panes/NotificationsPane.h"
#include "ui/settings/panes/PrivacyPane.h"

#include <QScrollArea>
#include <QTest>

#include <functional>
#include <memory>

using namespace lumenvane;

namespace {

using IsPane = std::function<bool(QWidget*)>;

// Wraps the type check in a std::function, so that checks for different pane classes fit into one
// data column. qobject_cast gives null for a null widget, so a view without a pane fails the check
// and does not crash.
template <typename Pane> IsPane is() {
    return [](QWidget* w) { return qobject_cast<Pane*>(w) != nullptr; };
}

} // namespace

class TestPaneFactory : public QObject {
    Q_OBJECT
private slots:
    void buildsEachPaneInTheWindow_data() {
        QTest::addColumn<SettingsPane>("pane");
        QTest::addColumn<IsPane>("isPane");
        QTest::addColumn<bool>("scrolls");
        // The enumerator is menuBar while the class is TrayPane; the two names belong to the same
        // pane.
        QTest::newRow("tray") << SettingsPane::menuBar << is<TrayPane>() << true;
        QTest::newRow("menu") << SettingsPane::menu << is<MenuPane>() << true;
        QTest::newRow("notifications") << SettingsPane::notifications << is<NotificationsPane>() << true;
        QTest::newRow("privacy") << SettingsPane::privacy << is<PrivacyPane>() << true;
        QTest::newRow("help") << SettingsPane::help << is<HelpPane>() << true;
        // The only pane here expected without a scroll area, so scrollArea() has to be null for
        // it.
        QTest::newRow("about") << SettingsPane::about << is<AboutPane>() << false;
    }
    void buildsEachPaneInTheWindow() {
        QFETCH(SettingsPane, pane);
        QFETCH(IsPane, isPane);
        QFETCH(bool, scrolls);
        SettingsFixture f;
        SettingsNav nav;
        SettingsView view(nav, f.context());
        // Selected after the view was built, so the view has to react to the change. The window
        // tests below select first and cover the other order.
        nav.setSelection(pane);
        QVERIFY(isPane(view.paneWidget()));
        QCOMPARE(view.paneWidget()->objectName(), rawValue(pane));
        QCOMPARE(view.scrollArea() != nullptr, scrolls);
        QCOMPARE(view.headerText(), title(pane));
    }

    // A context without an object a pane acts on gives an empty view rather than a crash.
    void missingObjectsGiveAnEmptyView_data() {
        QTest::addColumn<SettingsPane>("pane");
        QTest::addColumn<std::function<void(PaneContext&)>>("drop");
        using Drop = std::function<void(PaneContext&)>;
        // Each row clears one pointer and leaves the rest of the context in place, so the empty
        // view can only come from that one.
        QTest::newRow("tray without store") << SettingsPane::menuBar << Drop([](PaneContext& c) { c.store = nullptr; });
        QTest::newRow("menu without settings")
            << SettingsPane::menu << Drop([](PaneContext& c) { c.settings = nullptr; });
        QTest::newRow("notifications without notifier")
            << SettingsPane::notifications << Drop([](PaneContext& c) { c.notifier = nullptr; });
        QTest::newRow("privacy without webhook")
            << SettingsPane::privacy << Drop([](PaneContext& c) { c.webhook = nullptr; });
        QTest::newRow("help without runner")
            << SettingsPane::help << Drop([](PaneContext& c) { c.refresher = nullptr; });
    }
    void missingObjectsGiveAnEmptyView() {
        QFETCH(SettingsPane, pane);
        QFETCH(std::function<void(PaneContext&)>, drop);
        SettingsFixture f;
        // A copy, so that dropping an object changes only what the factory sees and the fixture
        // keeps its own.
        PaneContext context = f.context();
        drop(context);
        std::unique_ptr<QWidget> view(makePane(pane, context));
        // Comparing meta-objects demands a plain QWidget; a cast would also accept a pane, since
        // panes are widgets too. The name is still set, so the empty view can be told by its pane.
        QCOMPARE(view->metaObject(), &QWidget::staticMetaObject);
        QCOMPARE(view->objectName(), rawValue(pane));
    }

    void everyTextShowsWhole_data() {
        QTest::addColumn<SettingsPane>("pane");
        // Runs over the application's own list of panes, so a pane added there is checked without
        // a change here.
        for (SettingsPane pane : allSettingsPanes)
            QTest::addRow("%s", qPrintable(rawValue(pane))) << pane;
    }
    void everyTextShowsWhole() {
        // With whatever font the run draws with (each view test runs with the common Linux UI fonts).
        QFETCH(SettingsPane, pane);
        SettingsFixture f;
        f.settings.setEnabledClaude(true);
        SettingsNav nav;
        nav.setSelection(pane);
        SettingsView view(nav, f.context());
        view.show();
        // Texts are measured only once the window is on screen, when its layout has given the
        // labels their final sizes.
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCOMPARE(viewsnapshot::cutTexts(&view), QStringList());
    }

    // Pictures of the window on each of these panes, named like those of the other panes.
    void snapshots_data() {
        QTest::addColumn<SettingsPane>("pane");
        QTest::addColumn<bool>("dark");
        for (SettingsPane pane : {SettingsPane::menuBar, SettingsPane::menu, SettingsPane::notifications,
                                  SettingsPane::privacy, SettingsPane::help, SettingsPane::about}) {
            // Six panes in two appearances give twelve rows, each named after the pane's raw value
            // and its appearance.
            for (bool dark : {false, true})
                QTest::addRow("%s-%s", qPrintable(rawValue(pane)), dark ? "dark" : "light") << pane << dark;
        }
    }
    void snapshots() {
        QFETCH(SettingsPane, pane);
        QFETCH(bool, dark);
        SettingsFixture f;
        f.settings.setEnabledClaude(true);
        SettingsNav nav;
        nav.setSelection(pane);
        SettingsView view(nav, f.context());
        // Set before the window is shown, so it does not first appear in the other appearance.
        viewsnapshot::setAppearance(&view, dark);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(viewsnapshot::save(&view, QStringLiteral("settings"), rawValue(pane), dark));
    }
};

QTEST_MAIN(TestPaneFactory)
#include "TestPaneFactory.moc"
