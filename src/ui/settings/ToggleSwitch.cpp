/*
 * Draws a capsule track with a round knob that sits left when off and right when on. The checked
 * and pressed states come from the button base class, so this code only turns them into a picture
 * and keeps no state.
 */
#include "ui/settings/ToggleSwitch.h"

#include "ui/components/Shapes.h"
#include "ui/settings/SettingsStyle.h"
#include "ui/settings/SettingsRow.h"

#include <QPainter>

namespace lumenvane {

namespace {

constexpr qreal kWidth = 32;
constexpr qreal kHeight = 18;
constexpr qreal kKnobInset = 2;

} // namespace

ToggleSwitch::ToggleSwitch(QWidget* parent) : FocusButton(parent, QAccessible::CheckBox) {
    setCheckable(true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ToggleSwitch::sizeHint() const {
    // Room for the focus ring around the track.
    return QSize(int(kWidth) + 4, int(kHeight) + 4);
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal scale = Shapes::deviceScale(painter);
    // Skipped inside a faded row: there the row's own 0.4 would multiply with 0.45 and leave only
    // 0.18.
    if (SettingsRow::drawsDisabled(this))
        painter.setOpacity(0.45);
    const QRectF track = Shapes::centred(QSizeF(kWidth, kHeight), QRectF(rect()));
    const QColor fill = isChecked() ? pal().blue() : SettingsStyle::switchOffTrack(dark());
    const QPainterPath trackPath = Shapes::capsule(track, scale);
    painter.fillPath(trackPath, isDown() ? fill.darker(110) : fill);

    // The knob is 18 - 4 = 14 px wide. It starts 2 px from the track's left edge when off and 32 -
    // 2 - 14 = 16 px from it when on.
    const qreal knob = kHeight - 2 * kKnobInset;
    const qreal x = isChecked() ? track.right() - kKnobInset - knob : track.left() + kKnobInset;
    const QRectF knobRect(x, track.top() + kKnobInset, knob, knob);
    painter.setPen(QPen(SettingsStyle::controlBorder(dark()), 0.5));
    painter.setBrush(palette().color(QPalette::HighlightedText));
    painter.drawEllipse(knobRect);
    // The ring lies 1.5 px outside the track, within the 2 px that sizeHint() adds on each side.
    if (showsFocusRing())
        paintFocusRing(painter, Shapes::capsule(track.adjusted(-1.5, -1.5, 1.5, 1.5), scale));
}

} // namespace lumenvane
