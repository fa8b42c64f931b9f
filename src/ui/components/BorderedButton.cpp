/*
 * A button that paints itself from its palette, style and control size rather than through the
 * platform style. The size picks a row of metrics that both the size hint and the painting read,
 * so the two agree. Style, palette and enabled changes only schedule a repaint, since none of them
 * alters the size.
 */
#include "ui/components/BorderedButton.h"

#include "ui/components/Palette.h"
#include "ui/components/Shapes.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace lumenvane {

namespace {

// The measures of one control size, in logical pixels. The padding is applied on the left and on
// the right.
struct Metrics {
    qreal height;
    qreal fontSize;
    qreal padding;
    qreal radius;
};

Metrics metrics(BorderedButton::ControlSize size) {
    if (size == BorderedButton::ControlSize::small)
        return {20, 11, 8, 5};
    return {26, 13, 14, 6};
}

} // namespace

BorderedButton::BorderedButton(const QString& title, Style style, ControlSize size, QWidget* parent)
    : QAbstractButton(parent), m_style(style), m_size(size) {
    setText(title);
    setAccessibleName(title);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::ArrowCursor);
    // Layouts give the button exactly its size hint and neither stretch nor squeeze it.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void BorderedButton::setStyle(Style style) {
    if (m_style == style)
        return;
    m_style = style;
    // No updateGeometry() is needed, because the size hint does not depend on the style.
    update();
}

QFont BorderedButton::titleFont() const {
    return Shapes::systemFont(metrics(m_size).fontSize, m_style == Style::prominent ? QFont::DemiBold : QFont::Normal);
}

QSize BorderedButton::sizeHint() const {
    const Metrics m = metrics(m_size);
    // Measured in the semibold face, so switching the style never changes the size.
    const qreal textWidth = QFontMetricsF(Shapes::systemFont(m.fontSize, QFont::DemiBold)).horizontalAdvance(text());
    // Rounded up so the title is not cut: a small button with a title 40.3 wide becomes 57 x 20.
    return QSize(int(std::ceil(textWidth + 2 * m.padding)), int(m.height));
}

bool BorderedButton::event(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::EnabledChange)
        update();
    // The base class must still see the event, as it handles clicks, keys and painting from here.
    return QAbstractButton::event(event);
}

void BorderedButton::paintEvent(QPaintEvent*) {
    const Metrics m = metrics(m_size);
    const Palette pal = Palette::fromPalette(palette());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal scale = Shapes::deviceScale(painter);
    // The pixel left free on each side is room for the focus ring.
    const QRectF bezel = QRectF(rect()).adjusted(1, 1, -1, -1);
    const QPainterPath shape = Shapes::roundedRect(bezel, m.radius, scale);

    // A disabled prominent button is drawn as a bordered one, with the disabled text colour,
    // though its title keeps the semibold face.
    const bool prominent = m_style == Style::prominent && isEnabled();
    QColor fill;
    QColor textColour;
    if (prominent) {
        fill = pal.blue();
        textColour = palette().color(QPalette::HighlightedText);
        if (isDown())
            fill = fill.darker(115);
    } else {
        fill = palette().color(QPalette::Button);
        // The group is named outright, so a button in an inactive window keeps the active text
        // colour.
        textColour = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
        if (isDown())
            fill = palette().color(QPalette::Midlight);
    }
    painter.fillPath(shape, fill);
    if (!prominent)
        Shapes::strokeInside(painter, bezel, m.radius, 1, palette().color(QPalette::Mid));
    // The ring is 2 wide from the widget's edge, so it covers the free pixel and the bezel's
    // outermost one. Its radius is 1 larger because it starts 1 further out.
    if (hasFocus())
        Shapes::strokeInside(painter, QRectF(rect()), m.radius + 1, 2,
                             Shapes::withOpacity(palette().color(QPalette::Highlight), 0.6));

    painter.setFont(titleFont());
    painter.setPen(textColour);
    painter.drawText(bezel, Qt::AlignCenter, text());
}

} // namespace lumenvane
