#pragma once

#include "ui/menu/MenuActions.h"
#include "platform/DBusMenu.h"
#include "ui/tray/StatusItem.h"
#include "ui/tray/StatusItemContent.h"

#include <QDateTime>
#include <QKeyCombination>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QKeyEvent;
class QWidget;

namespace lumenvane {

class AppSettings;
class Clock;
class DesktopAppearance;
class MenuPanel;
class UsageStore;

// The application's presence in the tray: one status item per entry of the label, in the label's
// order, kept in step with the store and the settings, and the drop-down panel they open. A click on
// any item opens or closes the panel under that item; the hot key toggles it; while it is open
// Ctrl+R, Ctrl+comma, Ctrl+Q and Escape work on it, and the items show no tooltip.
class StatusItemController : public QObject {
    Q_OBJECT
public:
    // Builds the panel content with the actions it should call (three of them already close the
    // panel first) as a child of the panel.
    using ContentFactory = std::function<QWidget*(const MenuActions& wrapped, QWidget* parent)>;
    // Makes the unpublished item for the `number`th entry (from 1); none means no tray.
    using ItemFactory = std::function<std::unique_ptr<StatusItem>(int number)>;
    // Runs fn once, msec from now; QTimer unless a test drives it.
    using Scheduler = std::function<void(int msec, std::function<void()> fn)>;

    // Store changes reach the items at most once per this interval (a burst of webhook posts would
    // otherwise make every tray redraw and re-read the items hundreds of times a second); the last
    // state always goes out within it.
    static constexpr int kItemUpdateIntervalMs = 250;

    // Where presses are not seen (a Wayland session): a click closes the panel and the click on the
    // item that caused it would reopen it at once without this pause.
    static constexpr int kReopenGuardMs = 250;

    enum class KeyCommand { none, close, refresh, openSettings, quit };
    // Escape with any modifiers; R, comma and Q with exactly Control.
    static KeyCommand keyCommand(int key, Qt::KeyboardModifiers modifiers);

    // `waylandSession`: the desktop runs a Wayland session (the session's choice, made once at start), so
    // the panel is a window placed at the tray's point as it comes.
    StatusItemController(UsageStore& store, AppSettings& settings, MenuActions actions, ContentFactory content,
                         const Clock& clock, ItemFactory items = {}, bool waylandSession = false,
                         QObject* parent = nullptr);
    ~StatusItemController() override;

    // Runs each time the panel opens, before it is shown.
    std::function<void()> onOpen;

    // A click on an item, as the tray reports it: closes an open panel; opens a closed one unless the
    // press that closed it was this click (or, where presses are not seen, it closed within the
    // guard). A click on another item than the one the panel opened from moves the panel there
    // instead, open or just closed by this click. `at` is the click's screen point; without one the
    // panel goes where it went last. `item` tells the items apart.
    void clicked(std::optional<QPoint> at, const StatusItem* item = nullptr);

    // The click hand-off. On X11 the panel holds no pointer: every click goes where the user made it,
    // and the controller sees each press on the screen as it happens (X11Presses). A press outside
    // the open panel closes it; the first click the tray then reports on an item is the click that
    // closed the panel if no press came since but the rest of that click (a double click's second
    // press, as GNOME's tray wants before it reports one), however late the tray tells. `catchUp`
    // reports the presses the server saw so far, and runs before each item's click is decided. Set up
    // at the first opening where the session is X11; a test sets it up itself and hands the presses
    // to pressed().
    void watchPresses(std::function<void()> catchUp);
    // A press of a mouse button at the screen point `at`, wherever it went, at `time` (milliseconds of
    // the clock the presses share).
    void pressed(QPoint at, quint32 time);
    // The hot key: open or close, without the guard.
    void toggle();
    // Where the panel opens before any item was clicked: the right end of the side of the screen where
    // the desktop's panel reserves its room (the work area `available` leaves it out of `screen`).
    static QPoint trayCorner(const QRect& screen, const QRect& available);
    void close();
    bool isOpen() const;

    // Handles a key pressed while the panel is open; false when it is not one of the panel's keys.
    bool handleKey(const QKeyEvent& event);
    // The hot key's keys, which close the panel as its own keys do, for a shortcut service that sees no
    // key while the panel holds the keyboard (KDE's on X11); none where the service sees them itself.
    void setHotKeyWhileOpen(std::optional<QKeyCombination> keys) { m_hotKeyWhileOpen = keys; }

