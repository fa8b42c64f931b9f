#include "ui/label/LabelDrawing.h"

#include "model/Fmt.h"
#include "ui/components/AppGlyph.h"
#include "ui/components/BatteryGlyph.h"
#include "ui/components/DotsGauge.h"
#include "ui/components/MiniBars.h"
#include "ui/components/PieGauge.h"
#include "ui/components/ProgressBar.h"
#include "ui/components/RingGauge.h"
#include "ui/components/Shapes.h"
#include "ui/components/VerticalBar.h"

#include <QPainter>

#include <vector>

namespace lumenvane {

namespace {

using Nodes = std::vector<LabelNode>;
using Window = std::optional<LimitWindow>;

std::optional<qint64> remainingOf(const Window& w) {
    return w ? std::optional<qint64>(w->remaining) : std::nullopt;
}

// "—" without a window, else "42%".
QString percentText(const Window& w) {
    return w ? QStringLiteral("%1%").arg(w->remaining) : QStringLiteral("\u2014");
}

QString countdown(const LimitWindow& w, const QDateTime& now) {
    return Fmt::short_(double(now.msecsTo(*w.resetsAt)) / 1000.0);
}

// Cache keys: everything a glyph's drawing depends on besides its frame.
QString num(std::optional<qint64> v) {
    return v ? QString::number(*v) : QStringLiteral("-");
}
QString key(const AccountBadge& g, const QColor& fg) {
    return QStringLiteral("badge:%1:%2:%3:%4:%5:%6")
        .arg(rawValue(g.provider))
        .arg(g.size)
        .arg(g.radius)
        .arg(g.fontSize)
        .arg(g.monochrome)
        .arg(Shapes::colourKey(fg));
}
QString key(const MiniBars& g, const QColor& fg) {
    return QStringLiteral("mini:%1:%2:%3:%4:%5:%6")
        .arg(num(g.top), num(g.bottom), Shapes::colourKey(g.topFill), Shapes::colourKey(g.bottomFill))
        .arg(g.showsBottom)
        .arg(Shapes::colourKey(fg));
}
QString key(const BatteryGlyph& g, const QColor& fg) {
    return QStringLiteral("battery:%1:%2:%3").arg(g.pct).arg(Shapes::colourKey(g.fill), Shapes::colourKey(fg));
}
QString key(const VerticalBar& g, const QColor& fg) {
    return QStringLiteral("vbar:%1:%2:%3:%4:%5")
        .arg(num(g.pct), Shapes::colourKey(g.fill))
        .arg(g.width)
        .arg(g.height)
        .arg(Shapes::colourKey(fg));
}
QString key(const PieGauge& g, const QColor& fg) {
    return QStringLiteral("pie:%1:%2:%3:%4")
        .arg(num(g.pct), Shapes::colourKey(g.fill))
        .arg(g.size)
        .arg(Shapes::colourKey(fg));
}

QFont secondaryFont() {
    return Shapes::systemFont(12, QFont::Normal);
}

// Builds the styles; every function here reads only the content it is given.
class Styles {
public:
    explicit Styles(const LabelDrawing& content) : c(content), primary(content.scheme.primary) {}

    LabelNode build() const {
        switch (c.style) {
        case BarStyle::tight:
            return tight();
        case BarStyle::capsule:
            return capsule();
        case BarStyle::glyph:
            return glyph();
        default:
            break;
        }
        Nodes items;
        for (const LabelEntry& e : c.entries)
            items.push_back(c.barItem(e.provider, perProvider(e)));
        return LabelNode::row(LabelDrawing::kItemSpacing, std::move(items));
    }

private:
    const LabelDrawing& c;
    QColor primary;

