/*
 * Puts the sidebar beside a detail column whose header stays while the content below it is
 * replaced. Sidebar and view both listen to the same SettingsNav: a click changes the nav, and the
 * nav's signal brings the view to showPane(). There the old content is detached, the title set and
 * a new pane made from the stored context. m_content is the widget placed in the column, either
 * the scroll area or the pane itself, while m_pane is the pane in both cases.
 */
#include "ui/settings/SettingsView.h"

#include "ui/settings/PaneFactory.h"
#include "ui/settings/SettingsNav.h"
#include "ui/settings/SettingsSidebar.h"
#include "ui/settings/ToneLabel.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace lumenvane {

namespace {

constexpr int kHeaderHeight = 52;
constexpr int kInset = 24;

} // namespace

SettingsView::SettingsView(SettingsNav& nav, const PaneContext& context, QWidget* parent)
    : QWidget(parent), m_nav(nav), m_context(context) {
    setFixedSize(kWidth, kHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* sidebar = new SettingsSidebar(nav, this);
    // The sidebar owns these buttons; the list only refers to them, in the order of
    // allSettingsPanes.
    for (SettingsPane pane : allSettingsPanes)
        m_rows.append(sidebar->button(pane));
    row->addWidget(sidebar);

    auto* detail = new QWidget(this);
    m_detail = new QVBoxLayout(detail);
    m_detail->setContentsMargins(0, 0, 0, 0);
    m_detail->setSpacing(0);
    m_header = new ToneLabel(QString(), 15, QFont::DemiBold, TextTone::primary, detail);
    m_header->setFixedHeight(kHeaderHeight);
    m_header->setContentsMargins(kInset, 0, kInset, 0);
    m_header->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_detail->addWidget(m_header);
    row->addWidget(detail, 1);

    connect(&nav, &SettingsNav::selectionChanged, this, [this](SettingsPane pane) {
        // Without this test, a repeated signal for the same pane would rebuild it and lose its
        // scroll position and any unsaved input.
        if (pane != m_shown || !m_pane)
            showPane(pane);
    });
    // Called directly, since no signal announces the starting selection.
    showPane(nav.selection());
}

QAbstractButton* SettingsView::sidebarButton(SettingsPane pane) const {
    for (QAbstractButton* b : m_rows) {
        if (b && b->objectName() == rawValue(pane))
            return b;
    }
    return nullptr;
}

QString SettingsView::headerText() const {
    return m_header->text();
}

void SettingsView::showPane(SettingsPane pane) {
    if (m_content) {
        // Deleted later: the selection may have been changed from inside the pane.
        m_content->hide();
        // Removing the parent also takes the widget out of the detail layout, so the old content
        // has left the column before the new one is added, although it is destroyed only later.
        m_content->setParent(nullptr);
        m_content->deleteLater();
    }
    m_shown = pane;
    m_header->setText(title(pane));
    // Cleared because the About branch doesn't set it; scrollArea() would otherwise return the
    // area being deleted.
    m_scroll = nullptr;

    if (pane == SettingsPane::about) {
        m_pane = makePane(pane, m_context);
        m_content = m_pane;
    } else {
        auto* scroll = new QScrollArea;
        scroll->setAccessibleName(title(pane)); // it takes focus: a reader names it by the pane
        scroll->setFrameShape(QFrame::NoFrame);
        // The holder follows the viewport's width, so texts wrap instead of scrolling sideways.
        // The detail column is 720 - 200 = 520 px wide, which leaves a pane 472 px between the
        // insets, less any room the vertical scroll bar takes.
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        scroll->viewport()->setAutoFillBackground(false);
        auto* holder = new QWidget;
        holder->setAutoFillBackground(false);
        auto* layout = new QVBoxLayout(holder);
        layout->setContentsMargins(kInset, 0, kInset, kInset);
        layout->setSpacing(0);
        // The pane belongs to the holder and the holder to the scroll area, so deleting m_content
        // later removes all three.
        m_pane = makePane(pane, m_context, holder);
        layout->addWidget(m_pane);
        // Takes up the spare height, so a short pane stays at the top instead of being stretched.
        layout->addStretch(1);
        scroll->setWidget(holder);
        m_scroll = scroll;
        m_content = scroll;
    }
    // With the stretch factor the content gets all the height below the header: 620 - 52 = 568 px.
    m_detail->addWidget(m_content, 1);
    m_content->show();
}

void SettingsView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
}

void SettingsView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        update();
}

} // namespace lumenvane
