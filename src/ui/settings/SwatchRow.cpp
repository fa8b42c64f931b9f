/*
 * Shows one round button per low-warning colour and ties them to a binding. A click hands its
 * colour to the setter from tieRow(), and refresh() then derives every check mark from the
 * binding, so the buttons hold no selection of their own. Buttons and colours are matched by
 * position: m_swatches must stay in the order of allLowColors().
 */
#include "ui/settings/SwatchRow.h"

#include "ui/components/Palette.h"
#include "ui/settings/FocusButton.h"
#include "ui/settings/SettingsRow.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace lumenvane {

namespace {

constexpr qreal kArea = 25;
constexpr qreal kDot = 18;
constexpr qreal kRing = 1.5;

class Swatch final : public FocusButton {
public:
    Swatch(LowColor color, QWidget* parent) : FocusButton(parent, QAccessible::RadioButton), m_color(color) {
        QString name = rawValue(color);
        // Capitalises the first letter for display and screen readers, "amber" to "Amber". It
        // needs a raw value that isn't empty.
        name[0] = name.at(0).toUpper();
        setAccessibleName(name);
        setText(name);
        setCheckable(true);
        setFixedSize(int(kArea), int(kArea));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (SettingsRow::drawsDisabled(this))
            painter.setOpacity(0.45);
        const QColor colour = Palette::swatch(m_color);
        const QRectF area(0, 0, kArea, kArea);
        // (25 - 18) / 2 = 3.5 px of room on each side of the dot, which the selection ring uses.
        const qreal inset = (kArea - kDot) / 2;
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawEllipse(area.adjusted(inset, inset, -inset, -inset));
        if (isChecked()) {
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(colour, kRing));
            // A pen is centred on its path, so moving in by half its width, 0.75 px, keeps the
            // ring inside the 25 px box. It ends 1.5 px in, which leaves a gap of 2 px before the
            // dot.
            painter.drawEllipse(area.adjusted(kRing / 2, kRing / 2, -kRing / 2, -kRing / 2));
        }
        if (showsFocusRing()) {
            QPainterPath ring;
            ring.addEllipse(area.adjusted(1, 1, -1, -1));
            paintFocusRing(painter, ring);
        }
    }
    // Only the circle reacts, not the corners of its box. The squared radius is 156.25: the point
    // (12, 1) gives 0.25 + 132.25 = 132.5 and hits, while (1, 1) gives 264.5 and misses.
    bool hitButton(const QPoint& pos) const override {
        const QPointF d = QPointF(pos) - QPointF(kArea / 2, kArea / 2);
        return d.x() * d.x() + d.y() * d.y() <= (kArea / 2) * (kArea / 2);
    }

private:
    LowColor m_color;
};

} // namespace

SwatchRow::SwatchRow(const QString& label, Binding<LowColor> selection, QWidget* parent)
    : SettingsRow(label, {}, {}, nullptr, parent), m_selection(std::move(selection)) {
    // Uses the member, because the parameter has already been moved from.
    const auto pick = tieRow(m_selection, this, [this] { refresh(); });
    auto* strip = new QWidget(this);
    auto* layout = new QHBoxLayout(strip);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    for (LowColor color : allLowColors()) {
        auto* swatch = new Swatch(color, strip);
        layout->addWidget(swatch, 0, Qt::AlignVCenter);
        m_swatches.append(swatch);
        // Qt toggles a checkable button before it emits clicked, so clicking the selected swatch
        // unchecks it until refresh() restores the state from the binding.
        connect(swatch, &QAbstractButton::clicked, this, [pick, color] { pick(color); });
    }
    setTrailing(strip);
    // The row's label names the strip as a whole; each swatch keeps its colour as its own name.
    setDescribedControl(strip);
    refresh();
}

void SwatchRow::refresh() {
    const auto colors = allLowColors();
    // A binding without a getter gives nullopt, which equals no colour, so no swatch is checked.
    const std::optional<LowColor> selected =
        m_selection.get ? std::optional<LowColor>(m_selection.get()) : std::nullopt;
    for (int i = 0; i < m_swatches.size(); ++i)
        m_swatches.at(i)->setChecked(selected == colors.at(size_t(i)));
}

} // namespace lumenvane
