#include "ui/components/Shapes.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace lumenvane::Shapes {

namespace {

// How far along each edge a continuous corner reaches, in radii.
constexpr qreal kCornerExtent = 1.528665;
// Segments per corner: at most (fine enough at any zoom), and at least.
constexpr int kMaxCornerSteps = 24;
constexpr int kMinCornerSteps = 2;
// How far a chord may fall inside the curve, in device pixels: well below what antialiasing shows.
constexpr qreal kFlatness = 1.0 / 32;
// For every exponent used here (2 to about 3.3) n uniform steps of the angle fall at most about
// 0.32 / n^2 of the reach inside the curve; 0.33 keeps a margin.
constexpr qreal kChordError = 0.33;

struct Corner {
    QPointF centre;  // centre of the superellipse quadrant
    qreal reach = 0; // its semi-axis along both edges
    qreal exponent = 2;
    qreal sx = 0, sy = 0; // direction from the centre towards the corner
    int steps = kMaxCornerSteps;
};

int cornerSteps(qreal reach, qreal deviceScale) {
    if (!(deviceScale > 0))
        return kMaxCornerSteps;
    const qreal needed = std::ceil(std::sqrt(kChordError * reach * deviceScale / kFlatness));
    if (!(needed < kMaxCornerSteps)) // also NaN and infinity
        return kMaxCornerSteps;
    return std::max(kMinCornerSteps, int(needed));
}

Corner makeCorner(const QPointF& point, qreal radius, qreal limit, qreal sx, qreal sy, qreal deviceScale) {
    Corner c;
    c.sx = sx;
    c.sy = sy;
    const qreal r = std::clamp(radius, 0.0, limit);
    if (r <= 0) {
        c.centre = point;
        return c;
    }
    c.reach = std::min(kCornerExtent * r, limit);
    // Cross the diagonal where a circular corner of radius r does: r(1 - 1/sqrt 2) in from each edge.
    const qreal inset = r * (1.0 - M_SQRT1_2);
    c.exponent = std::log(2.0) / -std::log(1.0 - inset / c.reach);
    c.centre = QPointF(point.x() - sx * c.reach, point.y() - sy * c.reach);
    c.steps = cornerSteps(c.reach, deviceScale);
    return c;
}

// Adds the corner's points, from its vertical edge to its horizontal one or the other way round.
void addCorner(QPainterPath& path, const Corner& c, bool fromVerticalEdge, bool first) {
    if (c.reach <= 0) {
        if (first)
            path.moveTo(c.centre);
        else
            path.lineTo(c.centre);
        return;
    }
    const qreal e = 2.0 / c.exponent;
    for (int i = 0; i <= c.steps; ++i) {
        const int step = fromVerticalEdge ? i : c.steps - i;
        const qreal theta = M_PI_2 * step / c.steps;
        const qreal x = std::pow(std::cos(theta), e);
        const qreal y = std::pow(std::sin(theta), e);
        const QPointF p(c.centre.x() + c.sx * c.reach * x, c.centre.y() + c.sy * c.reach * y);
        if (first && i == 0)
            path.moveTo(p);
        else if (p != path.currentPosition()) // corners that meet (capsule ends) share a point
            path.lineTo(p);
    }
}

} // namespace

QPainterPath roundedRect(const QRectF& rect, qreal radius, qreal deviceScale) {
    return roundedRect(rect, CornerRadii{radius, radius, radius, radius}, deviceScale);
}

QPainterPath roundedRect(const QRectF& rect, const CornerRadii& radii, qreal deviceScale) {
    QPainterPath path;
    // A rectangle inset past nothing (a stroke wider than its shape) draws nothing rather than flipping.
    if (rect.width() <= 0 || rect.height() <= 0)
        return path;
    const QRectF& r = rect;
    const qreal limit = std::min(r.width(), r.height()) / 2;
    const Corner tl = makeCorner(r.topLeft(), radii.topLeft, limit, -1, -1, deviceScale);
    const Corner tr = makeCorner(r.topRight(), radii.topRight, limit, 1, -1, deviceScale);
    const Corner br = makeCorner(r.bottomRight(), radii.bottomRight, limit, 1, 1, deviceScale);
    const Corner bl = makeCorner(r.bottomLeft(), radii.bottomLeft, limit, -1, 1, deviceScale);
    // Clockwise on screen: left edge -> top-left -> top edge -> top-right -> ...
    addCorner(path, tl, true, true);
    addCorner(path, tr, false, false);
    addCorner(path, br, true, false);
    addCorner(path, bl, false, false);
    path.closeSubpath();
    return path;
}

QPainterPath capsule(const QRectF& rect, qreal deviceScale) {
    return roundedRect(rect, std::min(rect.width(), rect.height()) / 2, deviceScale);
}

qreal deviceScale(const QPainter& painter) {
    const QTransform t = painter.deviceTransform();
    return std::max(std::hypot(t.m11(), t.m12()), std::hypot(t.m21(), t.m22()));
}

void strokeInside(QPainter& painter, const QRectF& rect, qreal radius, qreal lineWidth, const QColor& color) {
    strokeInside(painter, rect, CornerRadii{radius, radius, radius, radius}, lineWidth, color);
}

void strokeInside(QPainter& painter, const QRectF& rect, const CornerRadii& radii, qreal lineWidth,
                  const QColor& color) {
    const qreal h = lineWidth / 2;
    const auto shrink = [h](qreal r) { return std::max(0.0, r - h); };
    const CornerRadii inner{shrink(radii.topLeft), shrink(radii.topRight), shrink(radii.bottomRight),
                            shrink(radii.bottomLeft)};
    painter.save();
    QPen pen(color, lineWidth);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(roundedRect(rect.adjusted(h, h, -h, -h), inner, deviceScale(painter)));
    painter.restore();
}

QColor withOpacity(QColor color, qreal opacity) {
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

QString colourKey(const QColor& color) {
    return QString::number(color.rgba64(), 16);
}

QFont systemFont(qreal pixelSize, QFont::Weight weight) {
    QFont font = QGuiApplication::font();
    font.setPixelSize(std::max(1, int(std::lround(pixelSize))));
    font.setWeight(weight);
    return font;
}

namespace {

QPointF baselineOrigin(const QRectF& box, const QString& text, const QFont& font) {
    const QFontMetricsF fm(font);
    return QPointF(box.center().x() - fm.horizontalAdvance(text) / 2, box.center().y() + fm.capHeight() / 2);
}

} // namespace

void drawCentredText(QPainter& painter, const QRectF& box, const QString& text, const QFont& font,
                     const QColor& color) {
    painter.save();
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(baselineOrigin(box, text, font), text);
    painter.restore();
}

QPainterPath centredTextPath(const QRectF& box, const QString& text, const QFont& font) {
    QPainterPath path;
    path.addText(baselineOrigin(box, text, font), font, text);
    return path;
}

QRectF centred(const QSizeF& size, const QRectF& in) {
    return QRectF(in.center().x() - size.width() / 2, in.center().y() - size.height() / 2, size.width(), size.height());
}

} // namespace lumenvane::Shapes
