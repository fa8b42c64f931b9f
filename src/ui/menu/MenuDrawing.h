#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QRectF>
#include <QString>

#include <functional>
#include <vector>

class QPainter;

namespace lumenvane {

// A text as the panel draws it, for whoever needs to know what is shown (tests, the benchmark).
struct PanelTextRun {
    QString text;
    QFont font;
    QColor color;
    QRectF frame;      // the line box (or the wrapped block), from the drawing's top-left corner
    qreal baseline{0}; // of a single line; unused when wrapped
    bool wrapped{false};
};

// The panel's static content laid out once per change: texts at fixed positions and shapes that draw
// themselves, painted in the order they were added.
class MenuDrawing {
public:
    using Paint = std::function<void(QPainter&)>;

    // One line with its baseline starting at origin; frame is its line box.
    void addText(const QString& text, const QFont& font, const QColor& color, const QPointF& origin,
                 const QRectF& frame);
    // Text wrapped at word boundaries inside rect, leading-aligned.
    void addWrappedText(const QString& text, const QFont& font, const QColor& color, const QRectF& rect);
    void addShape(Paint paint);
    // A shape drawn under everything added from position `at` on (see count()).
    void insertShape(std::size_t at, Paint paint);
    std::size_t count() const { return m_items.size(); }

    void paint(QPainter& painter) const;
    // Every text in drawing order.
    QList<PanelTextRun> texts() const;
    // The texts' strings in drawing order.
    QStringList strings() const;
    // The texts as one reads them: the runs of one line joined by spaces, a line break between lines.
    // Screen readers get the drawn content this way.
    QString readableText() const;

private:
    struct Item {
        int text = -1; // index into m_texts, or -1 for a shape
        Paint paint;
    };
    std::vector<Item> m_items;
    std::vector<PanelTextRun> m_texts;
};

} // namespace lumenvane
