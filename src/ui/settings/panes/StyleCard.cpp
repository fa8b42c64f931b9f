/*
 * Draws a selectable card that previews one bar style with current data and applies that style
 * when clicked. A click only writes the style to the settings; their change signal then updates
 * the checked state, so the settings stay the single source of the selection. Painting builds a
 * drawing from the settings and store, splits it into icon squares, and renders those to images
 * only when their keys or the pixel size differ from the last paint. The settings and store are
 * held by reference and must outlive the card.
 */
#include "ui/settings/panes/StyleCard.h"

#include "model/AppSettings.h"
#include "model/UsageStore.h"
#include "ui/components/Palette.h"
#include "ui/components/Shapes.h"
#include "ui/label/LabelDrawing.h"
#include "ui/settings/SettingsStyle.h"
#include "ui/settings/panes/StylePreview.h"
#include "ui/tray/StatusItemSquare.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace lumenvane {

namespace {

QFont titleFont() {
    return Shapes::systemFont(12, QFont::Medium);
}

// Shared by sizeHint() and paintEvent(), so the height reserved for the title matches the height
// it is drawn in.
qreal titleHeight() {
    return std::ceil(QFontMetricsF(titleFont()).height());
}

// The tray items' icons at the size most panels give them, side by side as a panel lays them out.
constexpr qreal kIconSize = 24;
constexpr qreal kIconSpacing = 4;

} // namespace

StyleCard::StyleCard(BarStyle style, AppSettings& settings, UsageStore& store, QWidget* parent)
    : FocusButton(parent, QAccessible::RadioButton), m_style(style), m_settings(settings), m_store(store) {
    setText(title(style));
    setAccessibleName(title(style));
    setCheckable(true);
    setChecked(isSelected());
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // nextCheckState() is empty, so the click does not toggle the button itself, and clicking the
    // selected card again leaves it checked.
    connect(this, &QAbstractButton::clicked, this, [this] { m_settings.setBarStyle(m_style); });
    connect(&m_settings, &AppSettings::barStyleChanged, this, [this] { setChecked(isSelected()); });
}

bool StyleCard::isSelected() const {
    return m_settings.barStyle() == m_style;
}

QSize StyleCard::sizeHint() const {
    const qreal height = kInset + kPreviewHeight + 6 + titleHeight() + 2 + kInset;
    return QSize(160, int(std::ceil(height)));
}

// The strip keeps 10 between the two insets, 22 in all, so a column can shrink far below the
// preferred 160.
QSize StyleCard::minimumSizeHint() const {
    return QSize(10 + 2 * int(kInset), sizeHint().height());
}

QRectF StyleCard::previewRect() const {
    return QRectF(kInset, kInset, width() - 2 * kInset, kPreviewHeight);
}

void StyleCard::paintEvent(QPaintEvent*) {
    const Palette pal = this->pal();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal scale = Shapes::deviceScale(painter);
    const QRectF card = QRectF(rect());

    painter.fillPath(Shapes::roundedRect(card, kRadius, scale), pal.card());

    // The preview: the tray items' icons, drawn as the tray draws them, centred in the strip and
    // clipped to it.
    const QRectF strip = previewRect();
    const QPainterPath stripPath = Shapes::roundedRect(strip, 5, scale);
    painter.fillPath(stripPath, pal.barStrip());
    LabelDrawing content;
    content.entries = StylePreview::entries(m_settings, m_store);
    content.style = m_style;
    content.settings = LabelSettings::from(m_settings);
    content.now = m_store.now();
    content.scheme = LabelScheme::of(pal.dark);
    const QList<StatusItemSquare> squares = StatusItemSquare::items(content);
    const qreal n = qreal(squares.size());
    // One icon is 24 wide; two are 2 * 24 + 4 = 52.
    const QRectF row = Shapes::centred(QSizeF(n * kIconSize + (n - 1) * kIconSpacing, kIconSize), strip);
    // On whole device pixels, so that each icon is copied pixel for pixel.
    const QPointF origin(std::round(row.left() * scale) / scale, std::round(row.top() * scale) / scale);
    // Rendered at device size: at scale 1.5 each icon is 36 pixels wide and fills 24 logical
    // units.
    const int pixels = int(std::lround(kIconSize * scale));
    painter.save();
    // On a narrow card the row is wider than the strip and would otherwise spill over the card's
    // edges.
    painter.setClipPath(stripPath);
    // The pixel size leads the key, so a change of scale renders the icons again even when the
    // squares are the same.
    QString key = QString::number(pixels);
    for (const StatusItemSquare& square : squares)
        key += u'|' + square.key();
    if (key != m_iconsKey) {
        m_icons.clear();
        for (const StatusItemSquare& square : squares)
            m_icons.append(square.render(pixels));
        m_iconsKey = key;
    }
    for (qsizetype i = 0; i < m_icons.size(); ++i) {
        const QRectF icon(origin.x() + qreal(i) * (kIconSize + kIconSpacing), origin.y(), kIconSize, kIconSize);
        painter.drawImage(icon, m_icons[i]);
    }
    painter.restore();

    const QRectF titleRect(kInset + 2, strip.bottom() + 6, card.width() - 2 * kInset - 4, titleHeight());
    painter.setFont(titleFont());
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetricsF(titleFont()).elidedText(text(), Qt::ElideRight, titleRect.width()));

    if (isSelected())
        Shapes::strokeInside(painter, card, kRadius, 2, pal.blue());
    else
        Shapes::strokeInside(painter, card, kRadius, 1, SettingsStyle::hairLine(pal.dark));
    // The radius shrinks with the 1.25 inset, to 6.75, so the ring's corners stay concentric with
    // the card's.
    if (showsFocusRing())
        paintFocusRing(painter, Shapes::roundedRect(card.adjusted(1.25, 1.25, -1.25, -1.25), kRadius - 1.25, scale));
}

} // namespace lumenvane
