/*
 * Turns the store, the settings and the appearance into what a tray item shows: square icons in
 * several sizes, a text label with its widest form, and a tooltip. build first gathers one
 * StatusBarContent, which the drawing, the cache key and the label text then read, so they agree
 * on one state. With a cache, icons are redrawn when the string from iconKey differs from the
 * cached one, so whatever paintIcon draws from must also be reflected in that key.
 */
#include "ui/menu/StatusItemContent.h"

#include "model/AppSettings.h"
#include "model/Fmt.h"
#include "model/UsageStore.h"
#include "ui/components/AppGlyph.h"
#include "ui/components/RingGauge.h"
#include "ui/components/Shapes.h"
#include "ui/menu/BarTooltipView.h"
#include "ui/menu/MenuBarLabel.h"
#include "ui/menu/StatusBarContent.h"

#include <QPainter>

#include <algorithm>
#include <set>

namespace lumenvane {

namespace {

// Leaves hovered unset, so the icon carries no hover highlight.
StatusBarContent contentOf(const UsageStore& store, const AppSettings& settings, bool dark) {
    StatusBarContent content;
    content.entries = MenuBarLabel::entries(store, settings);
    content.style = settings.barStyle();
    content.settings = BarSettings::from(settings);
    content.now = store.now();
    content.scheme = LabelScheme::of(dark);
    return content;
}

// The tightest window among the shown providers with data, as the tight style picks it.
std::optional<std::pair<Provider, LimitWindow>> tightest(const StatusBarContent& content) {
    std::optional<std::pair<Provider, LimitWindow>> pick;
    for (const BarEntry& e : content.entries) {
        if (!e.usage)
            continue;
        const auto t = e.usage->tightest();
        // The strict comparison keeps the earlier entry on a tie: with 40 and 40 the first one
        // stays, and a later 39 replaces it.
        if (t && (!pick || t->window.remaining < pick->second.remaining))
            pick = std::make_pair(e.provider, t->window);
    }
    return pick;
}

// Draws in the label's 18-point box, scaled to the icon.
void paintIcon(QPainter& painter, const StatusBarContent& content) {
    const QRectF box(QPointF(), AppGlyph::naturalSize());
    const QColor primary = content.scheme.primary;
    // Without entries the plain application glyph is drawn whatever the style, so this test comes
    // before the one for the glyph style.
    if (content.entries.isEmpty()) {
        AppGlyph::paint(painter, box, primary);
        return;
    }
    if (content.style == BarStyle::glyph) {
        content.layout().paint(painter, QPointF());
        return;
    }
    RingGauge ring;
    ring.box = 18;
    ring.radius = 7.2;
    ring.lineWidth = 1.6;
    const auto pick = tightest(content);
    // No shown provider has a window: the ring is empty, dimmed and without a letter. The opacity
    // is not reset, which works because drawIcon ends the painter right after this call.
    if (!pick) {
        ring.pct = 0;
        ring.stroke = primary;
        painter.setOpacity(StatusBarContent::kDimmed);
        ring.paint(painter, box, primary);
        return;
    }
    ring.pct = pick->second.remaining;
    ring.stroke = content.textTone(pick->second);
    // The track carries the tone too, so that an empty window still shows red in a small icon.
    ring.track = Shapes::withOpacity(ring.stroke, 0.3);
    const QString letter = StatusBarContent::letter(pick->first);
    ring.center = [letter, primary](QPainter& p, const QRectF& r) {
        Shapes::drawCentredText(p, r, letter, Shapes::systemFont(8, QFont::Bold), primary);
    };
    ring.paint(painter, box, primary);
}

// Everything the icon's drawing depends on.
QString iconKey(const StatusBarContent& content) {
    QString key = QStringLiteral("%1:%2:").arg(content.scheme.dark).arg(content.entries.isEmpty());
    if (content.style == BarStyle::glyph) {
        // The glyph's dot follows the windows the bar number picks.
        key += QStringLiteral("glyph:%1:%2:%3").arg(content.settings.lowColorOn).arg(content.settings.lowThreshold);
        key += QStringLiteral(":%1").arg(int(content.settings.lowColor));
        // The remaining values go in rather than the dot's colour, so a fall from 80 to 79 redraws
        // the glyph even when it looks the same.
        for (const BarEntry& e : content.entries) {
            const auto w = content.chosen(e.usage);
            key += w ? QStringLiteral(":%1").arg(w->remaining) : QStringLiteral(":-");
        }
        return key;
    }
    // The tone stands in for the low-colour settings: a new threshold alters the key only when it
    // changes the ring's colour. Without a pick the key ends after the two flags, which matches
    // the dimmed ring.
    if (const auto pick = tightest(content)) {
        key += QStringLiteral("ring:%1:%2:%3")
                   .arg(rawValue(pick->first))
                   .arg(pick->second.remaining)
                   .arg(content.textTone(pick->second).rgba(), 0, 16);
    }
    return key;
}

QImage drawIcon(const StatusBarContent& content, int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it is cleared before drawing.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // A 36-pixel icon gives 36 / 18 = 2, so paintIcon can keep working in points.
    const qreal scale = size / AppGlyph::naturalSize().width();
    painter.scale(scale, scale);
    paintIcon(painter, content);
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

} // namespace

QImage StatusItemContent::icon(const UsageStore& store, const AppSettings& settings, bool dark, int size) {
    return drawIcon(contentOf(store, settings, dark), size);
}

StatusItemContent StatusItemContent::build(const UsageStore& store, const AppSettings& settings, bool dark,
                                           IconCache* cache) {
    const StatusBarContent content = contentOf(store, settings, dark);
    StatusItemContent result;

    const QString key = iconKey(content);
    // A fresh cache holds no icons and so cannot count as a hit.
    if (cache && cache->key == key && !cache->icons.isEmpty()) {
        result.icons = cache->icons;
    } else {
        // The set sorts and removes duplicates: 16, 22, 24, 32, 48 and their doubles give 16, 22,
        // 24, 32, 44, 48, 64, 96, as 32 and 48 occur twice.
        std::set<int> sizes;
        for (int size : kIconSizes) {
            sizes.insert(size);
            sizes.insert(size * 2);
        }
        for (int size : sizes)
            result.icons.append(drawIcon(content, size));
        if (cache)
            *cache = IconCache{key, result.icons};
    }

    if (content.style != BarStyle::glyph) {
        QStringList parts;
        QStringList guides;
        for (const BarEntry& e : content.entries) {
            const QString letter = StatusBarContent::letter(e.provider);
            parts.append(letter + ' ' + Fmt::barValue(content.chosen(e.usage), content.now));
            guides.append(letter + QStringLiteral(" 100%"));
        }
        result.label = parts.join(QStringLiteral("  "));
        result.labelGuide = guides.join(QStringLiteral("  "));
    }

    result.toolTipTitle = QStringLiteral("Lumenvane");
    result.toolTipBody = BarTooltipView::body(store, settings);
    return result;
}

// Returns a single content that covers all shown providers, so its provider stays unset. The
// lookup by key creates the cache on first use.
QList<StatusItemContent> StatusItemContent::buildAll(const UsageStore& store, const AppSettings& settings, bool dark,
                                                    IconCaches* caches) {
    const QString key = QStringLiteral("label");
    StatusItemContent content = build(store, settings, dark, caches ? &(*caches)[key] : nullptr);
    content.key = key;
    return {content};
}

} // namespace lumenvane
