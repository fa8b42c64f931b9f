#include "ui/settings/panes/AppIconView.h"

#include "ui/components/AppGlyph.h"

#include <QEvent>
#include <QPainter>

namespace lumenvane {

AppIconView::AppIconView(int side, QWidget* parent) : QWidget(parent) {
    setFixedSize(side, side);
    setAccessibleName(QStringLiteral("Lumenvane"));
}

void AppIconView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    AppGlyph::paint(painter, QRectF(rect()), palette().color(QPalette::WindowText));
}

void AppIconView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange)
        update();
    QWidget::changeEvent(event);
}

} // namespace lumenvane
