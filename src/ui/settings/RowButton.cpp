/*
 * Draws a compact push button of fixed height whose width follows its title in the widget's own
 * font. The role affects colours and border but not the size, so setRole only repaints, while
 * setTitle also asks the layout to measure again. The 4 px that sizeHint adds each way are the 2
 * px per side that paintEvent leaves free around the bezel.
 */
#include "ui/settings/RowButton.h"

#include "ui/components/Shapes.h"
#include "ui/settings/SettingsStyle.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace lumenvane {

namespace {

constexpr qreal kHeight = 22;
constexpr qreal kPadding = 10;
constexpr qreal kRadius = 5;

} // namespace

RowButton::RowButton(const QString& title, RowButtonRole role, QWidget* parent) : FocusButton(parent), m_role(role) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setTitle(title);
}

void RowButton::setRole(RowButtonRole role) {
    m_role = role;
    update();
}

void RowButton::setTitle(const QString& title) {
    setText(title);
    setAccessibleName(title);
    updateGeometry();
    update();
}

// No colour group is named for the palette roles, so they follow the widget's current state: a
// disabled button gets the disabled colours.
QColor RowButton::titleColour() const {
    switch (m_role) {
    case RowButtonRole::normal:
        break;
    case RowButtonRole::primary:
        return palette().color(QPalette::HighlightedText);
    case RowButtonRole::danger:
        return pal().red();
    }
    return palette().color(QPalette::ButtonText);
}

QSize RowButton::sizeHint() const {
    const QFontMetricsF metrics(font());
    const qreal width = std::ceil(metrics.horizontalAdvance(text()) + 2 * kPadding);
    // A 30.4 px title gives 50.4, rounded up to 51, so the hint is 55 by 26. A 10 px title falls
    // below the minimum of 44 and gives 48 by 26.
    return QSize(int(std::max<qreal>(width, 44)) + 4, int(kHeight) + 4);
}

void RowButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal scale = Shapes::deviceScale(painter);
    if (!isEnabled())
        painter.setOpacity(0.45);
    const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
    const QPainterPath path = Shapes::roundedRect(box, kRadius, scale);

    QColor fill = m_role == RowButtonRole::primary ? pal().blue() : palette().color(QPalette::Button);
    if (isDown())
        fill = dark() ? fill.lighter(125) : fill.darker(112);
    painter.fillPath(path, fill);
    if (m_role != RowButtonRole::primary)
        Shapes::strokeInside(painter, box, kRadius, 1, SettingsStyle::controlBorder(dark()));

    painter.setFont(font());
    painter.setPen(titleColour());
    painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, text());
    // The focus ring uses one of the two free pixels around the bezel.
    if (showsFocusRing())
        paintFocusRing(painter, Shapes::roundedRect(box.adjusted(-1, -1, 1, 1), kRadius + 1, scale));
}

} // namespace lumenvane
