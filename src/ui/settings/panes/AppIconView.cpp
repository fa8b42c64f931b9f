#include "ui/settings/panes/AppIconView.h"

#include "ui/components/AppIcon.h"

#include <QPainter>

namespace lumenvane {

AppIconView::AppIconView(int side, QWidget* parent) : QWidget(parent) {
    setFixedSize(side, side);
    setAccessibleName(QStringLiteral("Lumenvane"));
}

void AppIconView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Drawn at the device's pixels, so the icon stays sharp at every scale.
    const QPixmap pixmap = AppIcon::icon().pixmap(size(), painter.device()->devicePixelRatioF());
    painter.drawPixmap(rect(), pixmap);
}

} // namespace lumenvane
