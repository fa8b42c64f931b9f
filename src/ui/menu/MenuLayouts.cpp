/*
 * Turns the store's usage and the settings into a finished MenuLayouts: a drawing with its texts
 * and shapes in place, the tops of the action rows and the panel's height. build runs a Builder
 * from top to bottom, passing a y that each section takes and hands back moved past itself. It
 * lays out the header, then either the empty state or the one layout of the bar style, then the
 * places of the footer rows. Nothing is painted here: the shapes are closures holding copies of
 * their values, because they run after the Builder is gone.
 */
#include "ui/menu/MenuLayouts.h"

#include "model/AppSettings.h"
#include "model/Fmt.h"
#include "model/UsageStore.h"
#include "ui/components/AccountBadge.h"
#include "ui/components/BigBattery.h"
#include "ui/components/PlanChip.h"
#include "ui/components/ProgressBar.h"
#include "ui/components/RingGauge.h"
#include "ui/components/Shapes.h"
#include "ui/components/Tones.h"
#include "ui/label/LabelNode.h"
#include "ui/label/LabelScheme.h"
#include "ui/menu/MenuColors.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace lumenvane {

namespace {

constexpr qreal kSide = 14; // leading and trailing inset of the panel's sections
constexpr qreal kBadge = 16;
constexpr qreal kUnlimited = std::numeric_limits<qreal>::max();

// A font with its metrics. The font must stay declared before the metrics, since members are
// initialised in that order and the metrics are made from the finished font.
struct Face {
    QFont font;
    QFontMetricsF metrics;

    explicit Face(qreal size, QFont::Weight weight, qreal letterSpacing = 0)
        : font(make(size, weight, letterSpacing)), metrics(font) {}

    static QFont make(qreal size, QFont::Weight weight, qreal letterSpacing) {
        QFont f = Shapes::systemFont(size, weight);
        // Absolute spacing is in pixels per character, so the -0.6 of the 30 size makes a
        // three-character text about 1.8 narrower. The metrics come from this same font, so
        // measured widths include it.
        if (letterSpacing != 0)
            f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
        return f;
    }
};

// One measured line of text.
struct Line {
    QString text;
    // Points at one of the Builder's faces, so a Line must not outlive the Builder. The drawing
    // copies the font instead.
    const Face* face = nullptr;
    QColor color;
    qreal width = 0;

    qreal ascent() const { return face->metrics.ascent(); }
    qreal descent() const { return face->metrics.descent(); }
    qreal height() const { return face->metrics.height(); }
};

// Lays out one panel into the MenuLayouts it is given. The sections, the five layouts and
// classicWindow take a y and return the y below themselves; drawWhole, accountHeader, ringCard,
// tableCell and tile return the height they took, which the caller adds or compares. Mixing up the
// two shifts everything below.
class Builder {
public:
    // The width is copied out of `out` here, so it must be set before the Builder is made. The
    // drawing is held by reference and fills up as the methods run.
    Builder(const UsageStore& store, const AppSettings& settings, bool dark, MenuLayouts& out)
        : m_store(store), m_settings(settings), m_palette(dark), m_scheme(LabelScheme::of(dark)),
          m_colors(MenuColors::of(dark)), m_out(out), m_d(out.drawing), m_w(out.width) {}

    qreal header(qreal y, bool justChecked);
    qreal separator(qreal y);
    qreal emptyState(qreal y);
    qreal classicList(qreal y);
    qreal ringCards(qreal y);
    qreal table(qreal y);
    qreal batteryList(qreal y);
    qreal tiles(qreal y);

private:
    Line line(const QString& text, const Face& face, const QColor& color, qreal maxWidth = kUnlimited) const;
    void draw(const Line& l, qreal x, qreal baseline);
    // A text that must show whole in `width`: on one line when it fits, else broken between the parts
    // it joins with " · " and, for a part too long by itself, between words. Each line starts at x or,
    // when centred, is centred in the width. Returns the height taken.
    qreal drawWhole(const QString& text, const Face& face, const QColor& color, qreal x, qreal top, qreal width,
                    bool centred = false);
    void drawCentred(const Line& l, qreal x, qreal top, qreal height) {
        draw(l, x, top + (height - l.height()) / 2 + l.ascent());
    }
    void fill(const QRectF& rect, const QColor& color);
    // A shape whose drawing depends only on its size and on everything named in key: rasterised once
    // and then copied, since the rounded shapes cost far more to draw than to copy.
    void cached(const QRectF& rect, const QString& key, LabelNode::Paint paint, std::optional<std::size_t> under = {});
    void card(std::size_t under, const QRectF& rect);
    void badge(Provider provider, qreal x, qreal centreY);
    void bar(const QRectF& rect, const std::optional<LimitWindow>& window, const QColor& track);
    // The heading of a provider's section: badge, name and the plan as a chip or at the trailing edge.
    qreal accountHeader(Provider provider, qreal x, qreal top, qreal width, qreal spacing, bool chip,
                        bool centred = false);
    qreal classicWindow(const std::optional<LimitWindow>& window, const QString& title, qreal y);
    qreal ringCard(Provider provider, const QRectF& column);
    qreal tableCell(const std::optional<LimitWindow>& window, bool none, qreal x, qreal top);
    qreal tile(Provider provider, LimitKind kind, const QRectF& column);

