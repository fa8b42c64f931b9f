#pragma once

#include "model/SettingsTypes.h"
#include "model/Usage.h"
#include "ui/components/Palette.h"

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace lumenvane {

class AppSettings;
class UsageStore;

// The five ways the drop-down panel lays out the providers' windows, each echoing a group of bar styles.
enum class PanelLayout { classicList, ringCards, table, batteryList, tiles };

// The texts and colour rules the panel's layouts share, and the panel's width per bar style. Plain
// functions of the store, the settings and the appearance, so the tray's tooltip can use them too.
namespace MenuText {

PanelLayout layout(BarStyle style);
// The panel content's fixed width in device-independent pixels.
int width(BarStyle style);

// The windows a provider's section lists: 5-hour, and weekly when the panel shows weekly windows,
// unless the provider's plan has no weekly limit (a provider without data keeps both).
QList<LimitKind> kinds(bool menuWeekly, const std::optional<ProviderUsage>& usage);
QList<LimitKind> kinds(Provider provider, const UsageStore& store, const AppSettings& settings);
// The provider has data and its plan has no weekly limit.
bool hasNoWeeklyLimit(Provider provider, const UsageStore& store);

// The long reset text: "Resets in 1h 05m · 14:30", "Resets in 1h 05m", "Resets Tue 14:30",
// "Full · starts with your next message" for a full window that has not started, else "".
// until and at are the "time until reset" and "reset time" options; now is the store's clock.
QString resetText(const std::optional<LimitWindow>& window, bool until, bool at, const QDateTime& now);
QString resetText(const std::optional<LimitWindow>& window, const AppSettings& settings, const UsageStore& store);
// The short reset text: "in 1h 05m" while less than a day away (or when only the countdown is
// asked for), else the clock text; "Full" for a full window that has not started.
QString compactReset(const std::optional<LimitWindow>& window, bool until, bool at, const QDateTime& now);
QString compactReset(const std::optional<LimitWindow>& window, const AppSettings& settings, const UsageStore& store);
// A tile's caption from its window and short reset text; never empty, so the line keeps its height.
QString tileCaption(const std::optional<LimitWindow>& window, const QString& reset);
// A table cell's caption: the window's scope and the short reset text, each only when present.
QString tableCellCaption(const std::optional<LimitWindow>& window, const QString& reset);

// "—" without a window, else "42%".
QString valueText(const std::optional<LimitWindow>& window);
// The fixed names of the ring centre, the table header and the tiles: "5-hour" or "Weekly".
QString kindName(LimitKind kind);
// The plan a provider's heading shows: only with plans shown and a plan known.
std::optional<QString> shownPlan(Provider provider, const UsageStore& store, const AppSettings& settings);
// The header's trailing text: "Checked just now" right after a refresh, else the age of the data.
QString headerStatus(const UsageStore& store, bool justChecked);
QString refreshTitle(bool justChecked);
// Which window the tray's number follows, or "" when no window is known.
QString tableCaption(const UsageStore& store, const AppSettings& settings);

// Colour of a window's number: muted without a window, red at 0, the low colour when low, else primary.
QColor textTone(const std::optional<LimitWindow>& window, const AppSettings& settings, const Palette& palette,
                const QColor& primary);
// Colour of a window's bar or ring: as the number, but blue where the number is primary or muted.
QColor barTone(const std::optional<LimitWindow>& window, const AppSettings& settings, const Palette& palette);
// Colour of a big battery's percentage: as the number, but primary without a window.
QColor batteryTone(const std::optional<LimitWindow>& window, const AppSettings& settings, const Palette& palette,
                   const QColor& primary);

} // namespace MenuText

} // namespace lumenvane
