#pragma once

#include "ui/menu/MenuActions.h"
#include "ui/menu/MenuBarLabel.h"
#include "ui/menu/StatusItemContent.h"

#include <QDateTime>
#include <QObject>
#include <QPoint>
#include <QPointer>

#include <functional>
#include <optional>

class QKeyEvent;
class QWidget;

namespace lumenvane {

class AppSettings;
class Clock;
class MenuPanel;
class StatusItem;
class UsageStore;

// The application's presence in the tray: the status item, kept in step with the store and the
// settings, and the drop-down panel it opens. A click opens or closes the panel; the hot key toggles
// it; while it is open Ctrl+R, Ctrl+comma, Ctrl+Q and Escape work on it.
class StatusItemController : public QObject {
    Q_OBJECT
public:
    // Builds the panel content with the actions it should call (three of them already close the
    // panel first) as a child of the panel.
    using ContentFactory = std::function<QWidget*(const MenuActions& wrapped, QWidget* parent)>;

    // A click closes the panel and the click on the item that caused it would reopen it at once
    // without this pause.
    static constexpr int kReopenGuardMs = 250;

    enum class KeyCommand { none, close, refresh, openSettings, quit };
    // Escape with any modifiers; R, comma and Q with exactly Control.
    static KeyCommand keyCommand(int key, Qt::KeyboardModifiers modifiers);

    // `item` may be null (no tray); it is not owned.
    StatusItemController(UsageStore& store, AppSettings& settings, MenuActions actions, ContentFactory content,
                         const Clock& clock, StatusItem* item = nullptr, QObject* parent = nullptr);
    ~StatusItemController() override;

    // Runs each time the panel opens, before it is shown.
    std::function<void()> onOpen;

    // A click on the item: closes an open panel; opens a closed one unless it closed within the
    // guard. `at` is the click's screen point; without one the panel goes where it went last.
    void clicked(std::optional<QPoint> at);
    // The hot key: open or close, without the guard.
    void toggle();
    void close();
    bool isOpen() const;

    // Handles a key pressed while the panel is open; false when it is not one of the panel's keys.
    bool handleKey(const QKeyEvent& event);

    // The actions as the panel content gets them.
    const MenuActions& actions() const { return m_actions; }
    MenuPanel* panel() const { return m_panel; }
    const MenuBarLabel& label() const { return m_label; }
    // What the item shows for the current store, settings and appearance.
    StatusItemContent content() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void open(std::optional<QPoint> at);
    MenuPanel* makePanel();
    void panelClosed();
    void scheduleItemUpdate();
    void updateItem();
    QPoint defaultPoint() const;

    UsageStore& m_store;
    AppSettings& m_settings;
    const Clock& m_clock;
    MenuActions m_actions;
    ContentFactory m_contentFactory;
    QPointer<StatusItem> m_item;
    MenuBarLabel m_label;
    MenuPanel* m_panel = nullptr;
    std::optional<QDateTime> m_lastClosed;
    std::optional<QPoint> m_lastClick;
    bool m_monitoring = false;
    bool m_updatePending = false;
    StatusItemContent::IconCache m_iconCache;
};

} // namespace lumenvane
