/*
 * Connects the tray item with the drop-down panel and keeps the item in step with the application.
 * Redraw requests from m_label and a switch of the desktop's palette queue at most one pending
 * item update. Clicks, the hot key and the panel's shortcuts lead to open and close; open sets
 * m_monitoring, panelClosed clears it and records the time, and clicked uses that time to ignore a
 * click too soon after a close. The panel is built at the first open, reused later and deleted by
 * the destructor.
 */
#include "ui/menu/StatusItemController.h"

#include "model/AppSettings.h"
#include "model/UsageStore.h"
#include "platform/Clock.h"
#include "ui/components/Palette.h"
#include "ui/menu/MenuPanel.h"
#include "ui/menu/StatusItem.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QScreen>
#include <QTimer>
#include <QWidget>

namespace lumenvane {

StatusItemController::KeyCommand StatusItemController::keyCommand(int key, Qt::KeyboardModifiers modifiers) {
    if (key == Qt::Key_Escape)
        return KeyCommand::close;
    // The mask drops modifiers such as the keypad's, so Ctrl+R still matches with one of them set,
    // while Ctrl+Shift+R gives none.
    const Qt::KeyboardModifiers held =
        modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (held != Qt::ControlModifier)
        return KeyCommand::none;
    switch (key) {
    case Qt::Key_R:
        return KeyCommand::refresh;
    case Qt::Key_Comma:
        return KeyCommand::openSettings;
    case Qt::Key_Q:
        return KeyCommand::quit;
    default:
        return KeyCommand::none;
    }
}

StatusItemController::StatusItemController(UsageStore& store, AppSettings& settings, MenuActions actions,
                                           ContentFactory content, const Clock& clock, StatusItem* item,
                                           QObject* parent)
    : QObject(parent), m_store(store), m_settings(settings), m_clock(clock), m_contentFactory(std::move(content)),
      m_item(item), m_label(store, settings) {
    // The panel closes before these run, so a window they open is not hidden behind it.
    const auto closingFirst = [this](std::function<void()> action) {
        // The guarded pointer lets a copy of the action outlive the controller: then the closing
        // is skipped and the action still runs.
        return [self = QPointer<StatusItemController>(this), action = std::move(action)] {
            if (self)
                self->close();
            MenuActions::run(action);
        };
    };
    m_actions.refresh = actions.refresh;
    m_actions.openUsage = closingFirst(actions.openUsage);
    m_actions.openSettings = closingFirst(actions.openSettings);
    m_actions.connect = closingFirst(actions.connect);
    m_actions.quit = actions.quit;

    // The label follows every store and setting change that alters what is drawn.
    connect(&m_label, &MenuBarLabel::redrawNeeded, this, &StatusItemController::scheduleItemUpdate);
    // A filter on the application sees events of its other objects too, so eventFilter has to
    // check the target itself.
    qApp->installEventFilter(this);
    if (m_item) {
        // Trays that do not know the pointer report (0, 0): the panel then goes where it went last.
        connect(m_item, &StatusItem::clicked, this,
                [this](QPoint at) { clicked(at.isNull() ? std::nullopt : std::optional(at)); });
        updateItem();
    }
}

StatusItemController::~StatusItemController() {
    delete m_panel;
}

// Passes no cache, so each call draws all the icons anew; updateItem is the path that reuses them.
StatusItemContent StatusItemController::content() const {
    return StatusItemContent::build(m_store, m_settings, Palette::current().dark);
}

void StatusItemController::scheduleItemUpdate() {
    if (m_updatePending || !m_item)
        return;
    m_updatePending = true;
    // Several changes in one turn (a webhook post changes usage and then the clock) go out once.
    QTimer::singleShot(0, this, [this] {
        // Cleared before the update, so that a change reported while it runs queues another one.
        m_updatePending = false;
        updateItem();
    });
}

void StatusItemController::updateItem() {
    if (m_item)
        m_item->setContent(StatusItemContent::build(m_store, m_settings, Palette::current().dark, &m_iconCache));
}

bool StatusItemController::isOpen() const {
    return m_panel && m_panel->isVisible();
}

void StatusItemController::clicked(std::optional<QPoint> at) {
    if (isOpen()) {
        close();
        return;
    }
    // A click up to and including 250 ms after the close is dropped; one at 251 ms opens the
    // panel.
    if (m_lastClosed && m_clock.now() <= m_lastClosed->addMSecs(kReopenGuardMs))
        return;
    open(at);
}

void StatusItemController::toggle() {
    if (isOpen())
        close();
    else
        open(std::nullopt);
}

void StatusItemController::close() {
    if (isOpen())
        m_panel->hide(); // panelClosed follows
}

void StatusItemController::open(std::optional<QPoint> at) {
    if (onOpen)
        onOpen();
    if (!m_panel)
        m_panel = makePanel();
    // Only a given point is remembered. The hot key passes none and reuses the last click's point,
    // or defaultPoint when there was no such click yet.
    if (at)
        m_lastClick = at;
    m_monitoring = true;
    m_panel->openAt(m_lastClick.value_or(defaultPoint()));
}

QPoint StatusItemController::defaultPoint() const {
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    // The top-right corner of the area that docks and bars leave free. x + width lies one past the
    // last pixel: an area from 0 with width 1920 gives 1920.
    const QRect available = screen->availableGeometry();
    return QPoint(available.x() + available.width(), available.y());
}

MenuPanel* StatusItemController::makePanel() {
    QWidget* content = m_contentFactory ? m_contentFactory(m_actions, nullptr) : nullptr;
    if (!content)
        content = new QWidget;
    auto* panel = new MenuPanel(content);
    connect(panel, &MenuPanel::closed, this, &StatusItemController::panelClosed);
    return panel;
}

void StatusItemController::panelClosed() {
    // Only the first close after an open sets the time, so a repeated signal cannot prolong the
    // guard.
    if (!m_monitoring)
        return;
    m_monitoring = false;
    m_lastClosed = m_clock.now();
}

bool StatusItemController::handleKey(const QKeyEvent& event) {
    switch (keyCommand(event.key(), event.modifiers())) {
    case KeyCommand::none:
        return false;
    case KeyCommand::close:
        close();
        break;
    case KeyCommand::refresh:
        MenuActions::run(m_actions.refresh);
        break;
    case KeyCommand::openSettings:
        MenuActions::run(m_actions.openSettings);
        break;
    case KeyCommand::quit:
        MenuActions::run(m_actions.quit);
        break;
    }
    // eventFilter returns this value, so a handled key does not travel on to the focused widget.
    return true;
}

bool StatusItemController::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::ApplicationPaletteChange:
        // The desktop switched appearance: the icon is drawn for the new one.
        if (watched == qApp) {
            // If setDark reports a redraw as well, the pending flag merges both requests into one
            // update.
            m_label.setDark(Palette::current().dark);
            scheduleItemUpdate();
        }
        break;
    case QEvent::KeyPress:
        // Keys typed in the application's other windows pass through here too; the window test
        // leaves them alone.
        if (m_monitoring && isOpen() && watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == m_panel)
            return handleKey(*static_cast<QKeyEvent*>(event));
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace lumenvane