    LabelNode perProvider(const LabelEntry& e) const {
        const Window w = c.chosen(e.usage);
        const bool windowDim = !w;
        const bool usageDim = !e.usage;
        switch (c.style) {
        case BarStyle::classic:
            return dimmed(classic(e, w), windowDim);
        case BarStyle::ring:
            return dimmed(LabelNode::row(4, {ring(e.provider, w ? w->remaining : 0, c.textTone(w)), valueText(w)}),
                          windowDim);
        case BarStyle::battery:
            return dimmed(withIcon(e.provider, 4, {battery(w), valueText(w)}), windowDim);
        case BarStyle::stacked:
            return dimmed(stacked(e), usageDim);
        case BarStyle::text:
            return dimmed(textItem(e.provider, w), windowDim);
        case BarStyle::dots:
            return dimmed(withIcon(e.provider, 5, {dots(w)}), windowDim);
        case BarStyle::twinBars:
            return dimmed(twinBars(e), usageDim);
        case BarStyle::countdown:
            return dimmed(withIcon(e.provider, 5, {countdownText(w)}), windowDim);
        case BarStyle::pie:
            return dimmed(LabelNode::row(5, {pie(w), valueText(w)}), windowDim);
        case BarStyle::underline:
            return dimmed(withIcon(e.provider, 5, {underlined(w)}), windowDim);
        case BarStyle::tight:
        case BarStyle::capsule:
        case BarStyle::glyph:
            break;
        }
        return {};
    }

    static LabelNode dimmed(LabelNode node, bool dim) {
        return dim ? std::move(node).withOpacity(LabelDrawing::kDimmed) : node;
    }

    LabelNode text(const QString& s, const QColor& color) const {
        return LabelNode::text(s, LabelDrawing::font(), color);
    }

    // Fmt::barValue of the window, in its tone.
    LabelNode valueText(const Window& w) const { return text(Fmt::barValue(w, c.now), c.textTone(w)); }

    // The icon (when shown) followed by the parts, spacing apart.
    LabelNode withIcon(Provider p, qreal spacing, Nodes parts) const {
        if (const auto badge = c.icon(p)) {
            parts.insert(parts.begin(),
                         LabelNode::cachedShape(badge->naturalSize(), key(*badge, primary),
                                                [b = *badge, fg = primary](QPainter& painter, const QRectF& r) {
                                                    b.paint(painter, r, fg);
                                                }));
        }
        return LabelNode::row(spacing, std::move(parts));
    }

    // The ring gauges of the label: 18 / 7.2 / 1.6, no track colour, the letter or nothing in the middle.
    LabelNode ring(std::optional<Provider> p, qint64 pct, const QColor& stroke) const {
        RingGauge g;
        g.pct = pct;
        g.stroke = stroke;
        g.box = 18;
        g.radius = 7.2;
        g.lineWidth = 1.6;
        const QString letter = p ? LabelDrawing::letter(*p) : QString();
        if (p) {
            g.center = [letter, fg = primary](QPainter& painter, const QRectF& box) {
                Shapes::drawCentredText(painter, box, letter, Shapes::systemFont(8, QFont::Bold), fg);
            };
        }
        return LabelNode::cachedShape(
            g.naturalSize(),
            QStringLiteral("ring:%1:%2:%3:%4")
                .arg(pct)
                .arg(Shapes::colourKey(stroke), letter, Shapes::colourKey(primary)),
            [g, fg = primary](QPainter& painter, const QRectF& r) { g.paint(painter, r, fg); });
    }

    template <typename G> LabelNode gauge(G g) const {
        return LabelNode::cachedShape(
            g.naturalSize(), key(g, primary),
            [g, fg = primary](QPainter& painter, const QRectF& r) { g.paint(painter, r, fg); });
    }

    LabelNode classic(const LabelEntry& e, const Window& w) const {
        const Window five = e.usage ? e.usage->fiveHour : std::nullopt;
        const Window week = e.usage ? e.usage->weekly : std::nullopt;
        MiniBars bars;
        bars.top = remainingOf(five);
        bars.bottom = remainingOf(week);
        bars.topFill = c.textTone(five);
        bars.bottomFill = c.textTone(week);
        bars.showsBottom = !(e.usage && e.usage->hasNoWeeklyLimit());
        Nodes parts{gauge(bars), valueText(w)};
        if (c.settings.barShowUntil && w && w->remaining >= 1 && w->resetsAt)
            parts.push_back(LabelNode::text(countdown(*w, c.now), secondaryFont(), c.scheme.secondary));
        return withIcon(e.provider, 5, std::move(parts));
    }

    LabelNode battery(const Window& w) const { return gauge(BatteryGlyph{w ? w->remaining : 0, c.textTone(w)}); }

