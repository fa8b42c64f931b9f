#pragma once

#include "model/Usage.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QString>

#include <optional>

namespace lumenvane {

class AppSettings;
class UsageStore;

// What the status item shows, in the three forms a Linux tray carries. Trays draw icons square
// (most shrink a wide image to a sliver), so the label is split: a square icon with the tightest
// shown window as a ring (the application glyph with its warning dot for the glyph style), the
// numbers as text for the trays that print a label beside the icon, and the hover tooltip's content
// as the item's tooltip.
struct StatusItemContent {
    // The sizes trays ask for; each is also drawn at twice the size for scaled screens.
    static constexpr int kIconSizes[] = {16, 22, 24, 32, 48};

    // The entry's identity across updates: a provider's raw value, or the style's single entry.
    QString key;
    // The provider the entry stands for; absent for an entry that covers every shown provider.
    std::optional<Provider> provider;
    QList<QImage> icons; // ARGB32, ascending sizes, no duplicates
    QString label;       // "C 42%  G 80%"; empty for the glyph style
    QString labelGuide;  // the widest label of the same shape, "C 100%  G 100%"
    QString toolTipTitle;
    QString toolTipBody;

    // The icons drawn last time and what they showed, so that a change the icon does not show (a new
    // time, another window's number) costs no drawing.
    struct IconCache {
        QString key;
        QList<QImage> icons;
    };

    using IconCaches = QHash<QString, IconCache>; // by entry key

    // One content per entry of the label, in the label's order: one tray item each.
    static QList<StatusItemContent> buildAll(const UsageStore& store, const AppSettings& settings, bool dark,
                                             IconCaches* caches = nullptr);

    static StatusItemContent build(const UsageStore& store, const AppSettings& settings, bool dark,
                                   IconCache* cache = nullptr);
    // The icon alone, drawn square at `size` pixels.
    static QImage icon(const UsageStore& store, const AppSettings& settings, bool dark, int size);

    friend bool operator==(const StatusItemContent&, const StatusItemContent&) = default;
};

} // namespace lumenvane
