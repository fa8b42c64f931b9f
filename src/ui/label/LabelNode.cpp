/*
 * Builds a tree of measured drawing pieces and paints it. Sizes are settled from the leaves up as
 * the factories run: a stack or wrapper takes its children by move, reads their sizes and writes
 * their offsets, so nothing is measured again when painting. Two walks go down the tree adding up
 * offsets: collect gathers item frames and texts, and paintAt draws, sending translucent nodes
 * through a layer. Shapes with a key come from an image cache kept per thread.
 */
#include "ui/label/LabelNode.h"

#include "ui/components/Shapes.h"

#include <QFontMetricsF>
#include <QImage>
#include <QCache>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace lumenvane {

namespace {

// Room around a group drawn in a layer for what draws past its frame: stroke overhang and
// antialiasing. The hover highlight is not part of a dimmed group.
constexpr qreal kLayerMargin = 3;

// The hover highlight's overhang beyond the item and its corner radius.
constexpr qreal kHighlightDx = 6;
constexpr qreal kHighlightDy = 3;
constexpr qreal kHighlightRadius = 5;

// Room around a cached shape for what it draws past its frame (the highlight's overhang, the glyph
// style's dot, strokes), and the sub-pixel positions told apart.
constexpr qreal kCacheMargin = 8;
constexpr int kSubpixelSteps = 64;
// Rasterised shapes kept, by bytes: a few hundred small glyphs.
constexpr qsizetype kCacheBytes = 4 * 1024 * 1024;

// Painting happens on the thread that owns the painter; each keeps its own copies.
QCache<QString, QImage>& shapeCache() {
    thread_local QCache<QString, QImage> cache(kCacheBytes);
    return cache;
}

} // namespace

LabelNode LabelNode::shape(const QSizeF& size, Paint paint) {
    LabelNode n;
    n.m_size = size;
    n.m_under = std::move(paint);
    return n;
}

// Shapes with equal keys and sizes share one image, so a colour that paint captures but the key
// leaves out would show up as whichever colour was drawn first.
LabelNode LabelNode::cachedShape(const QSizeF& size, const QString& key, Paint paint) {
    LabelNode n = shape(size, std::move(paint));
    n.m_underKey = key;
    return n;
}

LabelNode LabelNode::text(const QString& text, const QFont& font, const QColor& color) {
    const QFontMetricsF metrics(font);
    LabelNode n;
    n.m_size = QSizeF(metrics.horizontalAdvance(text), metrics.height());
    // drawText places the baseline, not the top, so the ascent is kept to find the baseline from
    // the frame's top.
    n.m_text = TextRun{text, font, color, metrics.ascent()};
    return n;
}

LabelNode LabelNode::row(qreal spacing, std::vector<LabelNode> children) {
    LabelNode n;
    qreal width = 0;
    qreal height = 0;
    for (const LabelNode& c : children) {
        width += c.m_size.width();
        height = std::max(height, c.m_size.height());
    }
    // Without the guard an empty row would take 1 from an unsigned 0. Widths 10, 20 and 10 with
    // spacing 4 give 48, with children at x 0, 14 and 38.
    if (!children.empty())
        width += spacing * qreal(children.size() - 1);
    qreal x = 0;
    for (LabelNode& c : children) {
        c.m_offset = QPointF(x, (height - c.m_size.height()) / 2);
        x += c.m_size.width() + spacing;
    }
    n.m_size = QSizeF(width, height);
    n.m_children = std::move(children);
    return n;
}

LabelNode LabelNode::trailingColumn(qreal spacing, std::vector<LabelNode> children) {
    LabelNode n;
    qreal width = 0;
    qreal height = 0;
    for (const LabelNode& c : children) {
        width = std::max(width, c.m_size.width());
        height += c.m_size.height();
    }
    if (!children.empty())
        height += spacing * qreal(children.size() - 1);
    qreal y = 0;
    for (LabelNode& c : children) {
        c.m_offset = QPointF(width - c.m_size.width(), y);
        y += c.m_size.height() + spacing;
    }
    n.m_size = QSizeF(width, height);
    n.m_children = std::move(children);
    return n;
}

LabelNode LabelNode::padded(qreal left, qreal top, qreal right, qreal bottom) && {
    LabelNode n;
    n.m_size = QSizeF(m_size.width() + left + right, m_size.height() + top + bottom);
    m_offset = QPointF(left, top);
    n.m_children.push_back(std::move(*this));
    return n;
}

