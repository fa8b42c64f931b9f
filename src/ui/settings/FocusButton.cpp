#include "ui/settings/FocusButton.h"

#include "ui/components/Shapes.h"

#include <QEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>

namespace lumenvane {

FocusButton::FocusButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::StrongFocus);
}

void FocusButton::paintFocusRing(QPainter& painter, const QPainterPath& path) const {
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Shapes::withOpacity(pal().blue(), 0.6), 2.5));
    painter.drawPath(path);
    painter.restore();
}

void FocusButton::focusInEvent(QFocusEvent* event) {
    const Qt::FocusReason reason = event->reason();
    m_keyboardFocus =
        reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
    QAbstractButton::focusInEvent(event);
    update();
}

void FocusButton::focusOutEvent(QFocusEvent* event) {
    m_keyboardFocus = false;
    QAbstractButton::focusOutEvent(event);
    update();
}

void FocusButton::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::EnabledChange)
        update();
}

} // namespace lumenvane
