/*
 * Draws a push button by hand and sizes it to its titles. The role picks the fill, border and
 * title colour; the control size picks the height, padding and corner radius. sizeHint adds a
 * margin around the bezel and paintEvent takes the same margin off again, so the two must stay in
 * step.
 */
#include "ui/settings/PushButton.h"

#include "ui/components/Shapes.h"
#include "ui/settings/SettingsRow.h"
#include "ui/settings/SettingsStyle.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace lumenvane {

namespace {

struct Metrics {
    qreal height;
    qreal padding;
    qreal radius;
};

// The braces follow the field order: height, padding on each side of the title, corner radius.
Metrics metrics(PushButton::Size size) {
    if (size == PushButton::Size::small)
        return {22, 10, 5};
    return {26, 14, 6};
}

// Room around the bezel for the focus ring.
constexpr int kRingMargin = 2;
constexpr qreal kDisabledOpacity = 0.45;

} // namespace

PushButton::PushButton(const QString& title, RowButtonRole role, Size size, QWidget* parent)
    : FocusButton(parent), m_role(role), m_size(size) {
    // With a fixed policy, layouts take sizeHint as the exact size, so whatever changes the hint
    // has to call updateGeometry.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setTitle(title);
}

void PushButton::setRole(RowButtonRole role) {
    if (m_role == role)
        return;
    m_role = role;
    // A repaint is enough, since the hint does not depend on the role.
    update();
}

void PushButton::setTitle(const QString& title) {
    setText(title);
    setAccessibleName(title);
    updateGeometry();
    update();
}

void PushButton::setReservedTitles(const QStringList& titles) {
    m_reserved = titles;
    updateGeometry();
}

// The palette colours come from the Active group, so they stay the same in a disabled button or an
// inactive window; paintEvent does the dimming through opacity.
QColor PushButton::titleColour() const {
    switch (m_role) {
    case RowButtonRole::normal:
        break;
    case RowButtonRole::primary:
        return palette().color(QPalette::Active, QPalette::HighlightedText);
    case RowButtonRole::danger:
        return pal().red();
    }
    return palette().color(QPalette::Active, QPalette::ButtonText);
}

QFont PushButton::titleFont() const {
    return Shapes::systemFont(13, m_role == RowButtonRole::primary ? QFont::DemiBold : QFont::Normal);
}

QSize PushButton::sizeHint() const {
    const Metrics m = metrics(m_size);
    // Measured in the semibold face, so a change of role never changes the size.
    const QFontMetricsF fm(Shapes::systemFont(13, QFont::DemiBold));
    qreal textWidth = fm.horizontalAdvance(text());
    for (const QString& title : m_reserved)
        textWidth = std::max(textWidth, fm.horizontalAdvance(title));
    // A small button with a 40.3 px title needs 60.3, rounded up to 61, and becomes 65 wide with
    // the ring margins. A 20 px title needs only 40, so the minimum of 44 applies and it becomes
    // 48 wide.
    const qreal width = std::max<qreal>(std::ceil(textWidth + 2 * m.padding), 44);
    return QSize(int(width) + 2 * kRingMargin, int(m.height) + 2 * kRingMargin);
}

void PushButton::paintEvent(QPaintEvent*) {
    const Metrics m = metrics(m_size);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal scale = Shapes::deviceScale(painter);
    if (SettingsRow::drawsDisabled(this))
        painter.setOpacity(kDisabledOpacity);
    const QRectF bezel = QRectF(rect()).adjusted(kRingMargin, kRingMargin, -kRingMargin, -kRingMargin);
    const QPainterPath path = Shapes::roundedRect(bezel, m.radius, scale);

    QColor fill = m_role == RowButtonRole::primary ? pal().blue() : palette().color(QPalette::Active, QPalette::Button);
    if (isDown())
        fill = dark() ? fill.lighter(125) : fill.darker(112);
    painter.fillPath(path, fill);
    if (m_role != RowButtonRole::primary)
        Shapes::strokeInside(painter, bezel, m.radius, 1, SettingsStyle::controlBorder(dark()));

    painter.setFont(titleFont());
    painter.setPen(titleColour());
    painter.drawText(bezel, Qt::AlignCenter | Qt::TextSingleLine, text());
    // The ring's path runs one pixel outside the bezel, within the two-pixel margin, and its
    // radius grows by one to keep the corners parallel.
    if (showsFocusRing())
        paintFocusRing(painter, Shapes::roundedRect(bezel.adjusted(-1, -1, 1, 1), m.radius + 1, scale));
}

} // namespace lumenvane
