/*
 * Turns the usage of the entries into a tree of label nodes for the chosen bar style. layout()
 * hands the drawing to a short-lived builder, which asks it back for the window to show, the words
 * and their tone, and wraps the answers in rows, texts and shapes. The tight, capsule and glyph
 * styles build one node for the whole label, while the others build one item per entry and set
 * them in a row. Cached shapes pair a key made from the drawn values with a paint closure that
 * holds its own copies of them.
 */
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

const QString kDash = QStringLiteral("\u2014");
const QString kFullPercent = QStringLiteral("100%");
const QString kFullNumber = QStringLiteral("100");

// Every digit as 0: the digits of the usual UI fonts are tabular, so it is as wide as any value of
// its shape.
QString widestDigits(QString text) {
    for (QChar& ch : text)
        if (ch.isDigit())
            ch = u'0';
    return text;
}

LabelWord countdownWord(const LimitWindow& w, const QDateTime& now, bool note = false) {
    // The caller must have checked that resetsAt is set, as it is dereferenced here. The formatter
    // gets seconds with their fraction, so 90,500 ms become 90.5, and a reset already past gives a
    // negative number.
    const QString text = Fmt::short_(double(now.msecsTo(*w.resetsAt)) / 1000.0);
    return LabelWord{text, widestDigits(text), w, note};
}

// "—" without a window, else "42%".
LabelWord percentWord(const Window& w) {
    return LabelWord{w ? QStringLiteral("%1%").arg(w->remaining) : kDash, kFullPercent, w};
}

// Fmt::barValue: the percentage, or the countdown once the window is empty and its reset known.
LabelWord valueWord(const Window& w, const QDateTime& now) {
    const QString text = Fmt::barValue(w, now);
    // This has to agree with the choice made inside Fmt::barValue. If the two differed, a
    // countdown would be paired with the widest percentage, or the other way round.
    const bool countdown = w && w->remaining == 0 && w->resetsAt;
    return LabelWord{text, countdown ? widestDigits(text) : kFullPercent, w};
}

// The text and capsule styles' bare number; at 0 the countdown when the reset is known.
LabelWord numberWord(const Window& w, const QDateTime& now) {
    // An empty window whose reset is unknown falls through and shows a plain 0.
    if (w && w->remaining == 0 && w->resetsAt)
        return countdownWord(*w, now);
    return LabelWord{w ? QString::number(w->remaining) : kDash, kFullNumber, w};
}

// The countdown style's word: the time to a future reset, "Full" at 100 without one, else "—",
// which stands for a countdown to come.
LabelWord countdownStyleWord(const Window& w, const QDateTime& now) {
    // The future reset is tested first, so a window at 100 that has one shows the countdown and
    // not "Full". A reset at or before now falls through, to "Full" at 100 and to the dash at any
    // other value.
    if (w && w->resetsAt && *w->resetsAt > now)
        return countdownWord(*w, now);
    if (w && w->remaining == 100)
        return LabelWord{QStringLiteral("Full"), QStringLiteral("Full"), w};
    return LabelWord{kDash, QStringLiteral("0h 00m"), w};
}

// Cache keys: everything a glyph's drawing depends on besides its frame.
QString num(std::optional<qint64> v) {
    // An absent value gets a mark of its own, so its key differs from that of a real 0.
    return v ? QString::number(*v) : QStringLiteral("-");
}
// The prefix keeps the glyph kinds apart when their values happen to match. A property that starts
// to affect the drawing must join the key too, or a picture cached under the old value would still
// match.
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
        // The remaining styles get one item per entry, tagged with its provider by barItem().
        // Without entries the row is empty.
        Nodes items;
        for (const LabelEntry& e : c.entries)
            items.push_back(c.barItem(e.provider, perProvider(e)));
        return LabelNode::row(LabelDrawing::kItemSpacing, std::move(items));
    }

