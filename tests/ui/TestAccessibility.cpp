// What a screen reader gets from the drop-down panel and the settings window, through Qt's
// accessibility interfaces (the same ones the AT-SPI bridge serves): every control a keyboard reaches
// has a name and a role that says what it is, rows are named by their titles, and values and sub
// texts come as descriptions.

#include "ui/menu/MenuContentView.h"
#include "ui/settings/SettingsView.h"

#include "common/UsageFixture.h"
#include "model/Links.h"
#include "settings/SettingsFixture.h"
#include "ui/menu/MenuRow.h"
#include "ui/settings/SettingsGroup.h"
#include "ui/settings/SettingsNav.h"
#include "ui/settings/SettingsRow.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QTest>

#include <map>

using namespace lumenvane;

Q_DECLARE_METATYPE(lumenvane::SettingsPane)
Q_DECLARE_METATYPE(QAccessible::Role)

namespace {

QAccessibleInterface* accessible(QWidget* widget) {
    return QAccessible::queryAccessibleInterface(widget);
}

QString nameOf(QWidget* widget) {
    QAccessibleInterface* i = accessible(widget);
    return i ? i->text(QAccessible::Name) : QString();
}

QString describe(QWidget* widget) {
    return QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(widget->metaObject()->className()), nameOf(widget));
}

// What a keyboard reaches: shown, enabled, taking focus by Tab.
bool reachable(const QWidget* widget) {
    return widget->isVisible() && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus);
}

SettingsRow* rowLabelled(QWidget* root, const QString& label) {
    for (SettingsRow* row : root->findChildren<SettingsRow*>()) {
        if (row->label() == label)
            return row;
    }
    return nullptr;
}

// The control of a row that the keyboard reaches; the first when there are several.
QWidget* controlOf(SettingsRow* row) {
    for (QWidget* w : row->findChildren<QWidget*>()) {
        if (reachable(w))
            return w;
    }
    return nullptr;
}

} // namespace

class TestAccessibility : public QObject {
    Q_OBJECT

private slots:
    // The panel's drawn content reads as text, line by line, and follows the data; each row is a
    // button named by its title, told its shortcut, and pressed through the interface as by a click.
    void panelReadsItsContentAndRows() {
        UsageFixture usage(QDateTime(QDate(2026, 5, 4), QTime(12, 0), QTimeZone::utc()));
        const auto post = [&usage](Provider p, qint64 fiveHour) {
            UsageUpdate u;
            u.provider = p;
            u.windows[LimitKind::fiveHour] = LimitWindow{fiveHour, std::nullopt, std::nullopt};
            u.windows[LimitKind::weekly] = LimitWindow{80, std::nullopt, std::nullopt};
            u.observedAt = usage.clock.now();
            usage.store.ingest({u});
        };
        post(Provider::claude, 42);
        post(Provider::chatgpt, 90);
        std::map<QString, int> calls;
        MenuActions actions;
        actions.refresh = [&calls] { ++calls["refresh"]; };
        actions.openUsage = [&calls] { ++calls["openUsage"]; };
        actions.openSettings = [&calls] { ++calls["openSettings"]; };
        actions.quit = [&calls] { ++calls["quit"]; };
        MenuContentView view(usage.store, usage.settings, actions);
        view.show();

        QAccessibleInterface* content = accessible(&view);
        QVERIFY(content);
        QCOMPARE(content->text(QAccessible::Name), QStringLiteral("Usage"));
        // Line by line as drawn, the texts of one line together.
        QCOMPARE(content->text(QAccessible::Description).split(u'\n'),
                 QStringList({"Remaining Updated just now", "Claude", "5-hour 42% left", "Weekly 80% left", "ChatGPT",
                              "5-hour 90% left", "Weekly 80% left"}));

        usage.clock.advance(60);
        post(Provider::claude, 17);
        const QString after = accessible(&view)->text(QAccessible::Description);
        QVERIFY2(after.contains(QStringLiteral("17%")) && !after.contains(QStringLiteral("42%")), qPrintable(after));

        const QStringList names{"Refresh now", "Open usage page", "Settings…", "Quit"};
        const QStringList shortcuts{"Ctrl+R", "", "Ctrl+,", "Ctrl+Q"};
        const QStringList called{"refresh", "openUsage", "openSettings", "quit"};
        for (int i = 0; i < 4; ++i) {
            QAccessibleInterface* row = accessible(view.footerRows()[size_t(i)]);
            QVERIFY(row);
            QCOMPARE(row->role(), QAccessible::Button);
            QCOMPARE(row->text(QAccessible::Name), names[i]);
            QCOMPARE(row->text(QAccessible::Description), shortcuts[i]);
            QVERIFY(row->state().focusable);
            QVERIFY(row->actionInterface());
            row->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            QTRY_COMPARE(calls[called[i]], 1); // Qt's buttons click a moment later
        }
        // The parent the reader walks down from lists the rows.
        QList<QString> children;
        for (int i = 0; i < content->childCount(); ++i)
            children.append(content->child(i)->text(QAccessible::Name));
        for (const QString& name : names)
            QVERIFY2(children.contains(name), qPrintable(children.join(u'|')));
    }

