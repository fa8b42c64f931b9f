/*
 * Turns usage data and settings into the menu's layout choice, texts and colours. The functions
 * keep no state: the current time comes in as an argument or from the store, so one input gives
 * one result. Where a function has two overloads, the one taking the store and the settings only
 * looks up values, and the one taking plain values holds the rules. A missing limit window is
 * ordinary input and ends in an empty text, a dash or a fallback colour.
 */
#include "ui/menu/MenuText.h"

#include "model/AppSettings.h"
#include "model/Fmt.h"
#include "model/UsageStore.h"

#include <QStringList>

namespace lumenvane::MenuText {

namespace {

const QString kDot = QStringLiteral(" · ");

// Negative once the time has passed; milliseconds keep the fraction of a second.
double secondsUntil(const QDateTime& now, const QDateTime& time) {
    return double(now.msecsTo(time)) / 1000.0;
}

} // namespace

PanelLayout layout(BarStyle style) {
    switch (style) {
    case BarStyle::ring:
    case BarStyle::pie:
        return PanelLayout::ringCards;
    case BarStyle::tight:
        return PanelLayout::table;
    case BarStyle::battery:
    case BarStyle::twinBars:
        return PanelLayout::batteryList;
    case BarStyle::stacked:
        return PanelLayout::tiles;
    // Any style not named above, one added later included, gets the classic list.
    default:
        return PanelLayout::classicList;
    }
}

int width(BarStyle style) {
    // Goes through layout() so that styles sharing a layout share its width. With no default label
    // the compiler can warn about a new layout, which gets 340 until it has a case.
    switch (layout(style)) {
    case PanelLayout::classicList:
        return 300;
    case PanelLayout::table:
        return 360;
    case PanelLayout::ringCards:
    case PanelLayout::batteryList:
    case PanelLayout::tiles:
        break;
    }
    return 340;
}

QList<LimitKind> kinds(bool menuWeekly, const std::optional<ProviderUsage>& usage) {
    // Before any usage has arrived, the setting alone decides: the weekly limit is dropped only
    // once the data says there is none.
    if (!menuWeekly || (usage && usage->hasNoWeeklyLimit()))
        return {LimitKind::fiveHour};
    return {LimitKind::fiveHour, LimitKind::weekly};
}

QList<LimitKind> kinds(Provider provider, const UsageStore& store, const AppSettings& settings) {
    return kinds(settings.menuWeekly(), store.data(provider));
}

bool hasNoWeeklyLimit(Provider provider, const UsageStore& store) {
    const auto usage = store.data(provider);
    return usage && usage->hasNoWeeklyLimit();
}

QString resetText(const std::optional<LimitWindow>& window, bool until, bool at, const QDateTime& now) {
    if ((!until && !at) || !window)
        return {};
    // With no reset time, only an untouched window (100 remaining) has something to say; any other
    // value gives an empty text.
    if (!window->resetsAt)
        return window->remaining == 100 ? QStringLiteral("Full · starts with your next message") : QString();
    const QDateTime& reset = *window->resetsAt;
    if (!until)
        return QStringLiteral("Resets ") + Fmt::clock(reset, now);
    QString text = QStringLiteral("Resets in ") + Fmt::short_(secondsUntil(now, reset));
    if (at)
        text += kDot + Fmt::clock(reset, now);
    return text;
}

QString resetText(const std::optional<LimitWindow>& window, const AppSettings& settings, const UsageStore& store) {
    return resetText(window, settings.menuUntil(), settings.menuAt(), store.now());
}

QString compactReset(const std::optional<LimitWindow>& window, bool until, bool at, const QDateTime& now) {
    if ((!until && !at) || !window)
        return {};
    if (!window->resetsAt)
        return window->remaining == 100 ? QStringLiteral("Full") : QString();
    const double left = secondsUntil(now, *window->resetsAt);
    // Room for one form only. With both settings on, the last day counts down and anything further
    // off shows the clock: 7200 seconds left gives the "in" form, 172800 the clock. With one
    // setting on, that form is used whatever the time left.
    if (until && (!at || left < 86400))
        return QStringLiteral("in ") + Fmt::short_(left);
    return Fmt::clock(*window->resetsAt, now);
}

QString compactReset(const std::optional<LimitWindow>& window, const AppSettings& settings, const UsageStore& store) {
    return compactReset(window, settings.menuUntil(), settings.menuAt(), store.now());
}

QString tileCaption(const std::optional<LimitWindow>& window, const QString& reset) {
    // A scope, even an empty one, replaces the "Resets" wording.
    if (window && window->scope)
        return reset.isEmpty() ? *window->scope : *window->scope + kDot + reset;
    if (reset.isEmpty())
        return QStringLiteral(" ");
    // Must match the word compactReset returns for an untouched window, or the caption would read
    // "Resets Full".
    if (reset == QLatin1String("Full"))
        return reset;
    return QStringLiteral("Resets ") + reset;
}

QString tableCellCaption(const std::optional<LimitWindow>& window, const QString& reset) {
    QStringList parts;
    // Unlike in tileCaption, an empty scope counts as none here, so no separator is left dangling
    // before the reset text.
    if (window && window->scope && !window->scope->isEmpty())
        parts << *window->scope;
    if (!reset.isEmpty())
        parts << reset;
    return parts.join(kDot);
}

QString valueText(const std::optional<LimitWindow>& window) {
    return window ? QString::number(window->remaining) + QLatin1Char('%') : QStringLiteral("—");
}

QString kindName(LimitKind kind) {
    return kind == LimitKind::fiveHour ? QStringLiteral("5-hour") : QStringLiteral("Weekly");
}

// Empty both when the setting hides plans and when no plan is known, so a caller needs a single
// check.
std::optional<QString> shownPlan(Provider provider, const UsageStore& store, const AppSettings& settings) {
    if (!settings.menuPlan())
        return std::nullopt;
    const auto usage = store.data(provider);
    if (!usage || !usage->plan)
        return std::nullopt;
    return usage->plan;
}

QString headerStatus(const UsageStore& store, bool justChecked) {
    return justChecked ? QStringLiteral("Checked just now") : Fmt::updated(store.lastUpdated(), store.now());
}

QString refreshTitle(bool justChecked) {
    return justChecked ? QStringLiteral("Refreshed") : QStringLiteral("Refresh now");
}

QString tableCaption(const UsageStore& store, const AppSettings& settings) {
    // With no providers chosen for the bar, the search covers the enabled ones. If that finds no
    // limit either, the caption is empty.
    QList<Provider> among = settings.barProviders();
    if (among.isEmpty())
        among = settings.enabledProviders();
    const auto tightest = store.tightest(among);
    if (!tightest)
        return {};
    return QStringLiteral("Tray shows %1 %2, the limit that runs out first.")
        .arg(name(tightest->provider),
             tightest->kind == LimitKind::weekly ? QStringLiteral("weekly") : QStringLiteral("5-hour"));
}

QColor textTone(const std::optional<LimitWindow>& window, const AppSettings& settings, const Palette& palette,
                const QColor& primary) {
    if (!window)
        return palette.muted();
    // Tested before the low threshold, so a used-up limit turns red even where the settings would
    // also count 0 as low.
    if (window->remaining == 0)
        return palette.red();
    if (settings.isLow(window->remaining))
        return palette.low(settings.lowColor());
    return primary;
}

QColor barTone(const std::optional<LimitWindow>& window, const AppSettings& settings, const Palette& palette) {
    // The window is checked here because textTone would answer a missing one with the muted
    // colour, while a bar without data stays blue.
    return window ? textTone(window, settings, palette, palette.blue()) : palette.blue();
}

QColor batteryTone(const std::optional<LimitWindow>& window, const AppSettings& settings, const Palette& palette,
                   const QColor& primary) {
    // As in barTone, a missing window keeps the normal colour, here the one the caller passes,
    // instead of the muted one.
    return window ? textTone(window, settings, palette, primary) : primary;
}

} // namespace lumenvane::MenuText