private:
    // Held by reference, so the builder must not outlive the drawing. Paint closures therefore
    // capture copies of what they need and never this reference.
    const LabelDrawing& c;
    QColor primary;

    LabelNode perProvider(const LabelEntry& e) const {
        const Window w = c.chosen(e.usage);
        // Styles that show the chosen window are dimmed when there is none. Stacked and twin bars
        // take nothing from the chosen window, so they are dimmed only when the entry has no usage
        // at all.
        const bool windowDim = !w;
        const bool usageDim = !e.usage;
        switch (c.style) {
        case BarStyle::classic:
            return dimmed(classic(e), windowDim);
        case BarStyle::ring:
            // The gauge needs a number, so a missing window is drawn as 0. It still differs from a
            // used-up one, which is red and not dimmed, while the missing one has the primary tone
            // and is dimmed.
            return dimmed(LabelNode::row(4, withWords({ring(e.provider, w ? w->remaining : 0, c.textTone(w))}, e)),
                          windowDim);
        case BarStyle::battery:
            return dimmed(withIcon(e.provider, 4, withWords({battery(w)}, e)), windowDim);
        case BarStyle::stacked:
            return dimmed(stacked(e), usageDim);
        case BarStyle::text:
            return dimmed(textItem(e), windowDim);
        case BarStyle::dots:
            return dimmed(withIcon(e.provider, 5, {dots(w)}), windowDim);
        case BarStyle::twinBars:
            return dimmed(twinBars(e), usageDim);
        case BarStyle::countdown:
            return dimmed(withIcon(e.provider, 5, withWords({}, e)), windowDim);
        case BarStyle::pie:
            return dimmed(LabelNode::row(5, withWords({pie(w)}, e)), windowDim);
        case BarStyle::underline:
            return dimmed(withIcon(e.provider, 5, {underlined(w, c.words(e).value(0))}), windowDim);
        case BarStyle::tight:
        // build() returns for these three before it gets here, so the empty node below is not used
        // for them.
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

    // A word in its window's tone, or a note in the secondary colour.
    LabelNode word(const LabelWord& w) const {
        if (w.note)
            return LabelNode::text(w.text, secondaryFont(), c.scheme.secondary);
        return text(w.text, c.textTone(w.window));
    }

    // The parts followed by the words of the entry.
    Nodes withWords(Nodes parts, const LabelEntry& e) const {
        for (const LabelWord& w : c.words(e))
            parts.push_back(word(w));
        return parts;
    }

    // The icon (when shown) followed by the parts, spacing apart.
    LabelNode withIcon(Provider p, qreal spacing, Nodes parts) const {
        if (const auto badge = c.icon(p)) {
            // The badge goes in front of parts that are already built, so with icons off the row
            // simply starts with its first part.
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
        // Box, radius and line width are constants in this function and so are left out of the
        // key. Should one of them become variable, it has to be added there.
        return LabelNode::cachedShape(
            g.naturalSize(),
            QStringLiteral("ring:%1:%2:%3:%4")
                .arg(pct)
                .arg(Shapes::colourKey(stroke), letter, Shapes::colourKey(primary)),
            [g, fg = primary](QPainter& painter, const QRectF& r) { g.paint(painter, r, fg); });
    }

    // Accepts a type that has naturalSize(), a paint() taking painter, rectangle and foreground,
    // and a key() overload above, which the compiler picks by the type. The dots gauge is built
    // separately, since its paint() takes no foreground.
    template <typename G> LabelNode gauge(G g) const {
        return LabelNode::cachedShape(
            g.naturalSize(), key(g, primary),
            [g, fg = primary](QPainter& painter, const QRectF& r) { g.paint(painter, r, fg); });
    }

    LabelNode classic(const LabelEntry& e) const {
        const Window five = e.usage ? e.usage->fiveHour : std::nullopt;
        const Window week = e.usage ? e.usage->weekly : std::nullopt;
        MiniBars bars;
        // The top bar is the 5-hour window and the bottom one the weekly window, each in its own
        // tone, whichever window the settings choose for the words beside them.
        bars.top = remainingOf(five);
        bars.bottom = remainingOf(week);
        bars.topFill = c.textTone(five);
        bars.bottomFill = c.textTone(week);
        // Only usage that is present and reports no weekly limit hides the bottom bar. Without
        // usage it stays, so the dimmed placeholder keeps both bars.
        bars.showsBottom = !(e.usage && e.usage->hasNoWeeklyLimit());
        return withIcon(e.provider, 5, withWords({gauge(bars)}, e));
    }

    LabelNode battery(const Window& w) const { return gauge(BatteryGlyph{w ? w->remaining : 0, c.textTone(w)}); }

    // Without a weekly limit one number in the label's font, else the 5-hour and weekly ones small,
    // one above the other.
    LabelNode stacked(const LabelEntry& e) const {
        const QList<LabelWord> words = c.words(e);
        if (words.size() == 1)
            return withIcon(e.provider, 4, {word(words.first())});
        const QFont small = Shapes::systemFont(9, QFont::Bold);
        Nodes lines;
        // Built here and not through word(), which would set the lines in the label's larger font.
        for (const LabelWord& w : words)
            lines.push_back(LabelNode::text(w.text, small, c.textTone(w.window)));
        return withIcon(e.provider, 4, {LabelNode::trailingColumn(0.5, std::move(lines))});
    }

    // The letter and the bare number; shared by the text and capsule styles.
    LabelNode textItem(const LabelEntry& e) const {
        // withWords() asks words(), which answers by the current style. The text and capsule
        // styles must keep sharing a case there for their items to stay alike.
        return LabelNode::row(
            4, withWords({LabelNode::text(LabelDrawing::letter(e.provider), LabelDrawing::letterFont(), primary)}, e));
    }

    LabelNode dots(const Window& w) const {
        const DotsGauge g{remainingOf(w), c.textTone(w)};
        // The key holds the number of lit dots and not the percentage, so percentages that light
        // the same number share one drawing.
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

    LabelNode pie(const Window& w) const { return gauge(PieGauge{remainingOf(w), c.textTone(w), 14}); }

    LabelNode underlined(const Window& w, const LabelWord& value) const {
        const ProgressBar bar{w ? w->remaining : 0, 2.5, Shapes::withOpacity(primary, 0.25), c.textTone(w)};
        // The padding comes before the overlay, so the overlay's rectangle includes the 4 units
        // added below the word. The bar takes the lowest 2.5 of them, which leaves 1.5 between it
        // and the word's box.
        return word(value)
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
        Nodes parts{pick ? ring(pick->first, pick->second.remaining, c.textTone(pick->second))
                         : ring(std::nullopt, 0, primary)};
        // tightWords() repeats the search of tightest() over the same entries, so the words
        // describe the same window as the ring.
        for (const LabelWord& w : c.tightWords())
            parts.push_back(word(w));
        // Without a window there is no provider to tag, so the row bypasses barItem(), and with it
        // the hover highlight, and is dimmed.
        if (!pick)
            return LabelNode::row(5, std::move(parts)).withOpacity(LabelDrawing::kDimmed);
        return c.barItem(pick->first, LabelNode::row(5, std::move(parts)));
    }

    LabelNode capsule() const {
        Nodes parts;
        for (const LabelEntry& e : c.entries) {
            // The list is empty only before the first entry, so separators fall between entries:
            // three entries get two.
            if (!parts.empty())
                parts.push_back(LabelNode::shape(
                    QSizeF(1, 12), [fill = Shapes::withOpacity(primary, 0.3)](QPainter& painter, const QRectF& r) {
                        painter.setRenderHint(QPainter::Antialiasing);
                        painter.fillRect(r, fill);
                    }));
            const Window w = c.chosen(e.usage);
            // The dimming applies to this item alone, so an entry without a window fades while its
            // neighbours and the separators keep their strength.
            parts.push_back(c.barItem(e.provider, dimmed(textItem(e), !w)));
        }
        return LabelNode::row(7, std::move(parts))
            .padded(8, 1.5, 8, 1.5)
            .overlaid(
                [rim = Shapes::withOpacity(primary, 0.5)](QPainter& painter, const QRectF& r) {
                    // A radius of half the height gives round ends. The 1.2 line lies wholly
                    // inside the rectangle, so of the 1.5 padding above and below the items 0.3
                    // stays clear.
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
                                              // With r.right() at 20 the dot spans 15 to 21, so it
                                              // reaches 1 past the frame on the right, while its
                                              // top lies 1 below the frame's top.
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
    // The setting is a preference and not a filter: with fiveHour set and only a weekly window
    // known, the weekly one is returned. For these two settings the result is empty only when both
    // windows are absent.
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
    // Zero is settled before the low test, so an empty window is red whatever the settings count
    // as low.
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
        // The strict comparison keeps the earlier entry on a tie: with 40, 25 and 25 remaining,
        // the second entry is picked.
        if (t && (!pick || t->window.remaining < pick->second.remaining))
            pick = std::make_pair(e.provider, t->window);
    }
    return pick;
}

std::optional<QColor> LabelDrawing::glyphDot() const {
    std::optional<qint64> least;
    for (const LabelEntry& e : entries) {
        // Goes by each entry's chosen window, so unlike tightest() it follows the barNumber
        // setting. Chosen windows at 60, 0 and 12 give a least of 0 and thus the red dot.
        if (const auto w = chosen(e.usage); w && (!least || w->remaining < *least))
            least = w->remaining;
    }
    if (least && *least == 0)
        return scheme.palette().red();
    if (least && settings.isLow(*least))
        return scheme.palette().low(settings.lowColor);
    return std::nullopt;
}

QList<LabelWord> LabelDrawing::words(const LabelEntry& entry) const {
    const Window w = chosen(entry.usage);
    switch (style) {
    case BarStyle::classic:
        // The note is added only from 1 percent up, because at 0 valueWord() already turns into
        // the countdown and the same time would appear twice. A window at 42 with a known reset
        // gives "42%" and the note.
        if (settings.barShowUntil && w && w->remaining >= 1 && w->resetsAt)
            return {valueWord(w, now), countdownWord(*w, now, true)};
        return {valueWord(w, now)};
    case BarStyle::ring:
    case BarStyle::battery:
    case BarStyle::pie:
    case BarStyle::underline:
        return {valueWord(w, now)};
    case BarStyle::stacked: {
        const Window five = entry.usage ? entry.usage->fiveHour : std::nullopt;
        // Missing usage does not count as having no weekly limit: it gives two dashes, so the
        // stacked item keeps its two lines.
        if (entry.usage && entry.usage->hasNoWeeklyLimit())
            return {percentWord(five)};
        return {percentWord(five), percentWord(entry.usage ? entry.usage->weekly : std::nullopt)};
    }
    case BarStyle::text:
    case BarStyle::capsule:
        return {numberWord(w, now)};
    case BarStyle::countdown:
        return {countdownStyleWord(w, now)};
    // Dots, twin bars and the glyph show no words, and the tight style takes its words from
    // tightWords().
    case BarStyle::dots:
    case BarStyle::twinBars:
    case BarStyle::tight:
    case BarStyle::glyph:
        break;
    }
    return {};
}

QList<LabelWord> LabelDrawing::tightWords() const {
    const auto pick = tightest();
    if (!pick)
        return {percentWord(std::nullopt)};
    const LimitWindow& w = pick->second;
    // No test for 0 is needed here as in the classic style, since percentWord() never turns into a
    // countdown: an empty window reads "0%" followed by the time.
    if (w.resetsAt)
        return {percentWord(w), countdownWord(w, now, true)};
    return {percentWord(w)};
}

LabelNode LabelDrawing::barItem(Provider provider, LabelNode item) const {
    // Stays empty unless this provider is the hovered one. The item is tagged with its provider
    // either way.
    std::optional<QColor> highlight;
    if (hovered == provider)
        highlight = Shapes::withOpacity(scheme.primary, scheme.dark ? 0.2 : 0.12);
    return std::move(item).asItem(provider, highlight);
}

LabelNode LabelDrawing::layout() const {
    // The builder is a temporary that is gone once the tree is returned. A later change to the
    // entries, the time or the hovered provider shows only after another call.
    return Styles(*this).build();
}

} // namespace lumenvane
