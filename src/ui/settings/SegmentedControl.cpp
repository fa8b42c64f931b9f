/*
 * Lays checkable buttons side by side on a shared track and keeps at most one of them checked. Qt
 * checks or unchecks a button by itself before it announces the click, so the control first emits
 * the index and then applies m_selected to all segments again. If the owner called
 * setSelectedIndex during the signal, the new choice is drawn; otherwise the old one comes back.
 */
#include "ui/settings/SegmentedControl.h"

#include "ui/components/Shapes.h"
#include "ui/settings/FocusButton.h"
#include "ui/settings/SettingsStyle.h"
#include "ui/settings/SettingsRow.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>

#include <cmath>

namespace lumenvane {

namespace {

constexpr int kHeight = 22;
constexpr qreal kRadius = 5;
constexpr int kPadding = 10;

// One segment: the raised, selected look is drawn by the segment itself.
class Segment final : public FocusButton {
public:
    Segment(const QString& title, QWidget* parent) : FocusButton(parent, QAccessible::RadioButton) {
        setText(title);
        setAccessibleName(title);
        setCheckable(true);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        const QFontMetricsF metrics(font());
        // The height of 18 plus the layout's 2 px margins above and below makes the 22 px track. A
        // title 30.2 px wide gives 31 + 20 = 51.
        return QSize(int(std::ceil(metrics.horizontalAdvance(text()))) + 2 * kPadding, kHeight - 4);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal scale = Shapes::deviceScale(painter);
        const QRectF box(rect());
        // Checked wins over pressed, so pressing the selected segment does not change its fill.
        if (isChecked()) {
            const QPainterPath path = Shapes::roundedRect(box, kRadius - 1, scale);
            painter.fillPath(path, palette().color(QPalette::Button));
            Shapes::strokeInside(painter, box, kRadius - 1, 0.5, SettingsStyle::controlBorder(dark()));
        } else if (isDown()) {
            painter.fillPath(Shapes::roundedRect(box, kRadius - 1, scale), SettingsStyle::hairLine(dark()));
        }
        painter.setFont(font());
        // Asking drawsDisabled rather than isEnabled keeps the title from being dimmed a second
        // time inside a row that is already faded.
        const auto group = SettingsRow::drawsDisabled(this) ? QPalette::Disabled : QPalette::Active;
        painter.setPen(palette().color(group, QPalette::ButtonText));
        painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, text());
        if (showsFocusRing())
            paintFocusRing(painter, Shapes::roundedRect(box.adjusted(1, 1, -1, -1), kRadius - 1, scale));
    }
};

} // namespace

SegmentedControl::SegmentedControl(const QStringList& titles, QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(0);
    for (int i = 0; i < titles.size(); ++i) {
        auto* segment = new Segment(titles.at(i), this);
        layout->addWidget(segment);
        m_segments.append(segment);
        // Each handler keeps its own copy of i, so the index it reports is the segment's place in
        // the titles.
        connect(segment, &QAbstractButton::clicked, this, [this, i] {
            emit segmentClicked(i);
            // The owner decides; until it does, the old selection stays drawn.
            setSelectedIndex(m_selected);
        });
    }
}

void SegmentedControl::setSelectedIndex(int index) {
    // With three segments, 0 to 2 are kept and 3 becomes -1, which unchecks them all. setChecked
    // does not emit clicked, so this cannot call the handler above again.
    m_selected = index >= 0 && index < m_segments.size() ? index : -1;
    for (int i = 0; i < m_segments.size(); ++i)
        m_segments.at(i)->setChecked(i == m_selected);
    update();
}

void SegmentedControl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = Palette::fromPalette(palette()).dark;
    // The segments are child widgets with painters of their own, so this opacity fades the track
    // alone.
    if (SettingsRow::drawsDisabled(this))
        painter.setOpacity(0.45);
    painter.fillPath(Shapes::roundedRect(QRectF(rect()), kRadius, Shapes::deviceScale(painter)),
                     SettingsStyle::switchOffTrack(dark));
}

void SegmentedControl::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Colours are worked out while painting and not stored, so a repaint is all it takes to pick
    // up the new state.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::EnabledChange)
        update();
}

} // namespace lumenvane