LabelNode LabelNode::overlaid(Paint paint, const QString& cacheKey) && {
    LabelNode n;
    n.m_size = m_size;
    // Clears an offset from an earlier placement, which would shift the child inside its new
    // frame. The child keeps its own opacity, so an overlay added after withOpacity is not dimmed.
    m_offset = QPointF();
    n.m_over = std::move(paint);
    n.m_overKey = cacheKey;
    n.m_children.push_back(std::move(*this));
    return n;
}

LabelNode LabelNode::withOpacity(qreal opacity) && {
    // Repeated calls multiply: 0.5 twice gives 0.25.
    m_opacity *= opacity;
    return std::move(*this);
}

// The highlight belongs to the new outer node, so an item dimmed beforehand keeps it at full
// strength. Calling withOpacity after this instead would dim the highlight too, and the layer's
// margin of 3 would clip its side overhang of 6.
LabelNode LabelNode::asItem(Provider provider, std::optional<QColor> highlight) && {
    LabelNode n;
    n.m_size = m_size;
    n.m_item = provider;
    if (highlight) {
        n.m_underKey = QStringLiteral("highlight:") + Shapes::colourKey(*highlight);
        n.m_under = [color = *highlight](QPainter& painter, const QRectF& frame) {
            painter.setRenderHint(QPainter::Antialiasing);
            painter.fillPath(
                Shapes::roundedRect(frame.adjusted(-kHighlightDx, -kHighlightDy, kHighlightDx, kHighlightDy),
                                    kHighlightRadius, Shapes::deviceScale(painter)),
                color);
        };
    }
    m_offset = QPointF();
    n.m_children.push_back(std::move(*this));
    return n;
}

std::map<Provider, QRectF> LabelNode::itemFrames() const {
    std::map<Provider, QRectF> frames;
    // Starting at -m_offset cancels the offset that collect adds first, so frames count from this
    // node's corner even when it sits inside a stack.
    collect(-m_offset, 1, std::nullopt, &frames, nullptr);
    return frames;
}

QList<LabelText> LabelNode::texts() const {
    QList<LabelText> texts;
    collect(-m_offset, 1, std::nullopt, nullptr, &texts);
    return texts;
}

void LabelNode::collect(const QPointF& parentOrigin, qreal opacity, std::optional<Provider> item,
                        std::map<Provider, QRectF>* frames, QList<LabelText>* texts) const {
    const QPointF at = parentOrigin + m_offset;
    // opacity and item are passed by value, so what a node sets reaches its descendants but not
    // its siblings. A nested item takes over from the outer one, and a provider met twice keeps
    // the last frame.
    opacity *= m_opacity;
    if (m_item) {
        item = m_item;
        if (frames)
            (*frames)[*m_item] = QRectF(at, m_size);
    }
    if (m_text && texts)
        texts->append(LabelText{m_text->text, m_text->color, opacity, m_text->font, QRectF(at, m_size), item});
    for (const LabelNode& c : m_children)
        c.collect(at, opacity, item, frames, texts);
}

void LabelNode::paint(QPainter& painter, const QPointF& origin) const {
    paintAt(painter, origin - m_offset);
}

void LabelNode::paintAt(QPainter& painter, const QPointF& parentOrigin) const {
    const QPointF at = parentOrigin + m_offset;
    if (m_opacity <= 0)
        return;
    if (m_opacity < 1)
        paintLayer(painter, at);
    else
        paintContent(painter, at);
}

// Draws back to front: shape, text, children, overlay. The node's own opacity is left to the
// caller, which lets paintLayer use this for the inside of its group.
void LabelNode::paintContent(QPainter& painter, const QPointF& at) const {
    const QRectF frame(at, m_size);
    if (m_under)
        paintCached(painter, m_under, m_underKey, frame);
    if (m_text) {
        painter.save();
        painter.setFont(m_text->font);
        painter.setPen(m_text->color);
        painter.drawText(QPointF(at.x(), at.y() + m_text->ascent), m_text->text);
        painter.restore();
    }
    for (const LabelNode& c : m_children)
        c.paintAt(painter, at);
    if (m_over)
        paintCached(painter, m_over, m_overKey, frame);
}