    // The actions as the panel content gets them.
    const MenuActions& actions() const { return m_actions; }
    MenuPanel* panel() const { return m_panel; }
    // What the first item shows for the current store, settings and panel.
    StatusItemContent content() const;
    // The items, in the label's order.
    QList<StatusItem*> items() const;
    // Until set, updates are timed with QTimer.
    void setScheduler(Scheduler scheduler) { m_scheduler = std::move(scheduler); }
    // The menu rows an item carries: a row that opens the panel at that item (GNOME's extension shows
    // the menu on a single click and opens nothing else), then the panel's footer rows. None while the
    // panel is open on a desktop whose tray shows an item's menu on a single click (see below).
    QList<DBusMenu::Row> menuRows(const StatusItem* item);
    // Whether the items offer no menu at all for now: on such a desktop, while the panel is open.
    bool menuWithheld() const;
    // Whether the desktop (`XDG_CURRENT_DESKTOP`) shows an item's menu on a single left click, as GNOME's
    // extension does once it has waited in vain for a second click. On X11 such a click on the item
    // while the panel is open closes the panel (its press does) and is no request for the menu: the
    // items carry no rows then, and the shell has nothing to show.
    static bool menuOnSingleClick(const QString& desktop);
    static constexpr char kShowRowTitle[] = "Show usage";

    // On a Wayland session the panel is a window the window manager gives the focus, and the tray's
    // click points are taken as they come. Read from the environment until set.
    void setWaylandSession(bool wayland) { m_waylandSession = wayland; }

    // The icon sits on the desktop's panel, not on a window: it is drawn for the panel's appearance,
    // which follows `appearance` from now on. Until then (and without a portal) the panel counts
    // as dark, as the panels desktops ship by default are.
    void followPanel(const DesktopAppearance& appearance);
    bool iconDark() const { return m_iconDark; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void shellPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);

private:
    void open(std::optional<QPoint> at, const StatusItem* item = nullptr);
    void showFrom(const StatusItem& item);
    MenuPanel* makePanel();
    void panelClosed();
    void scheduleItemUpdate();
    void updateItems();
    void syncItems(const QList<StatusItemContent>& contents);
    void announceItems(std::size_t from);
    void announceFrom(quint64 round, std::size_t index);
    void setToolTipsHidden(bool hidden);
    void setPanelShown(bool shown);
    void setIconDark(bool dark);
    QPoint defaultPoint() const;

    UsageStore& m_store;
    AppSettings& m_settings;
    const Clock& m_clock;
    MenuActions m_actions;
    ContentFactory m_contentFactory;
    ItemFactory m_itemFactory;
    // Runs `run` in `msec` through the scheduler, or a QTimer until one is set.
    void later(int msec, std::function<void()> run);
    Scheduler m_scheduler;
    // While not 0, the menu stays withheld after the panel closed by a press (see panelClosed).
    quint64 m_menuHold = 0;
    static constexpr int kMenuHoldMarginMs = 600;
    struct Item {
        QString key;
        std::unique_ptr<StatusItem> item;
    };
    std::vector<Item> m_items;
    // Each pass of registering the items in order has a number; a newer pass ends an older one.
    quint64 m_announceRound = 0;
    bool m_announcePending = false;
    std::size_t m_announceStart = 0;
    // The item the running pass waits for; SIZE_MAX when none runs.
    std::size_t m_announcing = SIZE_MAX;
    std::optional<QDateTime> m_lastItemUpdate;
    MenuPanel* m_panel = nullptr;
    std::optional<QDateTime> m_lastClosed;
    std::optional<QPoint> m_lastClick;
    // The item the panel last opened from; compared only, never dereferenced.
    const StatusItem* m_openedBy = nullptr;
    QByteArray m_activationToken;
    bool m_waylandSession = false;
    bool m_menuOnSingleClick = false;
    bool m_watchingPresses = false;
    bool m_soughtPresses = false;
    std::function<void()> m_catchUpPresses;
    struct Press {
        QPoint at;
        quint32 time = 0;
    };
    std::optional<Press> m_lastPress;
    // The time of the last press before the panel last opened or moved.
    std::optional<quint32> m_openedAfterPress;
    // The panel closed on a press outside it, no press of another click came since, and the tray has
    // not yet reported that click.
    bool m_closedByPress = false;
    bool m_monitoring = false;
    bool m_updatePending = false;
    bool m_iconDark = true;
    StatusItemContent::IconCaches m_iconCaches;
    std::optional<QKeyCombination> m_hotKeyWhileOpen;
};

} // namespace lumenvane
