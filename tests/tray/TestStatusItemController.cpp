#include "ui/tray/StatusItemController.h"

#include "tray/TrayModel.h"
#include "ui/menu/MenuPanel.h"
#include "platform/StatusNotifierItem.h"
#include "ui/tray/StatusItem.h"

#include <QCursor>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <memory>
#include <optional>
#include <utility>

using namespace lumenvane;
using traytest::Model;
using Command = StatusItemController::KeyCommand;
using Anchor = MenuPanel::Anchor;

Q_DECLARE_METATYPE(Command)
Q_DECLARE_METATYPE(Anchor)

namespace {

// Panel content that remembers the keys that reached it.
class KeyRecorder : public QWidget {
public:
    explicit KeyRecorder(QWidget* parent) : QWidget(parent) {
        setFixedSize(300, 200);
        setFocusPolicy(Qt::StrongFocus);
    }
    QList<QKeyCombination> keys;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        const int key = event->key();
        if (key != Qt::Key_Control && key != Qt::Key_Shift && key != Qt::Key_Alt && key != Qt::Key_Meta)
            keys.append(event->keyCombination());
    }
};

} // namespace

class TestStatusItemController : public QObject {
    Q_OBJECT

    std::unique_ptr<Model> m_model;
    std::unique_ptr<StatusItemController> m_controller;
    KeyRecorder* m_content = nullptr;
    QStringList m_ran;
    // Whether the panel was open when each action ran.
    QList<bool> m_openWhenRun;

    void record(const QString& name) {
        m_ran.append(name);
        m_openWhenRun.append(m_controller && m_controller->isOpen());
    }

    QPoint click() const {
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        return QPoint(available.right() - 40, available.top() + 10);
    }

private slots:
    // Plasma sorts its tray by the items' titles: there the title stays while the panel is open, or the
    // two items would swap places under the pointer; elsewhere it empties with the tooltip.
    void titleSortsItemsOnPlasmaOnly_data() {
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<bool>("sorts");
        QTest::newRow("Plasma") << "KDE" << true;
        QTest::newRow("Plasma, lower case") << "kde" << true;
        QTest::newRow("a list naming KDE") << "ubuntu:KDE" << true;
        QTest::newRow("Xfce") << "XFCE" << false;
        QTest::newRow("Cinnamon") << "X-Cinnamon" << false;
        QTest::newRow("GNOME") << "ubuntu:GNOME" << false;
        QTest::newRow("a name that only contains it") << "KDE-like" << false;
        QTest::newRow("none") << "" << false;
    }
    void titleSortsItemsOnPlasmaOnly() {
        QFETCH(QString, desktop);
        QFETCH(bool, sorts);
        QCOMPARE(StatusItem::titleSortsItems(desktop), sorts);
    }

    void init() {
        m_model = std::make_unique<Model>();
        m_ran.clear();
        m_openWhenRun.clear();
        MenuActions actions;
        actions.refresh = [this] { record("refresh"); };
        actions.openUsage = [this] { record("openUsage"); };
        actions.openSettings = [this] { record("openSettings"); };
        actions.connect = [this] { record("connect"); };
        actions.quit = [this] { record("quit"); };
        m_controller = std::make_unique<StatusItemController>(
            m_model->store, m_model->settings, actions,
            [this](const MenuActions&, QWidget* parent) { return m_content = new KeyRecorder(parent); },
            m_model->clock);
        m_controller->onOpen = [this] { record("onOpen"); };
    }
    void cleanup() {
        m_controller.reset();
        m_content = nullptr;
        m_model.reset();
    }

    void placement_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<Anchor>("anchor");

