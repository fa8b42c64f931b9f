/*
 * Keeps the whole text in m_full and gives QLabel just the version that fits, recomputed when the
 * text, width or font changes. Size hints are measured from m_full: taken from the shortened text,
 * they would keep the label narrow after space became available.
 */
#include "ui/settings/ElidedLabel.h"

#include <QEvent>
#include <QFontMetrics>

#include <cmath>

namespace lumenvane {

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFullText(text);
}

void ElidedLabel::setFullText(const QString& text) {
    m_full = text;
    // A screen reader reads the whole text, not what fits.
    setAccessibleName(text);
    elide();
    updateGeometry();
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    return QSize(metrics.horizontalAdvance(m_full) + 2, metrics.height());
}

QSize ElidedLabel::minimumSizeHint() const {
    const QFontMetrics metrics(font());
    // Eight ellipses wide at the least, unless the whole text needs less: with a 12 px ellipsis, a
    // 300 px text may shrink to 96, while a 50 px text asks for 52.
    return QSize(std::min(sizeHint().width(), metrics.horizontalAdvance(QStringLiteral("…")) * 8), metrics.height());
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        elide();
}

void ElidedLabel::elide() {
    const QFontMetrics metrics(font());
    const QString shown = metrics.elidedText(m_full, Qt::ElideMiddle, width());
    if (shown != text())
        setText(shown);
}

} // namespace lumenvane
