#pragma once

#include "model/Usage.h"
#include "ui/label/LabelEntry.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QString>

#include <optional>

namespace lumenvane {

class AppSettings;
class UsageStore;

// What one tray item shows, one item per entry of the label. Trays draw icons square (most shrink a
// wide image to a sliver), so each entry is carried three ways: a square icon with the entry's gauge
// and numbers (StatusItemSquare), the entry's words (LabelDrawing::words) as text for the trays that
// print a label beside or instead of the icon, and the hover tooltip's content for the entry's
// provider as the item's tooltip.
struct StatusItemContent {
    // The sizes trays ask for (48 serves panels at twice the scale); hosts scale the nearest one.
    static constexpr int kIconSizes[] = {16, 22, 24, 32, 48};

    // The entry's identity across updates: a provider's raw value, or the style's single entry.
    QString key;
    // The provider the entry stands for; absent for an entry that covers every shown provider.
    std::optional<Provider> provider;
    QList<QImage> icons;  // ARGB32, ascending sizes, no duplicates
    QString label;        // "C 42%"; empty for the glyph
    QString labelGuide;   // the widest label of the same shape, "C 100%"
    QString toolTipTitle; // the numbers on one line, for hosts that show only the title
    QString toolTipBody;

    // The icons drawn last time and what they showed, so that a change the icon does not show (a new
    // time, another window's number) costs no drawing.
    struct IconCache {
        QString key;
        QList<QImage> icons;
    };

    using IconCaches = QHash<QString, IconCache>; // by entry key

    // The entries for the providers shown in the tray, in provider order.
    static QList<LabelEntry> entries(const UsageStore& store, const AppSettings& settings);

    // One content per entry of the label, in the label's order: one tray item each.
    static QList<StatusItemContent> buildAll(const UsageStore& store, const AppSettings& settings, bool dark,
                                             IconCaches* caches = nullptr);

    // The first entry alone.
    static StatusItemContent build(const UsageStore& store, const AppSettings& settings, bool dark,
                                   IconCache* cache = nullptr);

    // Text from outside (plan names, scopes) with the characters that markup reads replaced by
    // look-alikes, so that hosts reading markup and hosts reading plain text show the same.
    static QString plain(const QString& text);

    friend bool operator==(const StatusItemContent&, const StatusItemContent&) = default;
};

} // namespace lumenvane