    LabelNode stacked(const LabelEntry& e) const {
        const Window five = e.usage ? e.usage->fiveHour : std::nullopt;
        const Window week = e.usage ? e.usage->weekly : std::nullopt;
        if (e.usage && e.usage->hasNoWeeklyLimit())
            return withIcon(e.provider, 4, {text(percentText(five), c.textTone(five))});
        const QFont small = Shapes::systemFont(9, QFont::Bold);
        return withIcon(
            e.provider, 4,
            {LabelNode::trailingColumn(0.5, {LabelNode::text(percentText(five), small, c.textTone(five)),
                                             LabelNode::text(percentText(week), small, c.textTone(week))})});
    }

    // The letter and the bare number; shared by the text and capsule styles.
    LabelNode textItem(Provider p, const Window& w) const {
        QString number;
        if (!w)
            number = QStringLiteral("\u2014");
        else if (w->remaining != 0)
            number = QString::number(w->remaining);
        else if (w->resetsAt)
            number = countdown(*w, c.now);
        else
            number = QStringLiteral("0");
        return LabelNode::row(4, {LabelNode::text(LabelDrawing::letter(p), LabelDrawing::letterFont(), primary),
                                  text(number, c.textTone(w))});
    }

    LabelNode dots(const Window& w) const {
        const DotsGauge g{remainingOf(w), c.textTone(w)};
        return LabelNode::cachedShape(
            DotsGauge::naturalSize(),
            QStringLiteral("dots:%1:%2").arg(DotsGauge::lit(g.pct)).arg(Shapes::colourKey(g.fill)),
            [g](QPainter& painter, const QRectF& r) { g.paint(painter, r); });
    }

    LabelNode twinBars(const LabelEntry& e) const {
        const Window five = e.usage ? e.usage->fiveHour : std::nullopt;
        const Window week = e.usage ? e.usage->weekly : std::nullopt;
        Nodes bars{gauge(VerticalBar{remainingOf(five), c.textTone(five), 4, 14})};
        if (!(e.usage && e.usage->hasNoWeeklyLimit()))
            bars.push_back(gauge(VerticalBar{remainingOf(week), c.textTone(week), 4, 14}));
        return withIcon(e.provider, 5, {LabelNode::row(2, std::move(bars))});
    }

    LabelNode countdownText(const Window& w) const {
        QString s = QStringLiteral("\u2014");
        if (w && w->resetsAt && *w->resetsAt > c.now)
            s = countdown(*w, c.now);
        else if (w && w->remaining == 100)
            s = QStringLiteral("Full");
        return text(s, c.textTone(w));
    }

    LabelNode pie(const Window& w) const { return gauge(PieGauge{remainingOf(w), c.textTone(w), 14}); }

    LabelNode underlined(const Window& w) const {
        const ProgressBar bar{w ? w->remaining : 0, 2.5, Shapes::withOpacity(primary, 0.25), c.textTone(w)};
        return valueText(w)
            .padded(0, 0, 0, 4)
            .overlaid(
                [bar](QPainter& painter, const QRectF& r) {
                    bar.paint(painter, QRectF(r.left(), r.bottom() - bar.height, r.width(), bar.height));
                },
                QStringLiteral("underline:%1:%2:%3")
                    .arg(bar.pct)
                    .arg(Shapes::colourKey(bar.track), Shapes::colourKey(bar.fill)));
    }

    LabelNode tight() const {
        const auto pick = c.tightest();
        if (!pick) {
            return LabelNode::row(5, {ring(std::nullopt, 0, primary), text(QStringLiteral("\u2014"), primary)})
                .withOpacity(LabelDrawing::kDimmed);
        }
        const auto& [provider, w] = *pick;
        const QColor tone = c.textTone(w);
        Nodes parts{ring(provider, w.remaining, tone), text(QStringLiteral("%1%").arg(w.remaining), tone)};
        if (w.resetsAt)
            parts.push_back(LabelNode::text(countdown(w, c.now), secondaryFont(), c.scheme.secondary));
        return c.barItem(provider, LabelNode::row(5, std::move(parts)));
    }

