#include "ui/tray/StatusItemController.h"

#include "model/AppSettings.h"
#include "model/UsageStore.h"
#include "platform/Clock.h"
#include "platform/DesktopAppearance.h"
#include "ui/menu/MenuPanel.h"
#include "ui/menu/MenuText.h"
#include "ui/platform/WorkArea.h"
#include "ui/platform/X11Presses.h"
#include "ui/tray/StatusItem.h"
#include "ui/components/Palette.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QKeyEvent>
#include <QScreen>
#include <QStyleHints>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <memory>
#include <utility>

namespace lumenvane {

StatusItemController::KeyCommand StatusItemController::keyCommand(int key, Qt::KeyboardModifiers modifiers) {
    if (key == Qt::Key_Escape)
        return KeyCommand::close;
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
                                           ContentFactory content, const Clock& clock, ItemFactory items,
                                           bool waylandSession, QObject* parent)
    : QObject(parent), m_store(store), m_settings(settings), m_clock(clock), m_contentFactory(std::move(content)),
      m_itemFactory(std::move(items)), m_waylandSession(waylandSession),
      m_menuOnSingleClick(menuOnSingleClick(qEnvironmentVariable("XDG_CURRENT_DESKTOP"))) {
    // The panel closes before these run, so a window they open is not hidden behind it.
    const auto closingFirst = [this](std::function<void()> action) {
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

    // Every store and setting change that alters what the items draw. The change signals come after
    // the value is stored, so the update reads the settings object directly.
    connect(&store, &UsageStore::usageChanged, this, &StatusItemController::scheduleItemUpdate);
    connect(&store, &UsageStore::nowChanged, this, &StatusItemController::scheduleItemUpdate);
    connect(&settings, &AppSettings::enabledClaudeChanged, this, &StatusItemController::scheduleItemUpdate);
    connect(&settings, &AppSettings::enabledChatGPTChanged, this, &StatusItemController::scheduleItemUpdate);
    connect(&settings, &AppSettings::showClaudeChanged, this, &StatusItemController::scheduleItemUpdate);
    connect(&settings, &AppSettings::showChatGPTChanged, this, &StatusItemController::scheduleItemUpdate);
    connect(&settings, &AppSettings::barStyleChanged, this, &StatusItemController::scheduleItemUpdate);
    connect(&settings, &AppSettings::barNumberChanged, this, &StatusItemController::scheduleItemUpdate);
    connect(&settings, &AppSettings::barShowIconChanged, this, &StatusItemController::scheduleItemUpdate);
    connect(&settings, &AppSettings::barShowUntilChanged, this, &StatusItemController::scheduleItemUpdate);
    connect(&settings, &AppSettings::lowColorOnChanged, this, &StatusItemController::scheduleItemUpdate);
    connect(&settings, &AppSettings::lowThresholdChanged, this, &StatusItemController::scheduleItemUpdate);
    connect(&settings, &AppSettings::lowColorChanged, this, &StatusItemController::scheduleItemUpdate);
    // The items are drawn for the panel's appearance; when the application palette differs, the
    // first state goes out once more through the usual update.
    if (Palette::current().dark != m_iconDark)
        scheduleItemUpdate();
    qApp->installEventFilter(this);
    if (m_itemFactory) {
        // GNOME's overview covers the screen and takes the keyboard without the panel losing its focus
        // (on Wayland the shell's own surfaces are no X windows): the panel closes when it opens. From
        // any sender: at worst a stranger closes the panel.
        QDBusConnection::sessionBus().connect(
            QString(), QStringLiteral("/org/gnome/Shell"), QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("PropertiesChanged"), this, SLOT(shellPropertiesChanged(QString, QVariantMap, QStringList)));
        updateItems();
    }
}

void StatusItemController::shellPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                                  const QStringList&) {
    if (interface == QLatin1String("org.gnome.Shell") && changed.value(QStringLiteral("OverviewActive")).toBool())
        close();
}

StatusItemController::~StatusItemController() {
    delete m_panel;
}

StatusItemContent StatusItemController::content() const {
    return StatusItemContent::build(m_store, m_settings, m_iconDark);
}

QList<StatusItem*> StatusItemController::items() const {
    QList<StatusItem*> result;
    for (const Item& item : m_items)
        result.append(item.item.get());
    return result;
}

bool StatusItemController::menuOnSingleClick(const QString& desktop) {
    return desktop.split(u':').contains(QLatin1String("GNOME"), Qt::CaseInsensitive);
}

bool StatusItemController::menuWithheld() const {
    // GNOME's shell shows an item's menu on a single click once its double-click time has passed, when the
    // menu it holds has rows: the click that closes the panel would open the menu as well. Its newer
    // extension reads new rows only while showing the menu, so the item offers another, empty one.
    return m_menuOnSingleClick && !m_waylandSession && (isOpen() || m_menuHold != 0);
}

QList<DBusMenu::Row> StatusItemController::menuRows(const StatusItem* item) {
    if (menuWithheld())
        return {};
    // The item owns the menu, so the row never outlives it.
    return {{QString::fromLatin1(kShowRowTitle), [this, item] { showFrom(*item); }},
            {MenuText::refreshTitle(false), m_actions.refresh},
            {QStringLiteral("Open usage page"), m_actions.openUsage},
            {QStringLiteral("Settings…"), m_actions.openSettings},
            {QStringLiteral("Quit"), m_actions.quit}};
}

void StatusItemController::followPanel(const DesktopAppearance& appearance) {
    connect(&appearance, &DesktopAppearance::panelSchemeChanged, this, &StatusItemController::setIconDark);
    setIconDark(appearance.panelDark());
}

void StatusItemController::setIconDark(bool dark) {
    if (dark == m_iconDark)
        return;
    m_iconDark = dark;
    scheduleItemUpdate();
}

void StatusItemController::scheduleItemUpdate() {
    if (m_updatePending || !m_itemFactory)
        return;
    m_updatePending = true;
    // Several changes in one turn (a webhook post changes usage and then the clock) go out once; a
    // change soon after the last update waits for the rest of the interval, taking every change
    // that follows in it along.
    qint64 wait = 0;
    if (m_lastItemUpdate) {
        const qint64 since = m_lastItemUpdate->msecsTo(m_clock.now());
        if (since >= 0 && since < kItemUpdateIntervalMs)
            wait = kItemUpdateIntervalMs - since;
    }
    const auto run = [self = QPointer<StatusItemController>(this)] {
        if (!self)
            return;
        self->m_updatePending = false;
        self->updateItems();
    };
    later(int(wait), run);
}

void StatusItemController::later(int msec, std::function<void()> run) {
    if (m_scheduler)
        m_scheduler(msec, std::move(run));
    else
        QTimer::singleShot(msec, this, std::move(run));
}

void StatusItemController::updateItems() {
    if (!m_itemFactory)
        return;
    m_lastItemUpdate = m_clock.now();
    const QList<StatusItemContent> contents =
        StatusItemContent::buildAll(m_store, m_settings, m_iconDark, &m_iconCaches);
    syncItems(contents);
    // The items are a prefix of the entries: fewer when one could not be made.
    for (std::size_t i = 0; i < m_items.size(); ++i)
        m_items[i].item->setContent(contents[qsizetype(i)]);
}

void StatusItemController::syncItems(const QList<StatusItemContent>& contents) {
    // Trays that keep the order of registration show the items as the label does only if they
    // registered in its order: the items up to the first difference stay, the rest are made anew.
    std::size_t same = 0;
    while (same < m_items.size() && qsizetype(same) < contents.size() &&
           m_items[same].key == contents[qsizetype(same)].key)
        ++same;
    if (same == m_items.size() && qsizetype(same) == contents.size())
        return;
    // Last first, so that a bus name is free before an item of the same number takes it.
    while (m_items.size() > same)
        m_items.pop_back();
    for (qsizetype i = qsizetype(same); i < contents.size(); ++i) {
        std::unique_ptr<StatusItem> item = m_itemFactory(int(i) + 1);
        if (!item)
            break; // the items stay in the entries' order, without a gap
        StatusItem* raw = item.get();
        raw->setPointerKnown(!m_waylandSession);
        connect(raw, &StatusItem::clicked, this, [this, raw](QPoint at) {
            m_activationToken = raw->takeActivationToken();
            clicked(at, raw);
        });
        raw->notifierItem().setFollowsWatcher(false);
        // Every item hears of a new watcher, each on its own connection and not always in the same turn;
        // a pass started by one that heard late may register an item again, which watchers take once.
        connect(&raw->notifierItem(), &StatusNotifierItem::watcherAppeared, this, [this] { announceItems(0); });
        raw->setMenu(menuRows(raw));
        raw->notifierItem().setMenuWithheld(menuWithheld());
        // The tray's own menu for an item opens over the panel: the panel gives way (GNOME's shell shows
        // it on a single click, which on Wayland never reaches the panel).
        connect(&raw->notifierItem().menu(), &DBusMenu::opened, this, &StatusItemController::close);
        raw->setToolTipHidden(isOpen());
        m_items.push_back(Item{contents[i].key, std::move(item)});
        raw->publish(false);
    }
    // The items before stay registered; registering one again would make some trays reload it.
    announceItems(same);
}

void StatusItemController::announceItems(std::size_t from) {
    m_announceStart = m_announcePending ? std::min(m_announceStart, from) : from;
    if (m_announcePending)
        return;
    m_announcePending = true;
    // Items appear in one turn (and hear of a new watcher together): one pass covers them all.
    QTimer::singleShot(0, this, [self = QPointer<StatusItemController>(this)] {
        if (!self)
            return;
        self->m_announcePending = false;
        // A pass still under way is taken over from where it stands; an item of it that still waits to
        // announce itself (its connection or the watcher's owner not yet known) waits for this pass.
        const std::size_t start = std::min(self->m_announceStart, self->m_announcing);
        for (std::size_t i = start; i < self->m_items.size(); ++i)
            self->m_items[i].item->notifierItem().withdrawAnnouncement();
        self->announceFrom(++self->m_announceRound, start);
    });
}

void StatusItemController::announceFrom(quint64 round, std::size_t index) {
    if (round != m_announceRound)
        return;
    if (index >= m_items.size()) {
        m_announcing = SIZE_MAX;
        return;
    }
    m_announcing = index;
    // One after the other: the next registers once the one before has gone out behind the others on one
    // connection, or else once the watcher has answered it.
    StatusNotifierItem& item = m_items[index].item->notifierItem();
    auto* answered = new QObject(this);
    const auto next = [this, answered, done = std::make_shared<bool>(false), round, index] {
        if (std::exchange(*done, true))
            return;
        answered->deleteLater();
        announceFrom(round, index + 1);
    };
    connect(&item, &StatusNotifierItem::hostChecked, answered, next);
    connect(&item, &StatusNotifierItem::registrationSent, answered, next);
    connect(&item, &QObject::destroyed, answered, &QObject::deleteLater);
    // To the watcher the item before went to: an item that hears of another one first starts the
    // pass again, so that the watcher hears of the items in order.
    item.announce(index > 0 ? m_items[index - 1].item->notifierItem().watcherOwner() : QString());
}

void StatusItemController::setToolTipsHidden(bool hidden) {
    for (const Item& item : m_items)
        item.item->setToolTipHidden(hidden);
}

void StatusItemController::setPanelShown(bool shown) {
    setToolTipsHidden(shown);
    if (m_menuOnSingleClick && !m_waylandSession)
        for (const Item& item : m_items) {
            item.item->setMenu(menuRows(item.item.get()));
            item.item->notifierItem().setMenuWithheld(menuWithheld());
        }
}

bool StatusItemController::isOpen() const {
    return m_panel && m_panel->isVisible();
}

void StatusItemController::clicked(std::optional<QPoint> at, const StatusItem* item) {
    // The tray learnt of the click from the server before it told us: its press is counted by now.
    if (m_catchUpPresses)
        m_catchUpPresses();
    const bool otherItem = item && item != m_openedBy;
    if (isOpen() && !otherItem) {
        close();
        return;
    }
    if (!isOpen() && !otherItem) {
        // Told once: a tray that reports each click of a double click has its second one open the panel.
        if (std::exchange(m_closedByPress, false))
            return;
        if (!m_watchingPresses && m_lastClosed && m_clock.now() <= m_lastClosed->addMSecs(kReopenGuardMs))
            return;
    }
    open(at, item);
}

void StatusItemController::watchPresses(std::function<void()> catchUp) {
    m_watchingPresses = true;
    m_catchUpPresses = std::move(catchUp);
}

void StatusItemController::pressed(QPoint at, quint32 time) {
    const QStyleHints* hints = QGuiApplication::styleHints();
    const bool sameClick = m_lastPress && time - m_lastPress->time <= quint32(hints->mouseDoubleClickInterval()) &&
                           (at - m_lastPress->at).manhattanLength() <= hints->mouseDoubleClickDistance();
    // GNOME's tray may report a double click on its first press: the second one belongs to the click
    // that opened the panel.
    const bool restOfOpeningClick = sameClick && m_openedAfterPress && *m_openedAfterPress == m_lastPress->time;
    m_lastPress = Press{at, time};
    if (isOpen()) {
        if (!m_panel->panelFrame().contains(at) && !restOfOpeningClick) {
            m_closedByPress = true;
            close();
        }
        return;
    }
    if (!sameClick)
        m_closedByPress = false;
}

void StatusItemController::showFrom(const StatusItem& item) {
    // A menu row shows, never hides: an open panel stays, or moves to this item. No activation token
    // comes with a menu click.
    m_activationToken.clear();
    if (isOpen() && m_openedBy == &item)
        return;
    open(item.lastPoint(), &item);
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

void StatusItemController::open(std::optional<QPoint> at, const StatusItem* item) {
    // Moving an open panel to another item is no new opening.
    if (onOpen && !isOpen())
        onOpen();
    m_closedByPress = false;
    m_openedAfterPress = m_lastPress ? std::optional<quint32>(m_lastPress->time) : std::nullopt;
    if (item)
        m_openedBy = item;
    if (!m_panel)
        m_panel = makePanel();
    if (!m_watchingPresses && !m_waylandSession && !std::exchange(m_soughtPresses, true)) {
        auto* presses = new X11Presses(this);
        if (presses->isAvailable()) {
            connect(presses, &X11Presses::pressed, this, &StatusItemController::pressed);
            watchPresses([presses] { presses->catchUp(); });
        } else {
            delete presses;
        }
    }
    if (at)
        m_lastClick = at;
    const bool wasOpen = isOpen();
    m_monitoring = true;
    m_panel->openAt(m_lastClick.value_or(defaultPoint()), std::exchange(m_activationToken, {}));
    // No tray tooltip over the panel: the pointer rests on the item after the click that opened it.
    if (!wasOpen)
        setPanelShown(true);
}

QPoint StatusItemController::trayCorner(const QRect& screen, const QRect& available) {
    // The desktop's panel reserves its room at the screen's edge (the work area leaves it out); its tray
    // is at the panel's right end. Without a reservation at the bottom, the top, as most desktops have.
    const int top = available.top() - screen.top();
    const int bottom = screen.bottom() - available.bottom();
    const int right = available.x() + available.width();
    return bottom > top ? QPoint(right, available.bottom()) : QPoint(right, available.top());
}

QPoint StatusItemController::defaultPoint() const {
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    return trayCorner(screen->geometry(), WorkArea::of(screen));
}

MenuPanel* StatusItemController::makePanel() {
    QWidget* content = m_contentFactory ? m_contentFactory(m_actions, nullptr) : nullptr;
    if (!content)
        content = new QWidget;
    auto* panel = new MenuPanel(content, m_waylandSession ? MenuPanel::Mode::window : MenuPanel::Mode::popup);
    connect(panel, &MenuPanel::closed, this, &StatusItemController::panelClosed);
    return panel;
}

void StatusItemController::panelClosed() {
    if (!m_monitoring)
        return;
    m_monitoring = false;
    m_lastClosed = m_clock.now();
    // Closed by a press on an item, perhaps: the shell may handle that press after us, and then looks for
    // rows to show. The menu comes back once its double-click time has surely passed.
    if (m_closedByPress && m_menuOnSingleClick && !m_waylandSession) {
        const quint64 hold = ++m_menuHold;
        const auto release = [self = QPointer<StatusItemController>(this), hold] {
            if (!self || self->m_menuHold != hold)
                return;
            self->m_menuHold = 0;
            if (!self->isOpen())
                self->setPanelShown(false);
        };
        const int wait = QGuiApplication::styleHints()->mouseDoubleClickInterval() + kMenuHoldMarginMs;
        later(wait, release);
    }
    setPanelShown(false);
}

bool StatusItemController::handleKey(const QKeyEvent& event) {
    const Qt::KeyboardModifiers held =
        event.modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (m_hotKeyWhileOpen && event.key() == m_hotKeyWhileOpen->key() &&
        held == m_hotKeyWhileOpen->keyboardModifiers()) {
        close();
        return true;
    }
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
    return true;
}

bool StatusItemController::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
        if (m_monitoring && isOpen() && watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == m_panel)
            return handleKey(*static_cast<QKeyEvent*>(event));
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace lumenvane
