/*
 * Builds the column of pane buttons and keeps their checked state equal to the selection in
 * SettingsNav. A click goes to the nav first, and the rows are then set from what the nav reports,
 * so the nav stays the single source of the selection. Changes made elsewhere arrive through
 * selectionChanged and end in the same select(). Each button carries its pane's raw value as
 * object name, and both button() and select() find rows by that name.
 */
#include "ui/settings/SettingsSidebar.h"

#include "ui/components/Shapes.h"
#include "ui/settings/FocusButton.h"
#include "ui/settings/SettingsNav.h"
#include "ui/settings/SettingsStyle.h"

#include <QEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace lumenvane {

namespace {

constexpr int kWidth = 200;
constexpr int kRowHeight = 28;
constexpr int kTextPadding = 10;
constexpr qreal kRadius = 6;
constexpr int kGroupGap = 14;
// Centres a row in a band of 52 px: (52 - 28) / 2 = 12 above it and 12 below.
constexpr int kTopInset = (52 - kRowHeight) / 2;

class SidebarRow final : public FocusButton {
public:
    SidebarRow(SettingsPane pane, QWidget* parent) : FocusButton(parent, QAccessible::PageTab) {
        setText(title(pane));
        setAccessibleName(title(pane));
        setCheckable(true);
        // Qt's own exclusivity stays off because select() alone decides which row is checked.
        setAutoExclusive(false);
        setMinimumHeight(kRowHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // The column width less its side margins of 10 px each: 180.
    QSize sizeHint() const override { return QSize(kWidth - 20, kRowHeight); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal scale = Shapes::deviceScale(painter);
        const QRectF box(rect());
        const bool selected = isChecked();
        // Selection wins over the pressed look, so pressing the selected row doesn't change its
        // fill.
        if (selected)
            painter.fillPath(Shapes::roundedRect(box, kRadius, scale), pal().blue());
        else if (isDown())
            painter.fillPath(Shapes::roundedRect(box, kRadius, scale), SettingsStyle::hairLine(dark()));
        painter.setFont(Shapes::systemFont(13, selected ? QFont::Medium : QFont::Normal));
        painter.setPen(palette().color(selected ? QPalette::HighlightedText : QPalette::WindowText));
        painter.drawText(box.adjusted(kTextPadding, 0, -kTextPadding, 0),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
        // The ring is drawn one pixel inside the row, since painting is clipped to the widget.
        if (showsFocusRing())
            paintFocusRing(painter, Shapes::roundedRect(box.adjusted(1, 1, -1, -1), kRadius, scale));
    }
};

} // namespace

SettingsSidebar::SettingsSidebar(SettingsNav& nav, QWidget* parent) : QWidget(parent) {
    setFixedWidth(kWidth);
    auto* layout = new QVBoxLayout(this);
    // The first row is centred on the detail column's 52 px header band, beside the pane's title.
    layout->setContentsMargins(10, kTopInset, 10, 14);
    layout->setSpacing(2);
    for (SettingsPane pane : allSettingsPanes) {
        // Relies on the order of allSettingsPanes: the panes listed from privacy onwards end up
        // below the gap.
        if (pane == SettingsPane::privacy)
            layout->addSpacing(kGroupGap);
        auto* row = new SidebarRow(pane, this);
        // button() and select() look the row up by this name, so it must stay equal to rawValue().
        row->setObjectName(rawValue(pane));
        layout->addWidget(row);
        m_buttons.append(row);
        // The nav is captured by reference, so it must outlive the sidebar. Qt drops the
        // connection when the sidebar is destroyed.
        connect(row, &QAbstractButton::clicked, this, [this, &nav, pane] {
            nav.setSelection(pane);
            // A click on the selected row must not leave it unchecked.
            select(nav.selection());
        });
    }
    layout->addStretch(1);
    connect(&nav, &SettingsNav::selectionChanged, this, &SettingsSidebar::select);
    // The signal reports changes only, so the starting selection is applied by hand.
    select(nav.selection());
}

QAbstractButton* SettingsSidebar::button(SettingsPane pane) const {
    for (QAbstractButton* b : m_buttons) {
        if (b->objectName() == rawValue(pane))
            return b;
    }
    return nullptr;
}

void SettingsSidebar::select(SettingsPane pane) {
    // setChecked() doesn't emit clicked, so updating the rows never writes back to the nav.
    for (QAbstractButton* b : std::as_const(m_buttons))
        b->setChecked(b->objectName() == rawValue(pane));
}

void SettingsSidebar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const bool dark = Palette::fromPalette(palette()).dark;
    painter.fillRect(rect(), SettingsStyle::sidebarFill(dark));
    // The line takes the last pixel column, x = 199 at the fixed width of 200.
    painter.fillRect(QRectF(width() - 1, 0, 1, height()), SettingsStyle::hairLine(dark));
}

void SettingsSidebar::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        update();
}

} // namespace lumenvane