    LabelNode capsule() const {
        Nodes parts;
        for (const LabelEntry& e : c.entries) {
            if (!parts.empty())
                parts.push_back(LabelNode::shape(
                    QSizeF(1, 12), [fill = Shapes::withOpacity(primary, 0.3)](QPainter& painter, const QRectF& r) {
                        painter.setRenderHint(QPainter::Antialiasing);
                        painter.fillRect(r, fill);
                    }));
            const Window w = c.chosen(e.usage);
            parts.push_back(c.barItem(e.provider, dimmed(textItem(e.provider, w), !w)));
        }
        return LabelNode::row(7, std::move(parts))
            .padded(8, 1.5, 8, 1.5)
            .overlaid(
                [rim = Shapes::withOpacity(primary, 0.5)](QPainter& painter, const QRectF& r) {
                    Shapes::strokeInside(painter, r, r.height() / 2, 1.2, rim);
                },
                QStringLiteral("capsule:") + Shapes::colourKey(primary));
    }

    LabelNode glyph() const {
        const std::optional<QColor> dot = c.glyphDot();
        const QString glyphKey =
            QStringLiteral("glyph:%1:%2").arg(dot ? Shapes::colourKey(*dot) : QString(), Shapes::colourKey(primary));
        return LabelNode::cachedShape(AppGlyph::naturalSize(), glyphKey,
                                      [dot, fg = primary](QPainter& painter, const QRectF& r) {
                                          AppGlyph::paint(painter, r, fg);
                                          if (dot) {
                                              // Over the top-trailing corner, then moved 1 right and 1 down.
                                              painter.setRenderHint(QPainter::Antialiasing);
                                              painter.setPen(Qt::NoPen);
                                              painter.setBrush(*dot);
                                              painter.drawEllipse(QRectF(r.right() - 6 + 1, r.top() + 1, 6, 6));
                                          }
                                      });
    }
};

} // namespace

QFont LabelDrawing::font() {
    return Shapes::systemFont(13, QFont::DemiBold);
}

QString LabelDrawing::letter(Provider provider) {
    return AccountBadge::letter(provider);
}

QFont LabelDrawing::letterFont() {
    return Shapes::systemFont(13, QFont::Bold);
}

std::optional<LimitWindow> LabelDrawing::chosen(const std::optional<ProviderUsage>& usage) const {
    if (!usage)
        return std::nullopt;
    switch (settings.barNumber) {
    case BarNumber::fiveHour:
        return usage->fiveHour ? usage->fiveHour : usage->weekly;
    case BarNumber::weekly:
        return usage->weekly ? usage->weekly : usage->fiveHour;
    case BarNumber::lowest:
        break;
    }
    if (const auto t = usage->tightest())
        return t->window;
    return std::nullopt;
}

QColor LabelDrawing::textTone(const std::optional<LimitWindow>& window) const {
    if (!window)
        return scheme.primary;
    if (window->remaining == 0)
        return scheme.palette().red();
    if (settings.isLow(window->remaining))
        return scheme.palette().low(settings.lowColor);
    return scheme.primary;
}

std::optional<AccountBadge> LabelDrawing::icon(Provider provider) const {
    if (!settings.barShowIcon)
        return std::nullopt;
    return AccountBadge{provider, 15, 4, 9, true};
}

std::optional<std::pair<Provider, LimitWindow>> LabelDrawing::tightest() const {
    std::optional<std::pair<Provider, LimitWindow>> pick;
    for (const LabelEntry& e : entries) {
        if (!e.usage)
            continue;
        const auto t = e.usage->tightest();
        if (t && (!pick || t->window.remaining < pick->second.remaining))
            pick = std::make_pair(e.provider, t->window);
    }
    return pick;
}

std::optional<QColor> LabelDrawing::glyphDot() const {
    std::optional<qint64> least;
    for (const LabelEntry& e : entries) {
        if (const auto w = chosen(e.usage); w && (!least || w->remaining < *least))
            least = w->remaining;
    }
    if (least && *least == 0)
        return scheme.palette().red();
    if (least && settings.isLow(*least))
        return scheme.palette().low(settings.lowColor);
    return std::nullopt;
}

LabelNode LabelDrawing::barItem(Provider provider, LabelNode item) const {
    std::optional<QColor> highlight;
    if (hovered == provider)
        highlight = Shapes::withOpacity(scheme.primary, scheme.dark ? 0.2 : 0.12);
    return std::move(item).asItem(provider, highlight);
}

LabelNode LabelDrawing::layout() const {
    return Styles(*this).build();
}

} // namespace lumenvane
