/*
 * Turns the usage store into the tooltip's plain text. body() joins one block per provider,
 * content() writes a block as a header and its limit lines, and resetText() gives the tail of a
 * limit line. The times count from store.now(), which content() passes down.
 */
#include "ui/tray/StatusItemTooltip.h"

#include "model/AppSettings.h"
#include "model/Fmt.h"
#include "model/UsageStore.h"

#include <QStringList>

namespace lumenvane {

namespace {

constexpr auto kGap = "  ";

} // namespace

QString StatusItemTooltip::resetText(const std::optional<LimitWindow>& window, const QDateTime& now) {
    if (!window)
        return {};
    if (!window->resetsAt)
        return window->remaining >= 100 ? QStringLiteral("Full") : QString();
    // A reset 5400 s ahead gets "in …" and the clock; one exactly 86400 s ahead gets the clock
    // alone. A past reset gives a negative number, which takes the first form too.
    const double seconds = double(now.msecsTo(*window->resetsAt)) / 1000.0;
    const QString clock = Fmt::clock(*window->resetsAt, now);
    if (seconds < 86400)
        return QStringLiteral("in ") + Fmt::short_(seconds) + QStringLiteral(" \u00b7 ") + clock;
    return clock;
}

QString StatusItemTooltip::content(const UsageStore& store, Provider provider) {
    const std::optional<ProviderUsage> usage = store.data(provider);
    QString header = name(provider);
    if (usage && usage->plan && !usage->plan->isEmpty())
        header += kGap + *usage->plan;
    QStringList lines{header};
    if (!usage) {
        lines.append(QStringLiteral("Waiting for data"));
        return lines.join('\n');
    }
    for (LimitKind kind : allLimitKinds()) {
        // Only a plan without a weekly limit loses the line; a weekly window that is merely absent
        // still gets one, with a dash.
        if (kind == LimitKind::weekly && usage->hasNoWeeklyLimit())
            continue;
        const std::optional<LimitWindow> w = kind == LimitKind::fiveHour ? usage->fiveHour : usage->weekly;
        QString line = label(kind, w) + kGap + (w ? QStringLiteral("%1%").arg(w->remaining) : QStringLiteral("\u2014"));
        const QString reset = resetText(w, store.now());
        if (!reset.isEmpty())
            line += kGap + reset;
        lines.append(line);
    }
    return lines.join('\n');
}

QString StatusItemTooltip::body(const UsageStore& store, const AppSettings& settings) {
    QStringList blocks;
    for (Provider p : settings.barProviders())
        blocks.append(content(store, p));
    return blocks.join(QStringLiteral("\n\n"));
}

} // namespace lumenvane
