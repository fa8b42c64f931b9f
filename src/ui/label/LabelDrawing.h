#pragma once

#include "model/SettingsTypes.h"
#include "model/Usage.h"
#include "ui/components/AccountBadge.h"
#include "ui/label/LabelEntry.h"
#include "ui/label/LabelSettings.h"
#include "ui/label/LabelNode.h"
#include "ui/label/LabelScheme.h"

#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QList>
#include <QSizeF>
#include <QString>

#include <optional>
#include <utility>

class QPainter;

namespace lumenvane {

// A word of what an entry shows: its text, the window whose tone it takes, and the widest it gets in
// its place (a percentage at 100 %, a bare number at 100, countdown digits at their widest), which
// hosts that print the text keep room for.
struct LabelWord {
    QString text;
    QString widest;
    std::optional<LimitWindow> window; // whose tone it takes; none: primary
    bool note = false;                 // the countdown after the number, in the secondary colour

    friend bool operator==(const LabelWord&, const LabelWord&) = default;
};

// The tray label in one bar style, as a pure function of its fields: which window, tone and words
// each entry shows, for the tray items' icons (StatusItemSquare) and text (StatusItemContent), and
// the wide drawing of them all in a row.
struct LabelDrawing {
    static constexpr qreal kItemSpacing = 12;
    static constexpr qreal kDimmed = 0.45;

    QList<LabelEntry> entries;
    BarStyle style = BarStyle::classic;
    LabelSettings settings;
    QDateTime now; // what countdowns count from
    std::optional<Provider> hovered;
    LabelScheme scheme = LabelScheme::of(false);

    // The label's font: system 13, semibold (digits of the usual UI fonts are tabular).
    static QFont font();
    // The provider's letter, "C" or "G", and its font (system 13, bold).
    static QString letter(Provider provider);
    static QFont letterFont();

    // The window shown for a usage: the one barNumber picks, falling back to the other one; the
    // tightest one for "lowest".
    std::optional<LimitWindow> chosen(const std::optional<ProviderUsage>& usage) const;
    // Red at 0, the low colour when low, else primary (also when there is no window).
    QColor textTone(const std::optional<LimitWindow>& window) const;
    // The monochrome 15-point badge when the settings show icons.
    std::optional<AccountBadge> icon(Provider provider) const;
    // The tight style's pick: the least remaining window of the entries, the earlier entry on a tie.
    std::optional<std::pair<Provider, LimitWindow>> tightest() const;
    // The glyph style's warning dot: red when a chosen window is empty, the low colour when low.
    std::optional<QColor> glyphDot() const;
    // The words an entry's item shows, in order, without the provider's letter: the text and capsule
    // styles draw it beside them, the others as a badge, inside a ring or not at all. Styles that show
    // only gauges show none; the tight style's words are tightWords().
    QList<LabelWord> words(const LabelEntry& entry) const;
    // The tight style's words: its pick's percentage and countdown, or "—" without one.
    QList<LabelWord> tightWords() const;
    // The item with its hover highlight and its frame recorded for the provider.
    LabelNode barItem(Provider provider, LabelNode item) const;

    // The laid-out drawing: its size is the label's ideal size, its item frames are measured from
    // its top-left corner.
    LabelNode layout() const;
    QSizeF idealSize() const { return layout().size(); }
    void paint(QPainter& painter, const QPointF& origin = {}) const { layout().paint(painter, origin); }
};

} // namespace lumenvane
