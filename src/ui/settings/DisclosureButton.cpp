/*
 * Draws a checkable button by hand as a chevron followed by its title. The open state is simply
 * the button's checked state, which QAbstractButton flips on a click, and painting reads it to
 * choose the chevron's direction. The size hint and the painting share the same constants, so a
 * change to one moves both.
 */
#include "ui/settings/DisclosureButton.h"

#include "ui/components/Shapes.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace lumenvane {

namespace {

constexpr qreal kChevronBox = 14;
constexpr qreal kGap = 4;
constexpr int kHeight = 24;

} // namespace

DisclosureButton::DisclosureButton(const QString& title, QWidget* parent) : FocusButton(parent) {
    setText(title);
    setAccessibleName(title);
    setCheckable(true);
    setFont(Shapes::systemFont(13, QFont::DemiBold));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize DisclosureButton::sizeHint() const {
    const QFontMetricsF metrics(font());
    // Rounded up so that the title isn't cut: an advance of 80.3 gives 14 + 4 + 80.3 = 98.3, hence
    // 99.
    return QSize(int(std::ceil(kChevronBox + kGap + metrics.horizontalAdvance(text()))), kHeight);
}

void DisclosureButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = palette().color(QPalette::WindowText);
    // At height 24 the box starts at y = 5 and its centre is (7, 12). The open chevron then runs
    // (3.5, 10.25), (7, 13.75), (10.5, 10.25), pointing down; the closed one points right.
    const QRectF box(0, (height() - kChevronBox) / 2, kChevronBox, kChevronBox);
    const QPointF c = box.center();
    QPainterPath chevron;
    if (isChecked()) {
        chevron.moveTo(c + QPointF(-3.5, -1.75));
        chevron.lineTo(c + QPointF(0, 1.75));
        chevron.lineTo(c + QPointF(3.5, -1.75));
    } else {
        chevron.moveTo(c + QPointF(-1.75, -3.5));
        chevron.lineTo(c + QPointF(1.75, 0));
        chevron.lineTo(c + QPointF(-1.75, 3.5));
    }
    painter.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(chevron);

    painter.setFont(font());
    painter.drawText(QRectF(kChevronBox + kGap, 0, width() - kChevronBox - kGap, height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
    if (showsFocusRing())
        paintFocusRing(painter,
                       Shapes::roundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5, Shapes::deviceScale(painter)));
}

} // namespace lumenvane