    // In every pane, everything the keyboard reaches has a name and a role that is not a bare
    // container; every group is named by its heading, every row by its label and described by its
    // sub text.
    void everyControlIsNamed_data() {
        QTest::addColumn<SettingsPane>("pane");
        for (SettingsPane pane : allSettingsPanes)
            QTest::newRow(qPrintable(rawValue(pane))) << pane;
    }
    void everyControlIsNamed() {
        QFETCH(SettingsPane, pane);
        SettingsFixture f;
        SettingsNav nav;
        SettingsView view(nav, f.context());
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        nav.setSelection(pane);
        QCOMPARE(view.paneWidget()->objectName(), rawValue(pane));

        int controls = 0;
        for (QWidget* w : view.findChildren<QWidget*>()) {
            if (!reachable(w))
                continue;
            ++controls;
            QAccessibleInterface* i = accessible(w);
            QVERIFY2(i, qPrintable(describe(w)));
            QVERIFY2(!i->text(QAccessible::Name).trimmed().isEmpty(), qPrintable(describe(w) + " has no name"));
            // The scroll area around the pane takes focus to scroll: a named container is right.
            if (qobject_cast<QAbstractScrollArea*>(w))
                continue;
            QVERIFY2(i->role() != QAccessible::Client && i->role() != QAccessible::NoRole,
                     qPrintable(describe(w) + " has no role"));
            QVERIFY2(i->state().focusable, qPrintable(describe(w)));
        }
        QVERIFY(controls >= 8); // the sidebar's rows at least

        for (SettingsGroup* group : view.paneWidget()->findChildren<SettingsGroup*>())
            QCOMPARE(nameOf(group), group->title());
        for (SettingsRow* row : view.paneWidget()->findChildren<SettingsRow*>()) {
            if (!row->isVisible() || row->label().isEmpty())
                continue;
            QAccessibleInterface* i = accessible(row);
            QCOMPARE(i->text(QAccessible::Name), row->label());
            if (!row->sub().isEmpty())
                QVERIFY2(i->text(QAccessible::Description).endsWith(row->sub()), qPrintable(row->label()));
        }
    }

    // What a reader says of one control: its name, its role, its description, and whether it is
    // checked; each kind of row once.
    void controlsSayWhatTheyAre_data() {
        QTest::addColumn<SettingsPane>("pane");
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QAccessible::Role>("role");
        QTest::addColumn<QString>("description");
        QTest::addColumn<int>("checked"); // -1: not checkable

        QTest::newRow("toggle with a sub text")
            << SettingsPane::general << "Show in taskbar"
            << "Show in taskbar" << QAccessible::CheckBox << "Off keeps it a tray app only." << 0;
        QTest::newRow("toggle that is on") << SettingsPane::menu << "Percent left"
                                           << "Percent left" << QAccessible::CheckBox << "72% left" << 1;
        QTest::newRow("link, described by its sub text")
            << SettingsPane::help << "Contact support"
            << "Contact support" << QAccessible::Link << Links::supportAddress() << -1;
        QTest::newRow("row button, told its row") << SettingsPane::help << "Send feedback"
                                                  << "Write…" << QAccessible::Button << "Send feedback" << -1;
        QTest::newRow("swatches, one choice of three") << SettingsPane::menu << "Low color"
                                                       << "Orange" << QAccessible::RadioButton << "" << 1;
    }
    void controlsSayWhatTheyAre() {
        QFETCH(SettingsPane, pane);
        QFETCH(QString, row);
        QFETCH(QString, name);
        QFETCH(QAccessible::Role, role);
        QFETCH(QString, description);
        QFETCH(int, checked);

        SettingsFixture f;
        SettingsNav nav;
        SettingsView view(nav, f.context());
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        nav.setSelection(pane);
        SettingsRow* r = rowLabelled(view.paneWidget(), row);
        QVERIFY2(r, qPrintable(row));
        QWidget* control = controlOf(r);
        QVERIFY(control);
        QAccessibleInterface* i = accessible(control);
        QCOMPARE(i->text(QAccessible::Name), name);
        QCOMPARE(i->role(), role);
        QCOMPARE(i->text(QAccessible::Description), description);
        QCOMPARE(i->state().checkable, checked >= 0);
        if (checked >= 0)
            QCOMPARE(bool(i->state().checked), checked == 1);
    }

    // A choice made through the interface is the same as a click, and the reader hears the new state;
    // the sidebar's rows are page tabs, the selected one checked.
    void choicesWorkThroughTheInterface() {
        SettingsFixture f;
        SettingsNav nav;
        SettingsView view(nav, f.context());
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        QAccessibleInterface* tab = accessible(view.sidebarButton(SettingsPane::menu));
        QCOMPARE(tab->role(), QAccessible::PageTab);
        QCOMPARE(tab->text(QAccessible::Name), QStringLiteral("Menu"));
        QVERIFY(!tab->state().checked);
        QVERIFY(accessible(view.sidebarButton(SettingsPane::general))->state().checked);
        tab->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(nav.selection(), SettingsPane::menu);
        QVERIFY(accessible(view.sidebarButton(SettingsPane::menu))->state().checked);

        SettingsRow* lowColor = rowLabelled(view.paneWidget(), QStringLiteral("Low color"));
        QVERIFY(lowColor);
        QCOMPARE(accessible(lowColor->trailing())->text(QAccessible::Name), QStringLiteral("Low color"));
        QAbstractButton* red = nullptr;
        for (auto* b : lowColor->findChildren<QAbstractButton*>())
            if (nameOf(b) == QStringLiteral("Red"))
                red = b;
        QVERIFY(red);
        QVERIFY(!accessible(red)->state().checked);
        accessible(red)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(f.settings.lowColor(), LowColor::red);
        QVERIFY(accessible(red)->state().checked);

        SettingsRow* percent = rowLabelled(view.paneWidget(), QStringLiteral("Percent left"));
        QAccessibleInterface* toggle = accessible(controlOf(percent));
        const bool before = f.settings.menuPercent();
        QVERIFY(toggle->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
        toggle->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        QCOMPARE(f.settings.menuPercent(), !before);
        QCOMPARE(bool(toggle->state().checked), !before);
    }
};

QTEST_MAIN(TestAccessibility)
#include "TestAccessibility.moc"
