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

    // A click on another item than the one the panel opened from moves the panel there, whether it is
    // still open (the panel is a window that stays open on Wayland) or closed a moment ago by the same
    // click (a pop-up closes on the press outside it and hands the click on to the tray, which then
    // reports it; the end-to-end tests click a real tray).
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

        // Open: it moves, and stays open; moving is no new opening.
        m_model->clock.advance(0.1);
        m_controller->clicked(atSecond, &second);
        QVERIFY(m_controller->isOpen());
        QCOMPARE(m_controller->panel()->panelFrame().right() + 1, atSecond.x());
        QCOMPARE(m_ran, QStringList{"onOpen"});

        // Just closed by the click on the other item: it opens there at once, without the guard.
        m_controller->close();
        emit m_controller->panel()->clickHandedOn();
        QVERIFY(!m_controller->isOpen());
        m_model->clock.advance(0.05);
        m_controller->clicked(atFirst, &first);
        QVERIFY2(m_controller->isOpen(), "a click on another item waited for the guard");
        QCOMPARE(m_controller->panel()->panelFrame().right() + 1, atFirst.x());
        QCOMPARE(m_ran, (QStringList{"onOpen", "onOpen"}));

        // The item it opened from closes it, and within the guard does not open it again.
        m_model->clock.advance(0.1);
        m_controller->clicked(atFirst, &first);
        QVERIFY(!m_controller->isOpen());
        m_model->clock.advance(0.1);
        m_controller->clicked(atFirst, &first);
        QVERIFY2(!m_controller->isOpen(), "the same item reopened it within the guard");
        m_model->clock.advance(0.2);
        m_controller->clicked(atFirst, &first);
        QVERIFY(m_controller->isOpen());

        // Closed by a press handed on to the tray: the tray's report of it, however late within reason,
        // is that press, not a new click; the next click opens it again.
        m_controller->close();
        emit m_controller->panel()->clickHandedOn();
        m_model->clock.advance(0.5);
        m_controller->clicked(atFirst, &first);
        QVERIFY2(!m_controller->isOpen(), "the handed-on click reopened the panel");
        m_model->clock.advance(0.1);
        m_controller->clicked(atFirst, &first);
        QVERIFY(m_controller->isOpen());
        // Handed on to something else (the clock): a click on the item much later opens it.
        m_controller->close();
        emit m_controller->panel()->clickHandedOn();
        m_model->clock.advance(0.7);
        m_controller->clicked(atFirst, &first);
        QVERIFY(m_controller->isOpen());
    }

    // Escape (or a click elsewhere) closes the panel; a click on the item it opened from right after is
    // the click that closed it, and the guard holds.
    void sameItemRightAfterClosingKeepsTheGuard() {
        StatusItem item(QDBusConnection(QString()), 1);
        m_controller->clicked(click(), &item);
        QVERIFY(m_controller->isOpen());
        QTest::keyClick(m_content, Qt::Key_Escape);
        QVERIFY(!m_controller->isOpen());
        m_model->clock.advance(0.1);
        m_controller->clicked(click(), &item);
        QVERIFY(!m_controller->isOpen());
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