    // Empty both when the store has no data for the provider and when its data lacks this window.
    // Callers pass the empty value on, so that the texts and tones can tell it from a window with
    // 0 left.
    std::optional<LimitWindow> windowOf(Provider p, LimitKind k) const {
        const auto usage = m_store.data(p);
        return usage ? usage->window(k) : std::nullopt;
    }
    QColor textTone(const std::optional<LimitWindow>& w) const {
        return MenuText::textTone(w, m_settings, m_palette, m_scheme.primary);
    }
    QColor barTone(const std::optional<LimitWindow>& w) const { return MenuText::barTone(w, m_settings, m_palette); }

    const UsageStore& m_store;
    const AppSettings& m_settings;
    Palette m_palette;
    LabelScheme m_scheme;
    MenuColors m_colors;
    MenuLayouts& m_out;
    MenuDrawing& m_d;
    qreal m_w;

    // Made once per Builder and shared by its lines. A size or weight added here belongs in
    // loadFonts as well, or its first use pays for loading it.
    const Face m_f10{10, QFont::Normal};
    const Face m_f11{11, QFont::Normal};
    const Face m_f12{12, QFont::Normal};
    const Face m_f12s{12, QFont::DemiBold};
    const Face m_f13{13, QFont::Normal};
    const Face m_f13s{13, QFont::DemiBold};
    const Face m_f19s{19, QFont::DemiBold};
    const Face m_f30s{30, QFont::DemiBold, -0.6};
};

// Measures a text and, when it is wider than maxWidth, cuts it with an ellipsis. The room is often
// what other texts leave over and can be negative, hence the floor of 0.
Line Builder::line(const QString& text, const Face& face, const QColor& color, qreal maxWidth) const {
    Line l{text, &face, color, face.metrics.horizontalAdvance(text)};
    if (l.width > maxWidth) {
        l.text = face.metrics.elidedText(text, Qt::ElideRight, std::max<qreal>(0, maxWidth));
        // Measured again after the cut, because trailing and centred texts are placed by this
        // width.
        l.width = face.metrics.horizontalAdvance(l.text);
    }
    return l;
}

void Builder::draw(const Line& l, qreal x, qreal baseline) {
    if (l.text.isEmpty())
        return;
    // The frame is the line box around the baseline: it starts one ascent above it and has the
    // face's full height. readableText compares the centres of these boxes to find the runs of one
    // line.
    m_d.addText(l.text, l.face->font, l.color, QPointF(x, baseline),
                QRectF(x, baseline - l.ascent(), l.width, l.height()));
}

// Fills lines greedily, then draws them one below another. With "A · B · C" where "A · B" fits but
// all three do not, the lines are "A · B" and "C"; the joint at a break is dropped. An empty text
// still gives one empty line and takes its height, so callers that want no gap test for it first.
qreal Builder::drawWhole(const QString& text, const Face& face, const QColor& color, qreal x, qreal top, qreal width,
                         bool centred) {
    const auto fits = [&](const QString& s) { return face.metrics.horizontalAdvance(s) <= width; };
    QStringList lines;
    QString current;
    // Appends `piece` to the line being filled with `joint`, or starts a new line with it.
    const auto add = [&](const QString& piece, const QString& joint) {
        if (current.isEmpty() || fits(current + joint + piece)) {
            current = current.isEmpty() ? piece : current + joint + piece;
            return;
        }
        lines.append(current);
        current = piece;
    };
    for (const QString& part : text.split(QStringLiteral(" · "))) {
        if (fits(part)) {
            add(part, QStringLiteral(" · "));
            continue;
        }
        // A part too long for one line starts on a line of its own, so what was gathered before it
        // is closed first. The part's last words stay in `current`, and the next part may still
        // join them.
        if (!current.isEmpty())
            lines.append(std::exchange(current, QString()));
        // The last two words stay together, so no word is left alone on the last line.
        QStringList words = part.split(u' ');
        // "one two three" becomes "one" and "two three". With only two words there would be
        // nothing left to break between, so those stay separate.
        if (words.size() >= 3) {
            const QString last = words.takeLast();
            words.last() += u' ' + last;
        }
        for (const QString& word : words)
            add(word, QStringLiteral(" "));
    }
    lines.append(current);
    qreal y = top;
    for (const QString& shown : lines) {
        // No piece is split further, so a single piece wider than the width is cut with an
        // ellipsis here.
        const Line l = line(shown, face, color, width);
        draw(l, centred ? x + (width - l.width) / 2 : x, y + l.ascent());
        y += l.height();
    }
    return y - top;
}

void Builder::fill(const QRectF& rect, const QColor& color) {
    m_d.addShape([rect, color](QPainter& p) { p.fillRect(rect, color); });
}

// The size is handed over beside the key, so the key must name every other value the paint depends
// on; one left out would let two different shapes share an image. The position is no part of it:
// the node is painted at the rect's corner, and equal shapes elsewhere reuse the image.
void Builder::cached(const QRectF& rect, const QString& key, LabelNode::Paint paint, std::optional<std::size_t> under) {
    const LabelNode node = LabelNode::cachedShape(rect.size(), key, std::move(paint));
    MenuDrawing::Paint draw = [node, origin = rect.topLeft()](QPainter& p) {
        p.setRenderHint(QPainter::Antialiasing);
        node.paint(p, origin);
    };
    if (under)
        m_d.insertShape(*under, std::move(draw));
    else
        m_d.addShape(std::move(draw));
}

// The card's height is known only once its content is laid out, yet it must lie beneath it. The
// caller therefore notes count() before drawing anything and passes it here as `under`. Cards
// finished earlier lie wholly before that position and are not disturbed.
void Builder::card(std::size_t under, const QRectF& rect) {
    // Drawn directly: a large flat fill costs less to rasterise than a cached image of it to blend.
    m_d.insertShape(under, [rect, color = m_colors.cardFill](QPainter& p) {
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(Shapes::roundedRect(rect, 10, Shapes::deviceScale(p)), color);
    });
}

// Only the provider goes into the key, since the badge's size and other values are the same on
// every call.
void Builder::badge(Provider provider, qreal x, qreal centreY) {
    cached(QRectF(x, centreY - kBadge / 2, kBadge, kBadge), QStringLiteral("panel.badge|") + rawValue(provider),
           [provider](QPainter& p, const QRectF& r) {
               AccountBadge{provider, kBadge, 4, 9, false}.paint(p, r, {});
           });
}

void Builder::bar(const QRectF& rect, const std::optional<LimitWindow>& w, const QColor& track) {
    // A missing window draws as an empty bar, the same length as one with 0 left; the tone is
    // still asked with the missing window itself. The bar's height needs no place in the key,
    // being part of the rect's size.
    const ProgressBar glyph{w ? w->remaining : 0, rect.height(), track, barTone(w)};
    cached(rect,
           QStringLiteral("panel.bar|%1|%2|%3")
               .arg(glyph.pct)
               .arg(Shapes::colourKey(glyph.track), Shapes::colourKey(glyph.fill)),
           [glyph](QPainter& p, const QRectF& r) { glyph.paint(p, r); });
}

qreal Builder::header(qreal y, bool justChecked) {
    const qreal top = y + 6;
    const Line title = line(QStringLiteral("Remaining"), m_f13s, m_scheme.primary);
    // The title keeps its full width, and the status gets what is left after both insets and a gap
    // of 8, cut when longer. With a width of 300 and a title of 70 that is 300 - 28 - 70 - 8 =
    // 194.
    const qreal room = m_w - 2 * kSide - title.width - 8;
    const Line status = line(MenuText::headerStatus(m_store, justChecked), m_f11, m_palette.muted(), room);
    // The two texts have different sizes. Taking the larger ascent puts them on one baseline, and
    // the larger descent keeps the next section clear of both.
    const qreal ascent = std::max(title.ascent(), status.ascent());
    const qreal descent = std::max(title.descent(), status.descent());
    draw(title, kSide, top + ascent);
    draw(status, m_w - kSide - status.width, top + ascent);
    return top + ascent + descent + 8;
}

// Takes 9 in all: 4 above the rule, the rule of 1, and 4 below it.
qreal Builder::separator(qreal y) {
    fill(QRectF(kSide, y + 4, m_w - 2 * kSide, 1), m_colors.separator);
    return y + 9;
}

qreal Builder::emptyState(qreal y) {
    y = separator(y) + 8;
    const Line title = line(QStringLiteral("No accounts connected"), m_f13s, m_scheme.primary, m_w - 2 * kSide);
    draw(title, kSide, y + title.ascent());
    y += title.height() + 3;
    const QString text = QStringLiteral("Turn on Claude or ChatGPT to see how much of each limit is left.");
    const qreal width = m_w - 2 * kSide;
    // The height given is too large to limit the wrapping, so the bounds give the block's own
    // height. Font, width and word wrap must match those MenuDrawing paints with, or the drawn
    // text would run into the row below.
    const QRectF bounds =
        m_f11.metrics.boundingRect(QRectF(0, 0, width, kUnlimited / 4), Qt::AlignLeft | Qt::TextWordWrap, text);
    const QRectF rect(kSide, y, width, bounds.height());
    m_d.addWrappedText(text, m_f11.font, m_palette.muted(), rect);
    y += rect.height() + 8;
    // Rows sit on whole pixels.
    y = std::ceil(y);
    // Set only here. The view shows its connect row when this has a value and hides it otherwise,
    // so the row needs no other switch.
    m_out.connectRowTop = y;
    return y + MenuLayouts::kRowHeight;
}

// Lays out badge, name and plan around one middle line and returns the height of the tallest. With
// `chip` the plan follows the name; without it the plan is plain text at the trailing edge. A
// provider with no plan to show gets badge and name alone.
qreal Builder::accountHeader(Provider provider, qreal x, qreal top, qreal width, qreal spacing, bool chip,
                             bool centred) {
    const auto plan = MenuText::shownPlan(provider, m_store, m_settings);
    const Line nameLine = line(name(provider), m_f13s, m_scheme.primary);
    std::optional<PlanChip> planChip;
    std::optional<Line> planLine;
    qreal height = std::max(kBadge, nameLine.height());
    if (plan && chip) {
        planChip = PlanChip{*plan, m_palette};
        height = std::max(height, planChip->naturalSize().height());
    } else if (plan) {
        // The name is never cut; the plan takes the rest and gives way. The extra 4 keeps at least
        // spacing + 4 between the two.
        const qreal room = width - kBadge - spacing - nameLine.width - spacing - 4;
        planLine = line(*plan, m_f11, m_palette.muted(), room);
        height = std::max(height, planLine->height());
    }
    const qreal mid = top + height / 2;
    // Without a trailing plan the row is only as wide as badge and name, and a centred stack centres it.
    if (centred && !planLine)
        x += std::max<qreal>(0, (width - kBadge - spacing - nameLine.width) / 2);
    badge(provider, x, mid);
    const qreal nameX = x + kBadge + spacing;
    drawCentred(nameLine, nameX, top, height);
    if (planChip) {
        const QSizeF size = planChip->naturalSize();
        const QRectF rect(nameX + nameLine.width + spacing, mid - size.height() / 2, size.width(), size.height());
        cached(rect, QStringLiteral("panel.chip|%1|%2").arg(int(m_palette.dark)).arg(*plan),
               [chipValue = *planChip](QPainter& p, const QRectF& r) { chipValue.paint(p, r); });
    } else if (planLine) {
        drawCentred(*planLine, x + width - planLine->width, top, height);
    }
    return height;
}

// Draws one window as a title line with an optional percentage, an optional bar and an optional
// reset line. Each optional part adds its own gap above itself, so switching one off leaves no
// hole.
qreal Builder::classicWindow(const std::optional<LimitWindow>& w, const QString& title, qreal y) {
    const qreal width = m_w - 2 * kSide;
    std::optional<Line> percent;
    if (m_settings.menuPercent())
        percent = line(Fmt::percentLeft(w), m_f13s, textTone(w));
    // Without the percentage the title may use the whole width, since no gap of 8 is needed
    // either.
    const qreal room = width - (percent ? percent->width + 8 : 0);
    const Line labelLine = line(title, m_f13, m_scheme.primary, room);
    const qreal ascent = std::max(labelLine.ascent(), percent ? percent->ascent() : 0);
    const qreal descent = std::max(labelLine.descent(), percent ? percent->descent() : 0);
    draw(labelLine, kSide, y + ascent);
    if (percent)
        draw(*percent, m_w - kSide - percent->width, y + ascent);
    y += ascent + descent;
    if (m_settings.menuBar()) {
        y += 5;
        bar(QRectF(kSide, y, width, 6), w, m_colors.barTrack);
        y += 6;
    }
    const QString reset = MenuText::resetText(w, m_settings, m_store);
    if (!reset.isEmpty()) {
        const Line resetLine = line(reset, m_f11, m_palette.muted(), width);
        y += 5;
        draw(resetLine, kSide, y + resetLine.ascent());
        y += resetLine.height();
    }
    return y;
}

qreal Builder::classicList(qreal y) {
    for (Provider p : m_settings.enabledProviders()) {
        y = separator(y) + 8;
        y += accountHeader(p, kSide, y, m_w - 2 * kSide, 8, true);
        for (LimitKind k : MenuText::kinds(p, m_store, m_settings)) {
            const auto w = windowOf(p, k);
            y = classicWindow(w, label(k, w), y + 10);
        }
        y += 10;
    }
    return y;
}

qreal Builder::ringCard(Provider provider, const QRectF& column) {
    // Noted before the first item of the card, so the background inserted at the end goes under
    // all of it.
    const std::size_t under = m_d.count();
    const qreal x = column.left() + 12;
    const qreal width = column.width() - 24;
    qreal y = column.top() + 12;
    y += accountHeader(provider, x, y, width, 6, false, true) + 8;

    const auto five = windowOf(provider, LimitKind::fiveHour);
    const Line value = line(MenuText::valueText(five), m_f19s, textTone(five));
    const Line caption = line(MenuText::kindName(LimitKind::fiveHour), m_f10, m_palette.muted());
    const QRectF box(x + (width - 84) / 2, y, 84, 84);
    const RingGauge ring{five ? five->remaining : 0, barTone(five), m_colors.ringTrack, 84, 36, 7, {}};
    // The ring's diameter and stroke are fixed numbers, so the share left and the two colours are
    // all that vary between rings.
    cached(box,
           QStringLiteral("panel.ring|%1|%2|%3")
               .arg(ring.pct)
               .arg(Shapes::colourKey(ring.stroke), Shapes::colourKey(*ring.track)),
           [ring](QPainter& p, const QRectF& r) { ring.paint(p, r, {}); });
    // The centre: the number over the window's name, the pair centred in the ring.
    const qreal centreTop = box.center().y() - (value.height() + 1 + caption.height()) / 2;
    draw(value, box.center().x() - value.width / 2, centreTop + value.ascent());
    draw(caption, box.center().x() - caption.width / 2, centreTop + value.height() + 1 + caption.ascent());
    y += 84 + 8;

    const QString reset = MenuText::resetText(five, m_settings, m_store);
    if (!reset.isEmpty())
        y += drawWhole(reset, m_f11, m_palette.muted(), x, y, width, true);

    // The weekly part goes as a whole, hairline included, when it is switched off or the plan has
    // no such limit. Cards side by side can therefore differ in height.
    if (m_settings.menuWeekly() && !MenuText::hasNoWeeklyLimit(provider, m_store)) {
        const auto weekly = windowOf(provider, LimitKind::weekly);
        y += 8;
        fill(QRectF(x, y, width, 1), m_colors.hairline);
        y += 1 + 8;
        const Line weeklyValue = line(MenuText::valueText(weekly), m_f12s, textTone(weekly));
        const Line weeklyLabel =
            line(label(LimitKind::weekly, weekly), m_f12, m_scheme.primary, width - weeklyValue.width - 8);
        const qreal rowHeight = std::max(weeklyLabel.height(), weeklyValue.height());
        drawCentred(weeklyLabel, x, y, rowHeight);
        drawCentred(weeklyValue, x + width - weeklyValue.width, y, rowHeight);
        y += rowHeight + 4;
        bar(QRectF(x, y, width, 4), weekly, m_colors.ringTrack);
        y += 4 + 4;
        const QString weeklyReset = MenuText::resetText(weekly, m_settings, m_store);
        if (!weeklyReset.isEmpty())
            y += drawWhole(weeklyReset, m_f11, m_palette.muted(), x, y, width);
    }
    y += 12;
    // Only now is y at the card's lower edge. The column came in with height 0, so its own height
    // must not be used.
    card(under, QRectF(column.left(), column.top(), column.width(), y - column.top()));
    return y - column.top();
}

qreal Builder::ringCards(qreal y) {
    const QList<Provider> providers = m_settings.enabledProviders();
    // build sends an empty provider list to emptyState, so there is at least one column and the
    // division below is by 1 or 2. At a width of 300, two columns are (300 - 20 - 8) / 2 = 136
    // wide and start at 10 and 154; a single one is 280 wide.
    const int columns = int(std::min<qsizetype>(2, providers.size()));
    const qreal columnWidth = (m_w - 20 - 8 * (columns - 1)) / columns;
    qreal rowHeight = 0;
    for (int i = 0; i < providers.size(); ++i) {
        const int column = i % columns;
        if (i > 0 && column == 0) {
            // The next row starts below the tallest card of this one: cards of 180 and 200 move y
            // by 208.
            y += rowHeight + 8;
            rowHeight = 0;
        }
        const QRectF cell(10 + column * (columnWidth + 8), y, columnWidth, 0);
        rowHeight = std::max(rowHeight, ringCard(providers[i], cell));
    }
    return y + rowHeight + 8;
}

qreal Builder::tableCell(const std::optional<LimitWindow>& w, bool none, qreal x, qreal top) {
    constexpr qreal width = 96;
    qreal y = top;
    // A plan without the weekly limit still fills its cell, with words in place of value and bar.
    // This is apart from a missing window, which goes on below with whatever text and tone
    // MenuText gives it.
    if (none) {
        const Line title = line(QStringLiteral("None"), m_f13s, m_palette.muted());
        draw(title, x, y + title.ascent());
        y += title.height() + 4;
        const Line sub = line(QStringLiteral("Not on this plan"), m_f11, m_palette.muted(), width);
        draw(sub, x, y + sub.ascent());
        return y + sub.height() - top;
    }
    const Line value = line(MenuText::valueText(w), m_f13s, textTone(w));
    draw(value, x, y + value.ascent());
    y += value.height() + 4;
    bar(QRectF(x, y, width, 3), w, m_colors.barTrack);
    y += 3 + 4;
    const QString caption = MenuText::tableCellCaption(w, MenuText::compactReset(w, m_settings, m_store));
    if (!caption.isEmpty())
        y += drawWhole(caption, m_f11, m_palette.muted(), x, y, width);
    return y - top;
}

qreal Builder::table(qreal y) {
    constexpr qreal columnWidth = 96;
    QList<LimitKind> columns{LimitKind::fiveHour};
    if (m_settings.menuWeekly())
        columns << LimitKind::weekly;
    // Columns are placed from the trailing edge, so the last one always ends at the inset. At a
    // width of 340 with two columns they start at 340 - 14 - 192 - 12 = 122 and at 230. The
    // provider column gets the rest, 122 - 12 - 14 = 96.
    const auto columnX = [&](qsizetype i) {
        return m_w - kSide - (columns.size() - i) * columnWidth - (columns.size() - 1 - i) * 12;
    };
    const qreal providerWidth = columnX(0) - 12 - kSide;

    const qreal headerTop = y + 4;
    qreal headerHeight = 0;
    for (qsizetype i = 0; i < columns.size(); ++i) {
        const Line title = line(MenuText::kindName(columns[i]), m_f11, m_palette.muted(), columnWidth);
        draw(title, columnX(i), headerTop + title.ascent());
        headerHeight = std::max(headerHeight, title.height());
    }
    y = headerTop + headerHeight + 6;
    fill(QRectF(0, y - 1, m_w, 1), m_colors.hairline);

    for (Provider p : m_settings.enabledProviders()) {
        const qreal top = y + 10;
        const Line nameLine = line(name(p), m_f13s, m_scheme.primary, providerWidth - kBadge - 6);
        const qreal nameHeight = std::max(kBadge, nameLine.height());
        badge(p, kSide, top + nameHeight / 2);
        drawCentred(nameLine, kSide + kBadge + 6, top, nameHeight);
        qreal rowHeight = nameHeight;
        for (qsizetype i = 0; i < columns.size(); ++i) {
            const bool none = columns[i] == LimitKind::weekly && MenuText::hasNoWeeklyLimit(p, m_store);
            // Name and cells share one top, and the row is as high as the tallest of them, so a
            // caption that wraps in one cell pushes the rule down for the whole row.
            rowHeight = std::max(rowHeight, tableCell(windowOf(p, columns[i]), none, columnX(i), top));
        }
        y = top + rowHeight + 10;
        fill(QRectF(0, y - 1, m_w, 1), m_colors.hairline);
    }

    const QString caption = MenuText::tableCaption(m_store, m_settings);
    if (!caption.isEmpty()) {
        const qreal width = m_w - 2 * kSide;
        const QRectF bounds =
            m_f12.metrics.boundingRect(QRectF(0, 0, width, kUnlimited / 4), Qt::AlignLeft | Qt::TextWordWrap, caption);
        const QRectF rect(kSide, y + 10, width, bounds.height());
        m_d.addWrappedText(caption, m_f12.font, m_palette.muted(), rect);
        y = rect.bottom() + 8;
    }
    return y;
}

qreal Builder::batteryList(qreal y) {
    // The two callbacks read the settings through this Builder, so the tones must stay local to
    // this method.
    const Tones tones(
        m_palette, [this](qint64 pct) { return m_settings.isLow(pct); }, [this] { return m_settings.lowColor(); });
    const qreal width = m_w - 2 * kSide;
    for (Provider p : m_settings.enabledProviders()) {
        y = separator(y) + 8;
        y += accountHeader(p, kSide, y, width, 6, false) + 10;
        const QList<LimitKind> shown = MenuText::kinds(p, m_store, m_settings);
        // A plan without a weekly limit keeps the weekly battery's share empty, so its 5-hour battery
        // is as wide as it is for the other provider.
        const qsizetype shares = std::max<qsizetype>(shown.size(), m_settings.menuWeekly() ? 2 : 1);
        // At a width of 300 the inner width is 272. Two shares are (272 - 12) / 2 = 130 each, the
        // second starting at 14 + 142 = 156; one share takes all 272.
        const qreal cellWidth = (width - 12 * qreal(shares - 1)) / qreal(shares);
        qreal cellHeight = 0;
        for (qsizetype i = 0; i < shown.size(); ++i) {
            const auto w = windowOf(p, shown[i]);
            const qreal x = kSide + qreal(i) * (cellWidth + 12);
            qreal cy = y;
            const Line title = line(label(shown[i], w), m_f11, m_palette.muted(), cellWidth);
            draw(title, x, cy + title.ascent());
            cy += title.height() + 5;
            // A missing window and one with 0 left have the same charge of 0, but the soft fill is
            // asked with an empty value for the first, so the two can differ in colour.
            const BigBattery battery{
                w ? w->remaining : 0, tones.softFill(w ? std::optional<qint64>(w->remaining) : std::nullopt),
                MenuText::batteryTone(w, m_settings, m_palette, m_scheme.primary), m_colors.batteryRim};
            const QRectF rect(x, cy, cellWidth, BigBattery::kHeight);
            cached(rect,
                   QStringLiteral("panel.battery|%1|%2|%3|%4")
                       .arg(battery.pct)
                       .arg(Shapes::colourKey(battery.fill), Shapes::colourKey(battery.tone),
                            Shapes::colourKey(battery.rim)),
                   [battery](QPainter& painter, const QRectF& r) { battery.paint(painter, r); });
            cy += BigBattery::kHeight + 5;
            const QString compact = MenuText::compactReset(w, m_settings, m_store);
            // An empty reset line is a space, so the line keeps its height.
            QString resetText = QStringLiteral(" ");
            // "Full" stands by itself; any other text gets "Resets " put before it.
            if (compact == QLatin1String("Full"))
                resetText = compact;
            else if (!compact.isEmpty())
                resetText = QStringLiteral("Resets ") + compact;
            cy += drawWhole(resetText, m_f11, m_palette.muted(), x, cy, cellWidth);
            // The batteries of one provider start at the same height, and the tallest cell decides
            // where the next provider begins, as a reset line may wrap.
            cellHeight = std::max(cellHeight, cy - y);
        }
        y += cellHeight + 10;
    }
    return y;
}

qreal Builder::tile(Provider provider, LimitKind kind, const QRectF& column) {
    const std::size_t under = m_d.count();
    const qreal x = column.left() + 12;
    const qreal width = column.width() - 24;
    qreal y = column.top() + 10;
    const bool none = kind == LimitKind::weekly && MenuText::hasNoWeeklyLimit(provider, m_store);
    const auto w = windowOf(provider, kind);

    const Line kindLine = line(MenuText::kindName(kind), m_f11, m_palette.muted());
    // The window's name at the trailing edge is measured first and kept whole. The provider's name
    // gets what remains after the badge and the gaps, and is cut if need be.
    const Line nameLine = line(name(provider), m_f12s, m_scheme.primary, width - kBadge - 6 - 4 - kindLine.width);
    const qreal headHeight = std::max({kBadge, nameLine.height(), kindLine.height()});
    badge(provider, x, y + headHeight / 2);
    drawCentred(nameLine, x + kBadge + 6, y, headHeight);
    drawCentred(kindLine, x + width - kindLine.width, y, headHeight);
    y += headHeight + 2 + 6;

    const Line big = none ? line(QStringLiteral("None"), m_f30s, m_palette.muted(), width)
                          : line(MenuText::valueText(w), m_f30s, textTone(w), width);
    draw(big, x, y + big.ascent());
    y += big.height() + 2;

    const QString caption = none ? QStringLiteral("Not on this plan")
                                 : MenuText::tileCaption(w, MenuText::compactReset(w, m_settings, m_store));
    // The caption may take several lines and the 10 after it is the card's lower padding, so the
    // card's height follows from y alone.
    y += drawWhole(caption, m_f11, m_palette.muted(), x, y, width) + 10;

    card(under, QRectF(column.left(), column.top(), column.width(), y - column.top()));
    return y - column.top();
}

qreal Builder::tiles(qreal y) {
    // The cells are listed flat and then dealt out two to a row. Two providers with the weekly
    // window on give four cells, so each provider has its own row; with it off, both share one
    // row.
    QList<std::pair<Provider, LimitKind>> cells;
    for (Provider p : m_settings.enabledProviders()) {
        cells.append({p, LimitKind::fiveHour});
        if (m_settings.menuWeekly())
            cells.append({p, LimitKind::weekly});
    }
    // Always two columns, so a lone tile keeps half the width instead of stretching.
    const qreal columnWidth = (m_w - 20 - 8) / 2;
    qreal rowHeight = 0;
    for (qsizetype i = 0; i < cells.size(); ++i) {
        const qsizetype column = i % 2;
        if (i > 0 && column == 0) {
            y += rowHeight + 8;
            rowHeight = 0;
        }
        const QRectF cell(10 + qreal(column) * (columnWidth + 8), y, columnWidth, 0);
        rowHeight = std::max(rowHeight, tile(cells[i].first, cells[i].second, cell));
    }
    return y + rowHeight + 8;
}

} // namespace

