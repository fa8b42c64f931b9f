#include "ui/menu/MenuContentView.h"

#include "model/AppSettings.h"
#include "model/UsageStore.h"
#include "ui/components/Palette.h"
#include "ui/menu/MenuRow.h"

#include <QEvent>
#include <QKeySequence>
#include <QPainter>
#include <QTimer>

#include <cmath>
#include <utility>

namespace lumenvane {

namespace {

QString shortcutLabel(QKeyCombination keys) {
    return QKeySequence(keys).toString(QKeySequence::NativeText);
}

} // namespace

MenuContentView::MenuContentView(UsageStore& store, AppSettings& settings, MenuActions actions, QWidget* parent)
    : QWidget(parent), m_store(store), m_settings(settings), m_actions(std::move(actions)) {
    setAccessibleName(QStringLiteral("Usage"));
    // One timer per task, a child of the view: none outlives it, and each can be found and fired.
    m_scheduler = [this](int msec, std::function<void()> fn) {
        auto* timer = new QTimer(this);
        timer->setSingleShot(true);
        timer->setInterval(msec);
        connect(timer, &QTimer::timeout, this, [timer, fn = std::move(fn)] {
            timer->deleteLater();
            fn();
        });
        timer->start();
    };

    // Each row calls its action through the view's own copy, once per click, and does nothing else.
    const auto run = [this](std::function<void()> MenuActions::*action) {
        return [this, action] { MenuActions::run(m_actions.*action); };
    };
    m_footer = {
        new MenuRow(MenuText::refreshTitle(false), shortcutLabel(Qt::CTRL | Qt::Key_R), run(&MenuActions::refresh),
                    this),
        new MenuRow(QStringLiteral("Open usage page"), QString(), run(&MenuActions::openUsage), this),
        new MenuRow(QStringLiteral("Settings…"), shortcutLabel(Qt::CTRL | Qt::Key_Comma),
                    run(&MenuActions::openSettings), this),
        new MenuRow(QStringLiteral("Quit"), shortcutLabel(Qt::CTRL | Qt::Key_Q), run(&MenuActions::quit), this),
    };
    m_connect = new MenuRow(QStringLiteral("Connect accounts…"), QString(), run(&MenuActions::connect), this);
    // Keyboard order follows the panel from top to bottom.
    setTabOrder(m_connect, m_footer[0]);
    for (std::size_t i = 1; i < m_footer.size(); ++i)
        setTabOrder(m_footer[i - 1], m_footer[i]);

    connect(&store, &UsageStore::usageChanged, this, &MenuContentView::rebuild);
    connect(&store, &UsageStore::nowChanged, this, &MenuContentView::rebuild);
    connect(&store, &UsageStore::lastCheckChanged, this, &MenuContentView::lastCheckChanged);

    // Every setting the panel reads; each change lays it out again at once.
    const auto watch = [this](auto signal) { connect(&m_settings, signal, this, &MenuContentView::rebuild); };
    watch(&AppSettings::barStyleChanged);
    watch(&AppSettings::menuPercentChanged);
    watch(&AppSettings::menuBarChanged);
    watch(&AppSettings::menuUntilChanged);
    watch(&AppSettings::menuAtChanged);
    watch(&AppSettings::menuWeeklyChanged);
    watch(&AppSettings::menuPlanChanged);
    watch(&AppSettings::lowColorOnChanged);
    watch(&AppSettings::lowThresholdChanged);
    watch(&AppSettings::lowColorChanged);
    watch(&AppSettings::enabledClaudeChanged);
    watch(&AppSettings::enabledChatGPTChanged);
    watch(&AppSettings::showClaudeChanged);
    watch(&AppSettings::showChatGPTChanged);

    rebuild();
}

void MenuContentView::setScheduler(Scheduler scheduler) {
    m_scheduler = std::move(scheduler);
}

QSize MenuContentView::sizeHint() const {
    return {m_content.width, int(std::ceil(m_content.height))};
}

void MenuContentView::lastCheckChanged() {
    // Each refresh keeps the feedback for its own two seconds; none cancels another, so the first
    // one's timer ends it even when a second refresh came in between.
    m_justChecked = true;
    m_scheduler(kJustCheckedMs, [this] {
        m_justChecked = false;
        rebuild();
    });
    rebuild();
}

void MenuContentView::rebuild() {
    m_content = MenuLayouts::build(m_store, m_settings, Palette::fromPalette(palette()).dark, m_justChecked);

    const int rowWidth = m_content.width - int(2 * MenuLayouts::kRowInset);
    const auto place = [&](MenuRow* row, qreal top) {
        row->setGeometry(
            QRect(int(MenuLayouts::kRowInset), int(std::lround(top)), rowWidth, int(MenuLayouts::kRowHeight)));
    };
    m_footer[0]->setTitle(MenuText::refreshTitle(m_justChecked));
    for (std::size_t i = 0; i < m_footer.size(); ++i)
        place(m_footer[i], m_content.footerRowTops[i]);
    if (m_content.connectRowTop) {
        place(m_connect, *m_content.connectRowTop);
        m_connect->show();
    } else {
        m_connect->hide();
    }

    // The drawn content as text for screen readers; the rows are widgets of their own.
    setAccessibleDescription(m_content.drawing.readableText());

    // A fixed size, so the hosting window follows every real change of it.
    setFixedSize(sizeHint());
    update();
}

void MenuContentView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    m_content.drawing.paint(painter);
}

void MenuContentView::changeEvent(QEvent* event) {
    // The appearance comes from the palette, and every position from the font's metrics.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)
        rebuild();
    QWidget::changeEvent(event);
}

void MenuContentView::showEvent(QShowEvent* event) {
    // The footer's "Updated 5 min ago" moves on with the store's clock while it is seen.
    m_store.showAges(this);
    QWidget::showEvent(event);
}

void MenuContentView::hideEvent(QHideEvent* event) {
    m_store.hideAges(this);
    QWidget::hideEvent(event);
}

} // namespace lumenvane
