/*
 * Turns the application's state into a short plain-text report in two steps. gather() copies what
 * is needed from the settings, store, webhook, home access and refresher into a Diagnostics value,
 * and text() formats that copy without going back to those objects. A report can therefore be made
 * from a value filled in by hand, and only the dates depend on the locale passed in. Missing
 * values are written as words or a dash, so the fixed lines keep their places.
 */
#include "ui/settings/panes/Diagnostics.h"

#include "model/AppInfo.h"
#include "model/AppSettings.h"
#include "model/Fmt.h"
#include "model/UsageStore.h"
#include "platform/Defaults.h"
#include "sources/ClaudeConfig.h"
#include "sources/ClaudeUsageRefresher.h"
#include "sources/HomeAccess.h"
#include "sources/WebhookController.h"

#include <QStringList>
#include <QSysInfo>

namespace lumenvane {

namespace {

// A time that is absent and one that is present but invalid both read "never".
QString timeText(const std::optional<QDateTime>& time, const QLocale& locale) {
    if (!time || !time->isValid())
        return QStringLiteral("never");
    return Fmt::numericDateTime(*time, locale);
}

// The dash means that the window isn't known, which differs from a limit that is used up: 0
// remaining is written as "0".
QString remainingText(const std::optional<LimitWindow>& window) {
    return window ? QString::number(window->remaining) : QStringLiteral("-");
}

// For a provider that is off, the part after the name is "enabled=false updated=never 5h=-
// weekly=-".
QString providerLine(const Diagnostics::ProviderState& state, const QLocale& locale) {
    // A provider that is off shows no data, even where some is still kept for it.
    const std::optional<ProviderUsage> usage = state.enabled ? state.usage : std::nullopt;
    return name(state.provider) + QStringLiteral(": enabled=") +
           (state.enabled ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(" updated=") +
           timeText(usage ? std::optional(usage->updatedAt) : std::nullopt, locale) + QStringLiteral(" 5h=") +
           remainingText(usage ? usage->fiveHour : std::nullopt) + QStringLiteral(" weekly=") +
           remainingText(usage ? usage->weekly : std::nullopt);
}

} // namespace

Diagnostics Diagnostics::gather(const AppSettings& settings, const UsageStore& store, const WebhookController& webhook,
                                const HomeAccess& access, const ClaudeUsageRefresher& claudeRefresher) {
    Diagnostics d;
    d.version = AppInfo::version();
    d.build = AppInfo::build();
    d.system = systemName();
    d.webhookStatus = webhook.statusText();
    d.lastDelivery = webhook.lastDelivery();
    d.lastError = webhook.lastError();
    d.homeGranted = !access.home().isEmpty();
    d.sandboxed = HomeAccess::isSandboxed();
    d.askClaude = settings.claudeAskUsage();
    d.claudeProblem = claudeRefresher.problem();
    d.style = settings.barStyle();
    d.number = settings.barNumber();
    for (Provider p : allProviders())
        d.providers.append({p, settings.isEnabled(p), store.data(p)});
    const Defaults& defaults = settings.defaults();
    // At most one settings problem is reported. A failed save comes first and hides an unreadable
    // file that was set aside.
    if (!defaults.lastError().isEmpty())
        d.settingsProblem = QStringLiteral("not saved: ") + defaults.lastError();
    else if (!defaults.quarantinedPath().isEmpty())
        d.settingsProblem = QStringLiteral("unreadable file kept aside (") + defaults.readProblem() + u')';
    d.claudeFileProblem = ClaudeConfigFile::problem();
    return d;
}

QString Diagnostics::systemName() {
    return QSysInfo::prettyProductName();
}

QString Diagnostics::text(const QLocale& locale) const {
    QStringList lines;
    lines << QStringLiteral("Lumenvane ") + version + QStringLiteral(" (") + build + u')';
    lines << system;
    lines << QStringLiteral("Webhook: ") + webhookStatus;
    lines << QStringLiteral("Last webhook: ") + timeText(lastDelivery, locale);
    lines << QStringLiteral("Last webhook error: ") + lastError.value_or(QStringLiteral("none"));
    lines << QStringLiteral("Home folder: ") +
                 (homeGranted ? QStringLiteral("readable") : QStringLiteral("not granted")) +
                 (sandboxed ? QStringLiteral(" (sandboxed)") : QString());
    // The sandbox outweighs the setting: with askClaude on and sandboxed set, the line still says
    // "unavailable". A problem is appended in all three cases.
    QString ask = QStringLiteral("Ask Claude Code: ") + (sandboxed   ? QStringLiteral("unavailable")
                                                         : askClaude ? QStringLiteral("on")
                                                                     : QStringLiteral("off"));
    if (claudeProblem)
        ask += QStringLiteral(" · ") + *claudeProblem;
    lines << ask;
    lines << QStringLiteral("Style: ") + rawValue(style) + QStringLiteral(", number: ") + rawValue(number);
    // Always both providers, so the report keeps its ten lines.
    for (Provider p : allProviders()) {
        // Stands in for a provider missing from the list, which is then reported as off. If the
        // list names a provider twice, the later entry wins.
        ProviderState state{p, false, std::nullopt};
        for (const ProviderState& given : providers)
            if (given.provider == p)
                state = given;
        lines << providerLine(state, locale);
    }
    // The two problem lines come last and only when there is a problem, so the ten lines above
    // keep their positions.
    if (settingsProblem)
        lines << QStringLiteral("Settings: ") + *settingsProblem;
    if (claudeFileProblem)
        lines << QStringLiteral("Claude Code's file: ") + *claudeFileProblem;
    return lines.join(u'\n');
}

} // namespace lumenvane
