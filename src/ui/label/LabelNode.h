#pragma once

#include "model/Usage.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QRectF>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class QPainter;

namespace lumenvane {

// A text as the label draws it, for whoever needs to know what is shown (tests, accessibility).
struct LabelText {
    QString text;
    QColor color;
    qreal opacity = 1; // the opacity of the groups it is drawn in, multiplied
    QFont font;
    QRectF frame;                     // from the drawing's top-left corner
    std::optional<Provider> provider; // the item it belongs to, if any
};

// A laid-out piece of the tray label: it has its ideal size, draws itself with QPainter and
// holds its children at fixed offsets. Stacks centre and align their children the way the label's
// layout asks; an item records its frame so that the pointer can be matched to a provider.
class LabelNode {
public:
    // Draws into the node's frame (in the painter's coordinates).
    using Paint = std::function<void(QPainter&, const QRectF&)>;

    LabelNode() = default;

    static LabelNode shape(const QSizeF& size, Paint paint);
    // A shape whose drawing depends only on its size and on everything named in key: it is drawn
    // once per device scale and sub-pixel position and then copied, since the rounded shapes and
    // cut-out letters of the gauges cost far more to rasterise than to copy.
    static LabelNode cachedShape(const QSizeF& size, const QString& key, Paint paint);
    // One line of text, as wide as its advance and as high as the font's line.
    static LabelNode text(const QString& text, const QFont& font, const QColor& color);
    // Children in a row, centred vertically, spacing apart.
    static LabelNode row(qreal spacing, std::vector<LabelNode> children);
    // Children in a column, aligned to their trailing edges, spacing apart.
    static LabelNode trailingColumn(qreal spacing, std::vector<LabelNode> children);

    // A node in a larger frame: this one at (left, top) inside it.
    LabelNode padded(qreal left, qreal top, qreal right, qreal bottom) &&;
    // Drawn over the node's frame, after its content.
    LabelNode overlaid(Paint paint, const QString& cacheKey = {}) &&;
    // The whole node composed as one group at the given opacity, so overlapping parts do not add up.
    LabelNode withOpacity(qreal opacity) &&;
    // A provider's item: its frame is recorded, and when highlighted a rounded rectangle in the
    // highlight colour lies behind it, 6 beyond its sides and 3 beyond its top and bottom.
    LabelNode asItem(Provider provider, std::optional<QColor> highlight) &&;

    QSizeF size() const { return m_size; }
    // Every item's frame, from this node's top-left corner.
    std::map<Provider, QRectF> itemFrames() const;
    // Every text in drawing order, frames from this node's top-left corner.
    QList<LabelText> texts() const;

    void paint(QPainter& painter, const QPointF& origin = {}) const;

private:
    struct TextRun {
        QString text;
        QFont font;
        QColor color;
        qreal ascent = 0;
    };

    void paintAt(QPainter& painter, const QPointF& parentOrigin) const;
    void paintContent(QPainter& painter, const QPointF& at) const;
    void paintLayer(QPainter& painter, const QPointF& at) const;
    static void paintCached(QPainter& painter, const Paint& paint, const QString& key, const QRectF& frame);
    void collect(const QPointF& parentOrigin, qreal opacity, std::optional<Provider> item,
                 std::map<Provider, QRectF>* frames, QList<LabelText>* texts) const;

    QSizeF m_size;
    QPointF m_offset; // in the parent
    Paint m_under;
    QString m_underKey; // empty: drawn every time
    Paint m_over;
    QString m_overKey;
    std::optional<TextRun> m_text;
    std::vector<LabelNode> m_children;
    qreal m_opacity = 1;
    std::optional<Provider> m_item;
};

} // namespace lumenvane