void LabelNode::paintCached(QPainter& painter, const Paint& paint, const QString& key, const QRectF& frame) {
    const QTransform toDevice = painter.deviceTransform();
    // Under rotation or shear the two scale factors in the key would not describe the picture, so
    // it is drawn directly, as are shapes without a key.
    if (key.isEmpty() || toDevice.type() > QTransform::TxScale) {
        painter.save();
        paint(painter, frame);
        painter.restore();
        return;
    }
    const QRectF area = frame.adjusted(-kCacheMargin, -kCacheMargin, kCacheMargin, kCacheMargin);
    const QRectF device = toDevice.mapRect(area);
    // floor rather than truncation keeps the fraction non-negative left of or above the device
    // origin: -0.4 gives origin -1 and fraction 0.6.
    const QPoint origin(int(std::floor(device.left())), int(std::floor(device.top())));
    // A fraction of 0.6 becomes step 38, since 0.6 * 64 = 38.4. Rounding to the nearest step puts
    // the shape at most 1/128 pixel off its exact place.
    const int fx = int(std::lround((device.left() - origin.x()) * kSubpixelSteps));
    const int fy = int(std::lround((device.top() - origin.y()) * kSubpixelSteps));
    const QString fullKey = QStringLiteral("%1|%2x%3|%4,%5|%6,%7")
                                .arg(key)
                                .arg(frame.width())
                                .arg(frame.height())
                                .arg(toDevice.m11())
                                .arg(toDevice.m22())
                                .arg(fx)
                                .arg(fy);
    QCache<QString, QImage>& cache = shapeCache();
    const QImage* image = cache.object(fullKey);
    if (!image) {
        // The two extra pixels leave room for the sub-pixel shift, which can reach a whole pixel
        // when the fraction rounds up to step 64.
        auto drawn = std::make_unique<QImage>(int(std::ceil(device.width())) + 2, int(std::ceil(device.height())) + 2,
                                              QImage::Format_ARGB32_Premultiplied);
        drawn->fill(Qt::transparent);
        {
            QPainter inner(drawn.get());
            inner.setRenderHints(painter.renderHints());
            // The frame's margin corner lands on the quantised sub-pixel position within the image.
            inner.setTransform(QTransform(toDevice.m11(), 0, 0, toDevice.m22(),
                                          qreal(fx) / kSubpixelSteps - area.left() * toDevice.m11(),
                                          qreal(fy) / kSubpixelSteps - area.top() * toDevice.m22()));
            paint(inner, frame);
        }
        image = drawn.get();
        // Read before release() empties the pointer in the call below. On success the cache owns
        // the image and the raw pointer stays good for this draw; on failure QCache has already
        // deleted it, so image must not be used.
        const qsizetype cost = drawn->sizeInBytes();
        if (!cache.insert(fullKey, drawn.release(), cost)) {
            // Larger than the whole cache: draw directly.
            painter.save();
            paint(painter, frame);
            painter.restore();
            return;
        }
    }
    painter.save();
    // Makes the painter's total transform the identity, so origin counts in device pixels and the
    // image is copied unscaled. At a device pixel ratio of 2 this is a world scale of 0.5.
    painter.setWorldTransform((painter.worldTransform().inverted() * toDevice).inverted());
    painter.drawImage(origin, *image);
    painter.restore();
}

// Group opacity: the content is drawn opaque into a layer aligned to the device pixels and the
// layer is then drawn once at the node's opacity, pixel for pixel.
void LabelNode::paintLayer(QPainter& painter, const QPointF& at) const {
    const QTransform toDevice = painter.deviceTransform();
    const QRect device =
        toDevice.mapRect(QRectF(at, m_size).adjusted(-kLayerMargin, -kLayerMargin, kLayerMargin, kLayerMargin))
            .toAlignedRect();
    if (device.isEmpty())
        return;
    QImage layer(device.size(), QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        QPainter inner(&layer);
        inner.setRenderHints(painter.renderHints());
        inner.setTransform(toDevice * QTransform::fromTranslate(-device.x(), -device.y()));
        // paintContent, not paintAt, which would meet the same opacity again and open layer after
        // layer without end.
        paintContent(inner, at);
    }
    painter.save();
    // A world transform that cancels the device scale, so one layer pixel lands on one device pixel.
    const QTransform deviceScale = painter.worldTransform().inverted() * toDevice;
    painter.setWorldTransform(deviceScale.inverted());
    painter.setOpacity(painter.opacity() * m_opacity);
    painter.drawImage(device.topLeft(), layer);
    painter.restore();
}

} // namespace lumenvane
