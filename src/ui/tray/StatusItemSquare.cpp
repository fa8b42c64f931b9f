#include "ui/tray/StatusItemSquare.h"

#include "ui/components/AccountBadge.h"
#include "ui/components/AppGlyph.h"
#include "ui/components/BatteryGlyph.h"
#include "ui/components/DotsGauge.h"
#include "ui/components/MiniBars.h"
#include "ui/components/Palette.h"
#include "ui/components/PieGauge.h"
#include "ui/components/ProgressBar.h"
#include "ui/components/RingGauge.h"
#include "ui/components/Shapes.h"
#include "ui/components/VerticalBar.h"
#include "ui/label/LabelDrawing.h"

#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <functional>

namespace lumenvane {

namespace {

using Window = std::optional<LimitWindow>;

// The square is laid out on a grid of 24 units, whatever its size in pixels.
constexpr qreal kUnits = 24;

std::optional<qint64> remainingOf(const Window& w) {
    return w ? std::optional<qint64>(w->remaining) : std::nullopt;
}

// The label's words as the square's lines, without their "%": a square has no room for the sign,
// and every number in it is a percentage left. The note (classic's countdown) goes to note.
void takeWords(StatusItemSquare& s, const LabelDrawing& c, const QList<LabelWord>& words) {
    for (const LabelWord& w : words) {
        if (w.note) {
            s.note = w.text;
            continue;
        }
        QString text = w.text;
        if (text.endsWith(u'%'))
            text.chop(1);
        s.lines.append(StatusItemSquare::Line{text, c.textTone(w.window)});
    }
}

bool showsBadge(BarStyle style) {
    switch (style) {
    case BarStyle::classic:
    case BarStyle::battery:
    case BarStyle::stacked:
    case BarStyle::dots:
    case BarStyle::twinBars:
    case BarStyle::countdown:
    case BarStyle::underline:
        return true;
    default:
        return false;
    }
}

// Draws something of natural size scaled evenly to fit the target, centred in it.
template <typename Paint> void fitted(QPainter& p, const QSizeF& natural, const QRectF& target, Paint paint) {
    const qreal k = std::min(target.width() / natural.width(), target.height() / natural.height());
    p.save();
    p.translate(target.center());
    p.scale(k, k);
    paint(p, QRectF(QPointF(-natural.width() / 2, -natural.height() / 2), natural));
    p.restore();
}

struct TextFit {
    QFont font;
    QStringList lines;
    QList<QColor> colors;
    qreal capHeight = 0;
    qreal gap = 0;
};

// The largest bold whole-pixel font at which the lines fit the box, one above the other.
std::optional<TextFit> fit(const QStringList& lines, const QList<QColor>& colors, const QSizeF& box) {
    for (int px = int(box.height() * 1.6); px >= 4; --px) {
        const QFont font = Shapes::systemFont(px, QFont::Bold);
        const QFontMetricsF fm(font);
        qreal width = 0;
        for (const QString& line : lines) {
            // A lone dash at full width would read as a bar: it gets half the width.
            const qreal advance = fm.horizontalAdvance(line);
            width = std::max(width, line == QStringLiteral("\u2014") ? 2 * advance : advance);
        }
        const qreal gap = std::max(1.0, fm.capHeight() * 0.3);
        const qreal height = lines.size() * fm.capHeight() + (lines.size() - 1) * gap;
        if (width <= box.width() && height <= box.height())
            return TextFit{font, lines, colors, fm.capHeight(), gap};
    }
    return std::nullopt;
}

// The lines centred in the box as large as they fit; a single line with a space ("2h 05m") may
// break in two when that gives larger digits.
void drawLines(QPainter& p, const QRectF& box, const QList<StatusItemSquare::Line>& lines) {
    if (lines.isEmpty())
        return;
    QStringList texts;
    QList<QColor> colors;
    for (const auto& [text, color] : lines) {
        texts.append(text);
        colors.append(color);
    }
    std::optional<TextFit> best = fit(texts, colors, box.size());
    if (texts.size() == 1 && texts.first().contains(u' ')) {
        const QStringList words = texts.first().split(u' ');
        const auto broken = fit(words, QList<QColor>(words.size(), colors.first()), box.size());
        if (broken && (!best || broken->font.pixelSize() > best->font.pixelSize()))
            best = broken;
    }
    if (!best)
        return;
    const QFontMetricsF fm(best->font);
    const qreal height = best->lines.size() * best->capHeight + (best->lines.size() - 1) * best->gap;
    qreal baseline = box.center().y() - height / 2 + best->capHeight;
    p.save();
    p.setFont(best->font);
    for (int i = 0; i < best->lines.size(); ++i) {
        const QString& line = best->lines[i];
        p.setPen(best->colors[i]);
        p.drawText(QPointF(box.center().x() - fm.horizontalAdvance(line) / 2, baseline), line);
        baseline += best->capHeight + best->gap;
    }
    p.restore();
}

// The monochrome account badge fitted to r on a transparent layer of the icon's size. The letter's
// cut-out comes out a shade different once the text engine has drawn other text, so each badge is
// drawn once and kept: equal squares then give equal pixels, which the icon cache relies on.
QImage badgeLayer(Provider provider, const QColor& foreground, int size, const QRectF& r) {
    static QHash<QString, QImage> layers;
    const QString key = QStringLiteral("%1|%2|%3|%4,%5,%6,%7")
                            .arg(rawValue(provider), Shapes::colourKey(foreground))
                            .arg(size)
                            .arg(r.x())
                            .arg(r.y())
                            .arg(r.width())
                            .arg(r.height());
    auto it = layers.constFind(key);
    if (it == layers.constEnd()) {
        QImage layer(size, size, QImage::Format_ARGB32_Premultiplied);
        layer.fill(Qt::transparent);
        QPainter p(&layer);
        p.setRenderHint(QPainter::Antialiasing);
        // The letter larger than the label's badge has it: at 16 px every pixel of it counts.
        const AccountBadge badge{provider, 15, 4, 12, true};
        fitted(p, badge.naturalSize(), r,
               [&](QPainter& painter, const QRectF& f) { badge.paint(painter, f, foreground); });
        p.end();
        it = layers.insert(key, layer);
    }
    return *it;
}

} // namespace

StatusItemSquare StatusItemSquare::entry(const LabelDrawing& c, const LabelEntry& e) {
    StatusItemSquare s;
    s.dark = c.scheme.dark;
    s.style = c.style;
    s.brand = e.provider;
    const Window w = c.chosen(e.usage);
    const Window five = e.usage ? e.usage->fiveHour : std::nullopt;
    const Window week = e.usage ? e.usage->weekly : std::nullopt;
    const bool noWeekly = e.usage && e.usage->hasNoWeeklyLimit();
    if (showsBadge(c.style) && c.icon(e.provider))
        s.badge = e.provider;
    s.dimmed = !w;
    const Gauge chosen{remainingOf(w), c.textTone(w)};
    takeWords(s, c, c.words(e));
    switch (c.style) {
    case BarStyle::classic:
        s.gauges = {Gauge{remainingOf(five), c.textTone(five)}, Gauge{remainingOf(week), c.textTone(week)}};
        s.showsBottom = !noWeekly;
        break;
    case BarStyle::ring:
    case BarStyle::tight:
        s.letter = e.provider;
        s.gauges = {Gauge{w ? w->remaining : 0, c.textTone(w)}};
        break;
    case BarStyle::battery:
    case BarStyle::pie:
    case BarStyle::underline:
        s.gauges = {chosen};
        break;
    case BarStyle::stacked:
        s.dimmed = !e.usage;
        break;
    case BarStyle::text:
    case BarStyle::capsule:
    case BarStyle::glyph: // drawn whole by glyph()
        s.letter = e.provider;
        break;
    case BarStyle::dots:
        s.gauges = {chosen};
        break;
    case BarStyle::twinBars:
        s.gauges = {Gauge{remainingOf(five), c.textTone(five)}};
        if (!noWeekly)
            s.gauges.append(Gauge{remainingOf(week), c.textTone(week)});
        s.dimmed = !e.usage;
        break;
    case BarStyle::countdown:
        break;
    }
    return s;
}

StatusItemSquare StatusItemSquare::tightest(const LabelDrawing& c) {
    StatusItemSquare s;
    s.dark = c.scheme.dark;
    s.style = BarStyle::tight;
    QList<LabelWord> words = c.tightWords();
    // The ring has no room for the countdown.
    words.removeIf([](const LabelWord& w) { return w.note; });
    takeWords(s, c, words);
    const auto pick = c.tightest();
    if (!pick) {
        s.gauges = {Gauge{0, c.scheme.primary}};
        s.dimmed = true;
        return s;
    }
    s.brand = pick->first;
    s.letter = pick->first;
    s.gauges = {Gauge{pick->second.remaining, c.textTone(pick->second)}};
    return s;
}

StatusItemSquare StatusItemSquare::glyph(const LabelDrawing& c) {
    StatusItemSquare s;
    s.dark = c.scheme.dark;
    s.style = BarStyle::glyph;
    s.dot = c.glyphDot();
    return s;
}

StatusItemSquare StatusItemSquare::application(bool dark) {
    StatusItemSquare s;
    s.dark = dark;
    s.style = BarStyle::glyph;
    s.appGlyph = true;
    return s;
}

QList<StatusItemSquare> StatusItemSquare::items(const LabelDrawing& c) {
    if (c.entries.isEmpty())
        return {application(c.scheme.dark)};
    if (c.style == BarStyle::glyph)
        return {glyph(c)};
    if (c.style == BarStyle::tight)
        return {tightest(c)};
    QList<StatusItemSquare> squares;
    for (const LabelEntry& e : c.entries)
        squares.append(entry(c, e));
    return squares;
}

QColor StatusItemSquare::plate(bool dark, std::optional<Provider> brand) {
    const QColor neutral = dark ? QColor(30, 31, 34) : QColor(250, 250, 251);
    if (!brand)
        return neutral;
    // As much of the brand as keeps every tone (red, the low colours, primary) at 3:1 or more on it.
    const qreal share = dark ? 0.35 : 0.22;
    const QColor b = lumenvane::brand(*brand);
    const auto mix = [share](int n, int c) { return int(std::lround(n * (1 - share) + c * share)); };
    return QColor(mix(neutral.red(), b.red()), mix(neutral.green(), b.green()), mix(neutral.blue(), b.blue()));
}

QColor StatusItemSquare::rim(bool dark, std::optional<Provider> brand) {
    if (brand)
        return lumenvane::brand(*brand);
    return Shapes::withOpacity(LabelScheme::of(dark).primary, 0.3);
}

QString StatusItemSquare::key() const {
    QStringList parts{QString::number(dark),
                      rawValue(style),
                      QString::number(appGlyph),
                      brand ? rawValue(*brand) : QString(),
                      badge ? rawValue(*badge) : QString(),
                      letter ? rawValue(*letter) : QString(),
                      note,
                      QString::number(showsBottom),
                      dot ? Shapes::colourKey(*dot) : QString(),
                      QString::number(dimmed)};
    for (const auto& [text, color] : lines)
        parts << text << Shapes::colourKey(color);
    for (const Gauge& g : gauges)
        parts << (g.pct ? QString::number(*g.pct) : QStringLiteral("-")) << Shapes::colourKey(g.fill);
    return parts.join(u'|');
}

QImage StatusItemSquare::render(int size) const {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    paintOn(p, size);
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

void StatusItemSquare::paintOn(QPainter& p, int size) const {
    const qreal u = size / kUnits;
    const LabelScheme scheme = LabelScheme::of(dark);
    const QColor primary = scheme.primary;
    const auto box = [u](qreal x, qreal y, qreal w, qreal h) { return QRectF(x * u, y * u, w * u, h * u); };

    // The plate, with a rim that sets it off a panel of its own shade; a provider's rim is its brand
    // colour, whole pixels wide so that it stays crisp at every size.
    const QRectF plateRect(0, 0, size, size);
    const qreal corner = 5 * u;
    p.fillPath(Shapes::roundedRect(plateRect, corner), plate(dark, brand));
    const qreal rimWidth = brand ? std::max(1.0, std::floor(1.5 * u + 0.25)) : std::max(1.0, 0.75 * u);
    Shapes::strokeInside(p, plateRect, corner, rimWidth, rim(dark, brand));

    const QRectF inner = box(2, 2, 20, 20);
    const qreal faint = dimmed ? LabelDrawing::kDimmed : 1.0;

    if (appGlyph || style == BarStyle::glyph) {
        fitted(p, AppGlyph::naturalSize(), box(3, 3, 18, 18), [&](QPainter& painter, const QRectF& r) {
            AppGlyph::paint(painter, r, primary);
            if (dot) {
                // Over the top-trailing corner, as the label draws it.
                painter.setPen(Qt::NoPen);
                painter.setBrush(*dot);
                painter.drawEllipse(QRectF(r.right() - 6 + 1, r.top() + 1, 6, 6));
            }
        });
        return;
    }

    if (style == BarStyle::ring || style == BarStyle::tight) {
        RingGauge ring;
        ring.pct = gauges.value(0).pct.value_or(0);
        ring.stroke = gauges.value(0).fill;
        ring.box = kUnits;
        ring.radius = 9.6;
        ring.lineWidth = 2.4;
        p.setOpacity(faint);
        fitted(p, ring.naturalSize(), plateRect,
               [&](QPainter& painter, const QRectF& r) { ring.paint(painter, r, primary); });
        p.setOpacity(1);
        if (letter) {
            // The letter above the number, both inside the ring.
            drawLines(p, box(8.5, 5, 7, 4.6), {Line{AccountBadge::letter(*letter), primary}});
            p.setOpacity(faint);
            drawLines(p, box(6, 10.8, 12, 7.4), lines);
        } else {
            p.setOpacity(faint);
            drawLines(p, box(6, 7, 12, 10), lines);
        }
        return;
    }

    // Every other style: the account's tag (badge or letter) and a small gauge on a header row, the
    // numbers large below it.
    const auto paintTag = [&](const QRectF& r) {
        if (badge) {
            p.drawImage(0, 0, badgeLayer(*badge, primary, size, r));
        } else if (letter) {
            drawLines(p, r, {Line{AccountBadge::letter(*letter), primary}});
        }
    };
    const bool tag = badge || letter;

    if (style == BarStyle::twinBars) {
        // The bars stand full height beside the tag.
        const QRectF barsBox = tag ? box(11, 2, 11, 20) : inner;
        if (tag)
            paintTag(box(2, 8, 8, 8));
        const int n = int(gauges.size());
        const QSizeF natural(n * 4 + (n - 1) * 2, 14);
        p.setOpacity(faint);
        fitted(p, natural, barsBox, [&](QPainter& painter, const QRectF& r) {
            for (int i = 0; i < n; ++i)
                VerticalBar{gauges[i].pct, gauges[i].fill, 4, 14}.paint(
                    painter, QRectF(r.left() + i * 6, r.top(), 4, 14), primary);
        });
        return;
    }

    if (style == BarStyle::capsule)
        Shapes::strokeInside(p, box(1.5, 1.5, 21, 21), 6 * u, std::max(1.0, 1.2 * u),
                             Shapes::withOpacity(primary, 0.5));

    // The header's gauge, if the style has one there.
    std::function<void(const QRectF&)> headerGauge;
    qreal headerGaugeWidth = 11;
    if (style == BarStyle::classic && !note.isEmpty()) {
        headerGaugeWidth = 12.5;
        headerGauge = [&](const QRectF& r) { drawLines(p, r, {Line{note, scheme.secondary}}); };
    } else if (style == BarStyle::classic) {
        const MiniBars bars{gauges.value(0).pct, gauges.value(1).pct, gauges.value(0).fill, gauges.value(1).fill,
                            showsBottom};
        headerGauge = [&, bars](const QRectF& r) {
            fitted(p, MiniBars::naturalSize(), r,
                   [&](QPainter& painter, const QRectF& f) { bars.paint(painter, f, primary); });
        };
    } else if (style == BarStyle::battery) {
        const BatteryGlyph battery{gauges.value(0).pct.value_or(0), gauges.value(0).fill};
        headerGauge = [&, battery](const QRectF& r) {
            fitted(p, BatteryGlyph::naturalSize(), r,
                   [&](QPainter& painter, const QRectF& f) { battery.paint(painter, f, primary); });
        };
    } else if (style == BarStyle::pie) {
        const PieGauge pie{gauges.value(0).pct, gauges.value(0).fill, 14};
        headerGaugeWidth = 8;
        headerGauge = [&, pie](const QRectF& r) {
            fitted(p, pie.naturalSize(), r,
                   [&](QPainter& painter, const QRectF& f) { pie.paint(painter, f, primary); });
        };
    }

    // Two stacked numbers need more height than one: their header is smaller.
    const qreal headerHeight = style == BarStyle::stacked && lines.size() > 1 ? 6 : 8;
    const bool header = tag || headerGauge;
    if (tag && headerGauge) {
        paintTag(box(2, 2, 8, 8));
        p.setOpacity(faint);
        headerGauge(box(22 - headerGaugeWidth, 2, headerGaugeWidth, 8));
    } else if (tag) {
        paintTag(box(12 - headerHeight / 2, 2, headerHeight, headerHeight));
    } else if (headerGauge) {
        p.setOpacity(faint);
        headerGauge(box(2, 2, 20, 8));
    }
    p.setOpacity(faint);

    QRectF body = header ? box(2, 3 + headerHeight, 20, 19 - headerHeight) : inner;
    if (style == BarStyle::dots) {
        const DotsGauge dots{gauges.value(0).pct, gauges.value(0).fill};
        fitted(p, DotsGauge::naturalSize(), body, [&](QPainter& painter, const QRectF& f) { dots.paint(painter, f); });
        return;
    }
    if (style == BarStyle::underline) {
        const qreal h = 2.5 * u;
        const ProgressBar bar{gauges.value(0).pct.value_or(0), h, Shapes::withOpacity(primary, 0.25),
                              gauges.value(0).fill};
        bar.paint(p, QRectF(body.left() + u, body.bottom() - h, body.width() - 2 * u, h));
        body.setBottom(body.bottom() - h - u);
    }
    drawLines(p, body, lines);
}

} // namespace lumenvane
