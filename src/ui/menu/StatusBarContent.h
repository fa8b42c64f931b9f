#pragma once

#include "model/SettingsTypes.h"
#include "model/Usage.h"
#include "ui/components/AccountBadge.h"
#include "ui/menu/BarEntry.h"
#include "ui/menu/BarSettings.h"
#include "ui/menu/LabelNode.h"
#include "ui/menu/LabelScheme.h"

#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QList>
#include <QSizeF>

#include <optional>
#include <utility>

class QPainter;

namespace lumenvane {

namespace StatusBarSpace {
// The coordinate space of item frames: the host's top-left corner is its origin.
inline constexpr char name[] = "statusBarLabel";
} // namespace StatusBarSpace

// The menu-bar label's drawing: the entries in one bar style, as a pure function of its fields.
// The status item draws it through MenuBarLabel; the style previews of the settings draw it with
// sample entries and no hover.
struct StatusBarContent {
    static constexpr qreal kItemSpacing = 12;
    static constexpr qreal kDimmed = 0.45;

    QList<BarEntry> entries;
    BarStyle style = BarStyle::classic;
    BarSettings settings;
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
    // The item with its hover highlight and its frame recorded for the provider.
    LabelNode barItem(Provider provider, LabelNode item) const;

    // The laid-out drawing: its size is the label's ideal size, its item frames are measured from
    // its top-left corner.
    LabelNode layout() const;
    QSizeF idealSize() const { return layout().size(); }
    void paint(QPainter& painter, const QPointF& origin = {}) const { layout().paint(painter, origin); }
};

} // namespace lumenvane
