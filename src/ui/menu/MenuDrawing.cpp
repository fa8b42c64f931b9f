/*
 * Records the panel's content as a list of items and replays it through a QPainter. Each item is
 * either a shape's closure or an index into a separate list of texts, so a shape can be slipped in
 * between without disturbing the texts. The readers at the end walk the same records to give the
 * shown texts back as runs, strings or one readable block.
 */
#include "ui/menu/MenuDrawing.h"

#include <QPainter>
#include <QStringList>

#include <cmath>
#include <optional>
#include <utility>

namespace lumenvane {

void MenuDrawing::addText(const QString& text, const QFont& font, const QColor& color, const QPointF& origin,
                          const QRectF& frame) {
    // paint takes a line's x from frame.left(), so the frame is moved to start at origin.x() and
    // only the y is kept as the baseline.
    m_texts.push_back({text, font, color, frame, origin.y(), false});
    m_texts.back().frame.moveLeft(origin.x());
    m_items.push_back({int(m_texts.size() - 1), {}});
}

void MenuDrawing::addWrappedText(const QString& text, const QFont& font, const QColor& color, const QRectF& rect) {
    m_texts.push_back({text, font, color, rect, 0, true});
    m_items.push_back({int(m_texts.size() - 1), {}});
}

void MenuDrawing::addShape(Paint paint) {
    m_items.push_back({-1, std::move(paint)});
}

void MenuDrawing::insertShape(std::size_t at, Paint paint) {
    // Only m_items shifts, so the indices into m_texts stay right. A position past the end
    // appends.
    m_items.insert(m_items.begin() + std::ptrdiff_t(std::min(at, m_items.size())), Item{-1, std::move(paint)});
}

void MenuDrawing::paint(QPainter& painter) const {
    for (const Item& item : m_items) {
        if (item.text < 0) {
            // A shape may change the pen, brush or hints; save and restore keep that from the
            // items after it.
            painter.save();
            item.paint(painter);
            painter.restore();
            continue;
        }
        const PanelTextRun& run = m_texts[std::size_t(item.text)];
        painter.setFont(run.font);
        painter.setPen(run.color);
        if (run.wrapped)
            painter.drawText(run.frame, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, run.text);
        else
            painter.drawText(QPointF(run.frame.left(), run.baseline), run.text);
    }
}

QList<PanelTextRun> MenuDrawing::texts() const {
    QList<PanelTextRun> out;
    for (const Item& item : m_items)
        if (item.text >= 0)
            out.append(m_texts[std::size_t(item.text)]);
    return out;
}

QString MenuDrawing::readableText() const {
    QString out;
    std::optional<qreal> lineCentre; // of the line being read; none after a wrapped block
    // Texts are only ever appended, so m_texts is already in drawing order.
    for (const PanelTextRun& run : m_texts) {
        if (run.text.isEmpty())
            continue;
        // Runs of one line share their line box's vertical centre (within rounding).
        const bool sameLine = lineCentre && !run.wrapped && std::abs(*lineCentre - run.frame.center().y()) < 1;
        if (!out.isEmpty())
            out += sameLine ? u' ' : u'\n';
        out += run.text;
        lineCentre = run.wrapped ? std::nullopt : std::optional(run.frame.center().y());
    }
    return out;
}

QStringList MenuDrawing::strings() const {
    QStringList out;
    for (const PanelTextRun& run : texts())
        out << run.text;
    return out;
}

} // namespace lumenvane