        const QRect screen(0, 0, 1920, 1080);
        const QRect underTopPanel(0, 28, 1920, 1052);
        const QRect overBottomPanel(0, 0, 1920, 1040);
        QTest::newRow("top panel: right-aligned, 1 px under it")
            << QSize(300, 200) << QPoint(1500, 14) << underTopPanel << screen << QRect(1200, 29, 300, 200)
            << Anchor::topRight;
        QTest::newRow("bottom panel: 1 px above it") << QSize(300, 200) << QPoint(1500, 1060) << overBottomPanel
                                                     << screen << QRect(1200, 839, 300, 200) << Anchor::bottomRight;
        QTest::newRow("item 2 px from the right edge: 4 px margin")
            << QSize(300, 200) << QPoint(1918, 14) << underTopPanel << screen << QRect(1616, 29, 300, 200)
            << Anchor::topRight;
        QTest::newRow("wider than the room left of the item") << QSize(300, 200) << QPoint(100, 14) << underTopPanel
                                                              << screen << QRect(4, 29, 300, 200) << Anchor::topRight;
        QTest::newRow("wider than the screen: the right margin wins")
            << QSize(2000, 200) << QPoint(1500, 14) << underTopPanel << screen << QRect(-84, 29, 2000, 200)
            << Anchor::topRight;
        QTest::newRow("second screen, bottom panel")
            << QSize(300, 200) << QPoint(3100, 1010) << QRect(1920, 0, 1280, 1000) << QRect(1920, 0, 1280, 1024)
            << QRect(2800, 799, 300, 200) << Anchor::bottomRight;
        QTest::newRow("side panel on the right: kept 4 px inside")
            << QSize(300, 200) << QPoint(1900, 300) << QRect(0, 0, 1872, 1080) << screen << QRect(1568, 1, 300, 200)
            << Anchor::topRight;
    }
    void placement() {
        QFETCH(QSize, size);
        QFETCH(QPoint, at);
        QFETCH(QRect, available);
        QFETCH(QRect, screen);
        QFETCH(QRect, frame);
        QFETCH(Anchor, anchor);
        const MenuPanel::Placement p = MenuPanel::place(size, at, available, screen);
        QCOMPARE(p.frame, frame);
        QCOMPARE(p.anchor, anchor);
    }

    // Before any click the panel opens at the right end of the side where the desktop's panel is, the
    // point the placement then puts it under or above.
    void trayCorner_data() {
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QPoint>("corner");
        QTest::addColumn<Anchor>("anchor");
        const QRect screen(0, 0, 1920, 1080);
        QTest::newRow("top panel (GNOME, Xfce)")
            << screen << QRect(0, 28, 1920, 1052) << QPoint(1920, 28) << Anchor::topRight;
        QTest::newRow("bottom panel (Plasma, Cinnamon, LXQt)")
            << screen << QRect(0, 0, 1920, 1036) << QPoint(1920, 1035) << Anchor::bottomRight;
        QTest::newRow("both, the bottom one larger (MATE)")
            << screen << QRect(0, 24, 1920, 1024) << QPoint(1920, 1047) << Anchor::bottomRight;
        QTest::newRow("no reservation: the top") << screen << screen << QPoint(1920, 0) << Anchor::topRight;
        QTest::newRow("side panel only: the top")
            << screen << QRect(48, 0, 1872, 1080) << QPoint(1920, 0) << Anchor::topRight;
        QTest::newRow("second screen, bottom panel")
            << QRect(1920, 0, 1280, 1024) << QRect(1920, 0, 1280, 984) << QPoint(3200, 983) << Anchor::bottomRight;
    }
    void trayCorner() {
        QFETCH(QRect, screen);
        QFETCH(QRect, available);
        QFETCH(QPoint, corner);
        QFETCH(Anchor, anchor);
        QCOMPARE(StatusItemController::trayCorner(screen, available), corner);
        const MenuPanel::Placement p = MenuPanel::place(QSize(300, 200), corner, available, screen);
        QCOMPARE(p.anchor, anchor);
        // Right-aligned, 4 px inside the work area, next to the reserved side.
        QCOMPARE(p.frame.right(), available.right() - MenuPanel::kScreenMargin);
        if (anchor == Anchor::topRight)
            QCOMPARE(p.frame.top(), available.top() + 1);
        else
            QCOMPARE(p.frame.bottom(), available.bottom() - 1);
    }

    // Growing content keeps the corner next to the tray where it is.
    void resizeKeepsTheAnchoredCorner_data() {
        QTest::addColumn<bool>("top");
        QTest::newRow("opened under a top panel") << true;
        QTest::newRow("opened above a bottom panel") << false;
    }
    void resizeKeepsTheAnchoredCorner() {
        QFETCH(bool, top);
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        const QPoint at(available.right() - 40, top ? available.top() + 10 : available.bottom() - 10);
        m_controller->clicked(at);
        QVERIFY(m_controller->isOpen());
        MenuPanel* panel = m_controller->panel();
        const QRect before = panel->geometry();
        QCOMPARE(before.right() + 1, at.x());

        m_content->setFixedSize(340, 260);
        QTRY_COMPARE(panel->size(), QSize(340, 260));
        const QRect after = panel->geometry();
        QCOMPARE(after.right(), before.right());
        if (top)
            QCOMPARE(after.top(), before.top());
        else
            QCOMPARE(after.bottom(), before.bottom());
    }

    void reopenGuard() {
        m_controller->clicked(click());
        QVERIFY(m_controller->isOpen());
        m_controller->clicked(click());
        QVERIFY(!m_controller->isOpen());

        m_model->clock.advance(0.2);
        m_controller->clicked(click());
        QVERIFY2(!m_controller->isOpen(), "reopened 0.2 s after closing");
        m_model->clock.advance(0.1);
        m_controller->clicked(click());
        QVERIFY2(m_controller->isOpen(), "not reopened 0.3 s after closing");
    }

    // A panel closed by other means (Escape here) counts for the guard too; the hot key ignores it.
    void hotKeyIgnoresTheGuard() {
        m_controller->toggle();
        QVERIFY(m_controller->isOpen());
        QTest::keyClick(m_content, Qt::Key_Escape);
        QVERIFY(!m_controller->isOpen());
        m_model->clock.advance(0.1);
        m_controller->clicked(click());
        QVERIFY(!m_controller->isOpen());
        m_controller->toggle();
        QVERIFY(m_controller->isOpen());
        m_controller->toggle();
        QVERIFY(!m_controller->isOpen());
        m_controller->toggle();
        QVERIFY(m_controller->isOpen());
        QCOMPARE(m_ran.count("onOpen"), 3);
    }

    void onOpenRunsBeforeTheFirstShow() {
        m_controller->clicked(click());
        QCOMPARE(m_ran, QStringList{"onOpen"});
        QCOMPARE(m_openWhenRun, QList<bool>{false});
    }

    void keyTable_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<Command>("command");
        QTest::newRow("Escape") << int(Qt::Key_Escape) << Qt::KeyboardModifiers() << Command::close;
        QTest::newRow("Shift+Escape") << int(Qt::Key_Escape) << Qt::KeyboardModifiers(Qt::ShiftModifier)
                                      << Command::close;
        QTest::newRow("Ctrl+R") << int(Qt::Key_R) << Qt::KeyboardModifiers(Qt::ControlModifier) << Command::refresh;
        QTest::newRow("Ctrl+R on the keypad")
            << int(Qt::Key_R) << (Qt::ControlModifier | Qt::KeypadModifier) << Command::refresh;
        QTest::newRow("Ctrl+comma") << int(Qt::Key_Comma) << Qt::KeyboardModifiers(Qt::ControlModifier)
                                    << Command::openSettings;
        QTest::newRow("Ctrl+Q") << int(Qt::Key_Q) << Qt::KeyboardModifiers(Qt::ControlModifier) << Command::quit;
        QTest::newRow("Ctrl+Shift+R") << int(Qt::Key_R) << (Qt::ControlModifier | Qt::ShiftModifier) << Command::none;
        QTest::newRow("Ctrl+Alt+Q") << int(Qt::Key_Q) << (Qt::ControlModifier | Qt::AltModifier) << Command::none;
        QTest::newRow("Meta+Q") << int(Qt::Key_Q) << Qt::KeyboardModifiers(Qt::MetaModifier) << Command::none;
        QTest::newRow("plain R") << int(Qt::Key_R) << Qt::KeyboardModifiers() << Command::none;
        QTest::newRow("Ctrl+W") << int(Qt::Key_W) << Qt::KeyboardModifiers(Qt::ControlModifier) << Command::none;
    }
    void keyTable() {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(Command, command);
        QCOMPARE(StatusItemController::keyCommand(key, modifiers), command);
    }

    // Keys typed into the open panel: the panel's own act on it, the rest reach the content unchanged.
    void keysWhileOpen() {
        m_controller->clicked(click());
        m_ran.clear();
        m_openWhenRun.clear();

        QTest::keyClick(m_content, Qt::Key_R, Qt::ControlModifier);
        QCOMPARE(m_ran, QStringList{"refresh"});
        QVERIFY(m_controller->isOpen());

        QTest::keyClick(m_content, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
        QTest::keyClick(m_content, Qt::Key_A);
        QCOMPARE(m_content->keys, (QList<QKeyCombination>{Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_R,
                                                          QKeyCombination(Qt::Key_A)}));
        QCOMPARE(m_ran, QStringList{"refresh"});

        QTest::keyClick(m_content, Qt::Key_Comma, Qt::ControlModifier);
        QCOMPARE(m_ran, (QStringList{"refresh", "openSettings"}));
        QCOMPARE(m_openWhenRun, (QList<bool>{true, false}));
        QVERIFY(!m_controller->isOpen());

        // Closed: the panel's keys do nothing any more.
        QTest::keyClick(m_content, Qt::Key_Q, Qt::ControlModifier);
        QCOMPARE(m_ran, (QStringList{"refresh", "openSettings"}));
    }

    // Three actions close the panel before they run; refresh and quit leave it as it is.
    void wrappedActions() {
        const MenuActions& actions = m_controller->actions();
        const QList<std::pair<QString, std::function<void()>>> all{{"refresh", actions.refresh},
                                                                   {"openUsage", actions.openUsage},
                                                                   {"openSettings", actions.openSettings},
                                                                   {"connect", actions.connect},
                                                                   {"quit", actions.quit}};
        for (const auto& [name, action] : all) {
            m_model->clock.advance(1);
            if (!m_controller->isOpen())
                m_controller->clicked(click());
            m_ran.clear();
            m_openWhenRun.clear();
            action();
            QCOMPARE(m_ran, QStringList{name});
            const bool closes = name == "openUsage" || name == "openSettings" || name == "connect";
            QCOMPARE(m_openWhenRun.constFirst(), !closes);
            QCOMPARE(m_controller->isOpen(), !closes);
        }
    }

    // A click on another item than the one the panel opened from moves the open panel there (the panel
    // is a window that stays open on Wayland; on X11 a tray that reports the click before the press is
    // seen finds it open too); moving is no new opening. The item it opened from closes it.
    void clickOnAnotherItem_data() {
        QTest::addColumn<bool>("wayland");
        QTest::newRow("X11: a pop-up") << false;
        QTest::newRow("Wayland: a window") << true;
    }
    void clickOnAnotherItem() {
        QFETCH(bool, wayland);
        m_controller->setWaylandSession(wayland);
        StatusItem first(QDBusConnection(QString()), 1);
        StatusItem second(QDBusConnection(QString()), 2);
        const QPoint atFirst = click();
        const QPoint atSecond = atFirst - QPoint(120, 0);

        m_controller->clicked(atFirst, &first);
        QVERIFY(m_controller->isOpen());
        QCOMPARE(m_controller->panel()->mode(), wayland ? MenuPanel::Mode::window : MenuPanel::Mode::popup);
        QCOMPARE(m_controller->panel()->panelFrame().right() + 1, atFirst.x());

        m_model->clock.advance(0.1);
        m_controller->clicked(atSecond, &second);
        QVERIFY(m_controller->isOpen());
        QCOMPARE(m_controller->panel()->panelFrame().right() + 1, atSecond.x());
        QCOMPARE(m_ran, QStringList{"onOpen"});

        m_model->clock.advance(0.1);
        m_controller->clicked(atSecond, &second);
        QVERIFY(!m_controller->isOpen());
        // Where presses are not seen, the same item within the guard does not open it again.
        m_model->clock.advance(0.1);
        m_controller->clicked(atSecond, &second);
        QVERIFY(!m_controller->isOpen());
        m_model->clock.advance(0.2);
        m_controller->clicked(atSecond, &second);
        QVERIFY(m_controller->isOpen());
    }

    // Where presses are seen (X11), the press outside the open panel closes it, and the tray's report
    // of a click is that click when no press of another click came since, however late it comes: on the
    // item the panel opened from it leaves the panel closed, on the other item it opens the panel there
    // at once. A double click is one click (GNOME's tray reports only those). A click after another
    // click is a click of its own, never taken for the one that closed the panel.
    void pressesDecideTheTraysClick_data() {
        QTest::addColumn<QString>("closedBy"); // where the press that closes the panel is
        QTest::addColumn<bool>("seenLate");    // that press comes in only when the click is decided
        QTest::addColumn<int>("pressesAfter"); // presses seen after it, before the tray's click
        QTest::addColumn<QString>("clickOn");  // the item the tray reports the click on
        QTest::addColumn<double>("after");     // seconds from the press to the next and the tray's report
        QTest::addColumn<bool>("open");
        QTest::newRow("its own item, reported at once") << "first" << false << 0 << "first" << 0.02 << false;
        QTest::newRow("its own item, reported 2 s late") << "first" << false << 0 << "first" << 2.0 << false;
        QTest::newRow("its own item, the press read after the tray's call")
            << "first" << true << 0 << "first" << 0.02 << false;
        QTest::newRow("the other item") << "second" << false << 0 << "second" << 0.02 << true;
        QTest::newRow("the other item, the press read after the tray's call")
            << "second" << true << 0 << "second" << 0.02 << true;
        QTest::newRow("the desktop's clock, then the item 0.35 s later")
            << "elsewhere" << false << 1 << "first" << 0.35 << true;
        QTest::newRow("the desktop's clock, then the item at once")
            << "elsewhere" << false << 1 << "first" << 0.01 << true;
        QTest::newRow("its own item dragged away, then clicked again")
            << "first" << false << 1 << "first" << 1.0 << true;
        QTest::newRow("a double click on its own item") << "first" << false << 1 << "first" << 0.2 << false;
        QTest::newRow("a double click on the other item") << "second" << false << 1 << "second" << 0.2 << true;
    }
    void pressesDecideTheTraysClick() {
        QFETCH(QString, closedBy);
        QFETCH(bool, seenLate);
        QFETCH(int, pressesAfter);
        QFETCH(QString, clickOn);
        QFETCH(double, after);
        QFETCH(bool, open);
        StatusItem first(QDBusConnection(QString()), 1);
        StatusItem second(QDBusConnection(QString()), 2);
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        const QPoint atFirst = click();
        const QPoint atSecond = atFirst - QPoint(120, 0);
        // The presses' clock, in milliseconds.
        quint32 now = 5000;
        std::optional<QPoint> pending;
        m_controller->watchPresses([&] {
            if (pending)
                m_controller->pressed(*std::exchange(pending, std::nullopt), now);
        });

        m_controller->clicked(atFirst, &first);
        QVERIFY(m_controller->isOpen());
        const QRect panel = m_controller->panel()->panelFrame();
        // A press inside it leaves it open.
        m_controller->pressed(panel.center(), now);
        QVERIFY(m_controller->isOpen());
        now += 1000;

        // The items sit in the tray above the panel.
        const QPoint press = closedBy == "first"    ? QPoint(atFirst.x(), available.top())
                             : closedBy == "second" ? QPoint(atSecond.x(), available.top())
                                                    : available.bottomLeft();
        QVERIFY(!panel.contains(press));
        if (seenLate) {
            pending = press;
        } else {
            m_controller->pressed(press, now);
            QVERIFY(!m_controller->isOpen());
        }
        now += quint32(after * 1000);
        m_model->clock.advance(after);
        const QPoint itemPress(closedBy == "second" ? atSecond.x() : atFirst.x(), available.top());
        for (int i = 0; i < pressesAfter; ++i)
            m_controller->pressed(itemPress, now);
        const bool onFirst = clickOn == "first";
        m_controller->clicked(onFirst ? atFirst : atSecond, onFirst ? &first : &second);
        QCOMPARE(m_controller->isOpen(), open);
        if (open)
            QCOMPARE(m_controller->panel()->panelFrame().right() + 1, (onFirst ? atFirst : atSecond).x());
        // A click of its own on the same item then toggles it as usual.
        const QPoint again = onFirst ? atFirst : atSecond;
        now += 2000;
        m_controller->pressed(QPoint(again.x(), available.top()), now);
        m_controller->clicked(again, onFirst ? &first : &second);
        QCOMPARE(m_controller->isOpen(), !open);
    }

    // A tray that reports each click of a double click (Xfce): the first closes the panel, the second
    // opens it again, as two clicks do.
    void doubleClickReportedTwice() {
        StatusItem item(QDBusConnection(QString()), 1);
        m_controller->watchPresses({});
        const QPoint at = click();
        const QPoint press(at.x(), QGuiApplication::primaryScreen()->availableGeometry().top());
        m_controller->clicked(at, &item);
        QVERIFY(m_controller->isOpen());
        m_controller->pressed(press, 1000);
        QVERIFY(!m_controller->isOpen());
        m_controller->clicked(at, &item);
        QVERIFY(!m_controller->isOpen());
        m_controller->pressed(press, 1150);
        m_controller->clicked(at, &item);
        QVERIFY(m_controller->isOpen());
    }

    // A tray that reports a double click on the other item on its first press (GNOME's, at times): the
    // panel moves there, and the double click's second press leaves it open.
    void doubleClickReportedOnItsFirstPress() {
        StatusItem first(QDBusConnection(QString()), 1);
        StatusItem second(QDBusConnection(QString()), 2);
        m_controller->watchPresses({});
        const QPoint atFirst = click();
        const QPoint atSecond = atFirst + QPoint(80, 0);
        const int top = QGuiApplication::primaryScreen()->availableGeometry().top();
        m_controller->clicked(atFirst, &first);
        QVERIFY(m_controller->isOpen());
        m_controller->pressed(QPoint(atSecond.x(), top), 1000);
        QVERIFY(!m_controller->isOpen());
        m_controller->clicked(atSecond, &second);
        QVERIFY(m_controller->isOpen());
        m_controller->pressed(QPoint(atSecond.x(), top), 1080);
        QVERIFY2(m_controller->isOpen(), "the double click's second press closed the panel it opened");
        // A press of a click of its own closes it.
        m_controller->pressed(QPoint(atSecond.x(), top), 1600);
        QVERIFY(!m_controller->isOpen());
    }

    // Escape closes the panel. Where presses are not seen, a click on the item it opened from right after
    // is taken for the click that closed it, and the guard holds; where they are seen, it is a click.
    void escapeThenTheItem_data() {
        QTest::addColumn<bool>("pressesSeen");
        QTest::newRow("presses not seen") << false;
        QTest::newRow("presses seen") << true;
    }
    void escapeThenTheItem() {
        QFETCH(bool, pressesSeen);
        if (pressesSeen)
            m_controller->watchPresses({});
        StatusItem item(QDBusConnection(QString()), 1);
        m_controller->clicked(click(), &item);
        QVERIFY(m_controller->isOpen());
        QTest::keyClick(m_content, Qt::Key_Escape);
        QVERIFY(!m_controller->isOpen());
        m_model->clock.advance(0.1);
        if (pressesSeen)
            m_controller->pressed(click(), 1000);
        m_controller->clicked(click(), &item);
        QCOMPARE(m_controller->isOpen(), pressesSeen);
    }

    void menuOnSingleClick_data() {
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<bool>("single");
        QTest::newRow("GNOME") << "GNOME" << true;
        QTest::newRow("Ubuntu's GNOME") << "ubuntu:GNOME" << true;
        QTest::newRow("Xfce") << "XFCE" << false;
        QTest::newRow("Plasma") << "KDE" << false;
        QTest::newRow("Cinnamon") << "X-Cinnamon" << false;
        QTest::newRow("a name that only contains it") << "GNOME-Flashback-like" << false;
        QTest::newRow("none") << "" << false;
    }
    void menuOnSingleClick() {
        QFETCH(QString, desktop);
        QFETCH(bool, single);
        QCOMPARE(StatusItemController::menuOnSingleClick(desktop), single);
    }

    // Where the tray shows the menu on a single click (GNOME) on X11, the items carry no rows while the
    // panel is open, and name another, empty menu (the extension reads new rows only while showing a menu):
    // the click on the item that closes the panel opens no menu. Everywhere else, and on a Wayland session
    // (where the shell's menu opening is what closes the panel), the rows and the menu stay.
    void noMenuUnderTheOpenPanel_data() {
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<bool>("wayland");
        QTest::addColumn<bool>("rowsWhileOpen");
        QTest::newRow("GNOME on X11") << "GNOME" << false << false;
        QTest::newRow("GNOME on Wayland") << "GNOME" << true << true;
        QTest::newRow("Xfce") << "XFCE" << false << true;
    }
    void noMenuUnderTheOpenPanel() {
        QFETCH(QString, desktop);
        QFETCH(bool, wayland);
        QFETCH(bool, rowsWhileOpen);
        const QByteArray before = qgetenv("XDG_CURRENT_DESKTOP");
        qputenv("XDG_CURRENT_DESKTOP", desktop.toUtf8());
        const auto content = [](const MenuActions&, QWidget* parent) { return new KeyRecorder(parent); };
        const auto items = [](int number) { return std::make_unique<StatusItem>(QDBusConnection(QString()), number); };
        StatusItemController controller(m_model->store, m_model->settings, {}, content, m_model->clock, items, wayland);
        qputenv("XDG_CURRENT_DESKTOP", before);
        QVERIFY(!controller.items().isEmpty());
        const StatusNotifierItem& item = controller.items().constFirst()->notifierItem();
        const DBusMenu& menu = controller.items().constFirst()->notifierItem().menu();
        QVERIFY(menu.hasItem(1));
        QVERIFY(!item.menuWithheld());
        controller.toggle();
        QVERIFY(controller.isOpen());
        QCOMPARE(menu.hasItem(1), rowsWhileOpen);
        QCOMPARE(item.menuWithheld(), !rowsWhileOpen);
        controller.close();
        QVERIFY(menu.hasItem(1));
        QVERIFY(!item.menuWithheld());

        // Closed by a press (on an item, perhaps): the shell may handle that press after the panel closed, so
        // the menu comes back only once the shell's double-click time is over.
        std::vector<std::function<void()>> due;
        controller.setScheduler([&due](int, std::function<void()> run) { due.push_back(std::move(run)); });
        controller.toggle();
        QVERIFY(controller.isOpen());
        const QRect frame = controller.panel()->panelFrame();
        controller.pressed(QPoint(frame.left() - 50, frame.center().y()), 5000);
        QVERIFY(!controller.isOpen());
        QCOMPARE(menu.hasItem(1), rowsWhileOpen);
        QCOMPARE(item.menuWithheld(), !rowsWhileOpen);
        for (const auto& run : std::exchange(due, {}))
            run();
        QVERIFY(menu.hasItem(1));
        QVERIFY(!item.menuWithheld());
    }

    // The session type, as the session's choice hands it on: on a Wayland session the items pass the
    // tray's point on as it comes and the panel opens there, wherever XWayland last saw the pointer; on
    // X11 a point far from the pointer is still taken for one relative to the tray.
    void sessionTypeDecidesThePoint_data() {
        QTest::addColumn<bool>("wayland");
        QTest::newRow("X11") << false;
        QTest::newRow("Wayland") << true;
    }
    void sessionTypeDecidesThePoint() {
        QFETCH(bool, wayland);
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        const QPoint tray(available.right() - 40, available.top() + 10);
        const QPoint stale = available.center();
        QCursor::setPos(stale);
        if (QCursor::pos() != stale)
            QSKIP("This platform does not move the pointer.");

        const auto content = [](const MenuActions&, QWidget* parent) { return new KeyRecorder(parent); };
        const auto items = [](int number) { return std::make_unique<StatusItem>(QDBusConnection(QString()), number); };
        StatusItemController controller(m_model->store, m_model->settings, {}, content, m_model->clock, items, wayland);
        QVERIFY(!controller.items().isEmpty());
        emit controller.items().constFirst()->notifierItem().activated(tray, StatusNotifierItem::Activation::primary);
        QVERIFY(controller.isOpen());
        QCOMPARE(controller.panel()->mode(), wayland ? MenuPanel::Mode::window : MenuPanel::Mode::popup);
        QCOMPARE(controller.panel()->panelFrame().right() + 1, wayland ? tray.x() : stale.x());
    }

    // A point the tray got wrong is replaced by the pointer's position; a point near it stands. Where
    // the pointer's position is not known (a Wayland session, through XWayland), the tray's point holds.
    void clickPoint_data() {
        QTest::addColumn<QPoint>("reported");
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<bool>("pointerKnown");
        QTest::addColumn<QPoint>("taken");
        QTest::newRow("at the pointer (Xfce, Plasma)")
            << QPoint(1500, 12) << QPoint(1500, 12) << true << QPoint(1500, 12);
        QTest::newRow("the item's corner (Cinnamon)") << QPoint(1488, 0) << QPoint(1500, 12) << true << QPoint(1488, 0);
        QTest::newRow("relative to the applet (MATE)") << QPoint(0, 25) << QPoint(1500, 12) << true << QPoint(1500, 12);
        QTest::newRow("(0, 0) far from the pointer") << QPoint(0, 0) << QPoint(900, 1070) << true << QPoint(900, 1070);
        QTest::newRow("(0, 0) with the pointer in the corner")
            << QPoint(0, 0) << QPoint(10, 12) << true << QPoint(0, 0);
        QTest::newRow("right at the limit") << QPoint(1452, 60) << QPoint(1500, 12) << true << QPoint(1452, 60);
        QTest::newRow("just past it across") << QPoint(1451, 12) << QPoint(1500, 12) << true << QPoint(1500, 12);
        QTest::newRow("just past it down") << QPoint(1500, 61) << QPoint(1500, 12) << true << QPoint(1500, 12);
        QTest::newRow("device pixels on a scaled screen")
            << QPoint(3000, 24) << QPoint(1500, 12) << true << QPoint(1500, 12);
        QTest::newRow("second screen on the left")
            << QPoint(-200, 1060) << QPoint(-190, 1050) << true << QPoint(-200, 1060);
        // XWayland's pointer stays where it last was over an X window.
        QTest::newRow("Wayland, Plasma's bottom panel: a stale pointer mid-screen")
            << QPoint(1072, 780) << QPoint(640, 400) << false << QPoint(1072, 780);
        QTest::newRow("Wayland, GNOME's top bar: a stale pointer below it")
            << QPoint(1160, 15) << QPoint(328, 394) << false << QPoint(1160, 15);
        QTest::newRow("Wayland: a stale pointer at the origin")
            << QPoint(1075, 15) << QPoint(0, 0) << false << QPoint(1075, 15);
        QTest::newRow("Wayland: near the pointer") << QPoint(1075, 15) << QPoint(1080, 20) << false << QPoint(1075, 15);
    }
    void clickPoint() {
        QFETCH(QPoint, reported);
        QFETCH(QPoint, pointer);
        QFETCH(bool, pointerKnown);
        QFETCH(QPoint, taken);
        QCOMPARE(StatusItem::clickPoint(reported, pointer, pointerKnown), taken);
    }

    // The item takes the tray's point as it comes on a Wayland session, wherever the pointer seems to be.
    void itemWithoutThePointerKeepsTheTraysPoint() {
        StatusItem item(QDBusConnection(QString()), 1);
        item.setPointerKnown(false);
        QCursor::setPos(QPoint(5, 5));
        QList<QPoint> clicks;
        connect(&item, &StatusItem::clicked, this, [&](QPoint at) { clicks.append(at); });
        emit item.notifierItem().activated(QPoint(1072, 780), StatusNotifierItem::Activation::primary);
        QCOMPARE(clicks, QList<QPoint>{QPoint(1072, 780)});
    }
};

QTEST_MAIN(TestStatusItemController)
#include "TestStatusItemController.moc"
