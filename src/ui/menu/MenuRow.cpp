/*
 * Paints a menu row by hand on top of a button, so Qt supplies clicks, key activation and focus
 * while the row supplies its look. The event handlers keep two flags, one for the pointer and one
 * for keyboard focus, and ask for a repaint; paintEvent works out the rest from those flags, the
 * palette and the texts. The title lives in the button's own text, so there is no second copy to
 * keep in step.
 */
#include "ui/menu/MenuRow.h"

#include "ui/components/Palette.h"
#include "ui/components/Shapes.h"
#include "ui/label/LabelScheme.h"

#include <QFocusEvent>
#include <QFontMetricsF>
#include <QPainter>

#include <utility>

namespace lumenvane {

namespace {

constexpr qreal kInset = 9;
constexpr int kHeight = 24;

QFont rowFont() {
    return Shapes::systemFont(13, QFont::Normal);
}

} // namespace

MenuRow::MenuRow(const QString& title, const QString& shortcut, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), m_shortcut(shortcut), m_action(std::move(action)) {
    // Sets the accessible name along with the text. An empty title equals the text a new button
    // already has, so it returns early and sets neither.
    setTitle(title);
    // The panel handles the keys itself (the row has no QShortcut to report): the label is told.
    setAccessibleDescription(shortcut);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // Calling an empty std::function throws, so a row made without an action ignores the
        // click.
        if (m_action)
            m_action();
    });
}

void MenuRow::setTitle(const QString& title) {
    if (title == text())
        return;
    setText(title);
    setAccessibleName(title);
    update();
}

QSize MenuRow::sizeHint() const {
    const QFontMetricsF fm(rowFont());
    // The gap of 16 is wider than the 8 that paintEvent reserves, so at this width the title is
    // not cut: a title of 80 and a shortcut of 30 give 18 + 80 + 16 + 30 = 144, which leaves the
    // title 88.
    const qreal width = 2 * kInset + fm.horizontalAdvance(text()) + 16 + fm.horizontalAdvance(m_shortcut);
    return {int(std::ceil(width)), kHeight};
}

void MenuRow::setHover(bool hover) {
    if (hover == m_hover)
        return;
    m_hover = hover;
    update();
}

void MenuRow::enterEvent(QEnterEvent* event) {
    setHover(true);
    QAbstractButton::enterEvent(event);
}

void MenuRow::leaveEvent(QEvent* event) {
    setHover(false);
    QAbstractButton::leaveEvent(event);
}

void MenuRow::hideEvent(QHideEvent* event) {
    // A panel closed under the pointer gets no leave event; it opens again without the highlight.
    setHover(false);
    QAbstractButton::hideEvent(event);
}

void MenuRow::focusInEvent(QFocusEvent* event) {
    const Qt::FocusReason reason = event->reason();
    // Only focus that arrives by Tab lights the row. A click focuses it too, and the highlight
    // would then stay after the pointer had left.
    m_keyboardFocus = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason;
    update();
    QAbstractButton::focusInEvent(event);
}

void MenuRow::focusOutEvent(QFocusEvent* event) {
    m_keyboardFocus = false;
    update();
    QAbstractButton::focusOutEvent(event);
}

void MenuRow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange)
        update();
    QAbstractButton::changeEvent(event);
}

void MenuRow::paintEvent(QPaintEvent*) {
    const LabelScheme scheme = LabelScheme::of(Palette::fromPalette(palette()).dark);
    const bool lit = m_hover || m_keyboardFocus;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = rect();
    if (lit)
        painter.fillPath(Shapes::roundedRect(box, 5, Shapes::deviceScale(painter)),
                         palette().color(QPalette::Active, QPalette::Highlight));

    const QFont font = rowFont();
    const QFontMetricsF fm(font);
    const qreal baseline = box.top() + (box.height() - fm.height()) / 2 + fm.ascent();
    painter.setFont(font);
    const qreal shortcutWidth = fm.horizontalAdvance(m_shortcut);
    if (!m_shortcut.isEmpty()) {
        painter.setPen(lit ? Shapes::withOpacity(Qt::white, 0.85) : scheme.secondary);
        painter.drawText(QPointF(box.right() - kInset - shortcutWidth, baseline), m_shortcut);
    }
    // The title gives way, never the shortcut: a row 290 wide with a shortcut of 30 leaves 290 -
    // 18 - 38 = 234, and a longer title ends in an ellipsis.
    const qreal room = box.width() - 2 * kInset - (m_shortcut.isEmpty() ? 0 : shortcutWidth + 8);
    painter.setPen(lit ? QColor(Qt::white) : scheme.primary);
    painter.drawText(QPointF(box.left() + kInset, baseline), fm.elidedText(text(), Qt::ElideRight, room));
}

} // namespace lumenvane
