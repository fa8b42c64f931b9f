#pragma once

#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QRectF>
#include <QString>

class QPainter;

namespace lumenvane::Shapes {

struct CornerRadii {
    qreal topLeft = 0;
    qreal topRight = 0;
    qreal bottomRight = 0;
    qreal bottomLeft = 0;
};

// A rounded rectangle with continuous corners: each corner is a superellipse quadrant that starts
// about 1.53 radii from the corner, meets the straight edge with zero curvature and crosses the
// diagonal where a circular corner of the same radius would. At the sizes drawn here it differs
// from a circular corner by well under a pixel, but it keeps the softer look. A radius too large for
// the rectangle degrades smoothly to a circular end, so capsules come out with round ends.
//
// Each corner is flattened into line segments: deviceScale is the number of device pixels per unit
// of the path (see deviceScale(QPainter)), and a corner gets just enough segments to stay within
// 1/32 of a device pixel of the curve. Without a scale it gets the most segments, fit for any zoom.
QPainterPath roundedRect(const QRectF& rect, qreal radius, qreal deviceScale = 0);
QPainterPath roundedRect(const QRectF& rect, const CornerRadii& radii, qreal deviceScale = 0);
// Round ends of radius half the shorter side.
QPainterPath capsule(const QRectF& rect, qreal deviceScale = 0);

// Device pixels per unit of the painter's coordinates (the larger axis under a rotation or shear).
qreal deviceScale(const QPainter& painter);

// Outlines the rounded rectangle inside its edge: the stroke is centred on the rectangle inset by
// half the line width, whose corner radius shrinks by the same amount.
void strokeInside(QPainter& painter, const QRectF& rect, qreal radius, qreal lineWidth, const QColor& color);
void strokeInside(QPainter& painter, const QRectF& rect, const CornerRadii& radii, qreal lineWidth,
                  const QColor& color);

// The colour with its opacity multiplied by opacity.
QColor withOpacity(QColor color, qreal opacity);

// The colour's exact value as text, for the keys of drawing caches.
QString colourKey(const QColor& color);

// The application font at a size in device-independent pixels (sizes are points on the design's
// scale, which are pixels here). Digits of the common Linux UI fonts are already tabular, which is
// what monospaced digits ask for; Qt 6.4 has no per-font OpenType feature switch.
QFont systemFont(qreal pixelSize, QFont::Weight weight);

// The text centred in the box: horizontally by its advance, vertically by its cap height, so that a
// letter or a number sits in the optical middle whatever the font's ascent and descent are.
void drawCentredText(QPainter& painter, const QRectF& box, const QString& text, const QFont& font, const QColor& color);
QPainterPath centredTextPath(const QRectF& box, const QString& text, const QFont& font);

// A rectangle of the given size centred in another.
QRectF centred(const QSizeF& size, const QRectF& in);

} // namespace lumenvane::Shapes