MenuLayouts MenuLayouts::build(const UsageStore& store, const AppSettings& settings, bool dark, bool justChecked) {
    MenuLayouts out;
    out.layout = MenuText::layout(settings.barStyle());
    out.width = MenuText::width(settings.barStyle());
    out.empty = settings.enabledProviders().isEmpty();

    // Width and layout are set before this point because the Builder copies the width when it is
    // made.
    Builder b(store, settings, dark, out);
    qreal y = b.header(6, justChecked);
    if (out.empty) {
        y = b.emptyState(y);
    } else {
        switch (out.layout) {
        case PanelLayout::classicList:
            y = b.classicList(y);
            break;
        case PanelLayout::ringCards:
            y = b.ringCards(y);
            break;
        case PanelLayout::table:
            y = b.table(y);
            break;
        case PanelLayout::batteryList:
            y = b.batteryList(y);
            break;
        case PanelLayout::tiles:
            y = b.tiles(y);
            break;
        }
    }
    // Rounded up so the footer rows start on a whole pixel: 203.4 becomes 204. They are widgets
    // placed by integer geometry, and a fraction here would set them off from the drawn content.
    y = std::ceil(b.separator(y));
    for (qreal& top : out.footerRowTops) {
        top = y;
        y += kRowHeight;
    }
    // The 6 left below the last row matches the 6 the header started from.
    out.height = y + 6;
    return out;
}

void MenuLayouts::loadFonts() {
    // The builder's faces, then the badge's, the plan chip's and the battery's.
    const std::pair<qreal, QFont::Weight> fonts[] = {
        {10, QFont::Normal}, {11, QFont::Normal},   {12, QFont::Normal},   {12, QFont::DemiBold},
        {13, QFont::Normal}, {13, QFont::DemiBold}, {19, QFont::DemiBold}, {30, QFont::DemiBold},
        {9, QFont::Bold},    {11, QFont::Medium},   {12, QFont::Bold}};
    // The measured width is thrown away; measuring makes Qt load each font now, so that the first
    // panel built does not have to wait for it.
    for (const auto& [size, weight] : fonts)
        (void)QFontMetricsF(Face::make(size, weight, 0)).horizontalAdvance(QStringLiteral("0123456789% Claude"));
}

} // namespace lumenvane
