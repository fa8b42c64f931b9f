/*
 * Keeps the settings in memory and mirrors them to the defaults store. Construction runs load(),
 * which reads each key, replaces a missing or unusable value with its default and passes the
 * result through the public setters, so loading and later changes share one path: member, store,
 * signal. Checks against ranges and allowed choices happen in load(); the setters take what they
 * are given. resetAll() empties the store and runs the same load again.
 */
#include "model/AppSettings.h"

#include "platform/Defaults.h"

#include <algorithm>

namespace lumenvane {

namespace {

// Records that load() has already switched claudeAskUsage off once, so a later choice by the user
// survives the next start.
const QString kConsentFlag = QStringLiteral("claudePollingConsentV2");

// Accepts exact matches only and does not round to the nearest choice: a stored 25 checked against
// 10, 20, 30 gives the fallback.
template <std::size_t N>
qint64 oneOf(std::optional<qint64> stored, const std::array<qint64, N>& allowed, qint64 fallback) {
    if (stored && std::find(allowed.begin(), allowed.end(), *stored) != allowed.end())
        return *stored;
    return fallback;
}

} // namespace

// The store and the clock are held by reference and must outlive this object. Signals emitted
// during this load reach nobody, since nothing can be connected yet; users read the starting
// values through the getters.
AppSettings::AppSettings(Defaults& defaults, const Clock& clock, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_clock(clock) {
    load();
}

AppSettings& AppSettings::shared() {
    // Function statics: created on first use, destroyed in reverse order (settings before their store).
    static Defaults defaults(Defaults::standardPath());
    // Only usage snapshots from outside bursts are paced; a user's change is written at once.
    static const bool paced = (defaults.setMinimumWriteInterval(Defaults::applicationWriteInterval), true);
    // The variable exists for its initializer, which sets the write interval once, before the
    // settings are constructed and start writing.
    Q_UNUSED(paced)
    static AppSettings settings(defaults);
    return settings;
}

// A stored false is a value and is kept; the fallback applies only when the store yields no
// Boolean.
bool AppSettings::readBool(const QString& key, bool fallback) const {
    return m_defaults.boolValue(key).value_or(fallback);
}

// Has to assign every persisted setting, because resetAll() relies on it: a member left out here
// would keep its old value after a reset.
void AppSettings::load() {
    // Every assignment below writes; save the file once at the end.
    Defaults::Batch batch(m_defaults);

    // Keys of earlier releases.
    for (const char* legacy : {"sourceClaude", "sourceChatGPT", "refreshMinutes"})
        m_defaults.remove(QString::fromLatin1(legacy));

    setOnboardingDone(readBool(QStringLiteral("onboardingDone"), false));
    setShowInDock(readBool(QStringLiteral("showInDock"), false));
    setRefreshOnOpen(readBool(QStringLiteral("refreshOnOpen"), true));

    // Background runs of Claude Code's usage command need the user's explicit consent: a store that has
    // not recorded it yet (new, upgraded or reset) starts with them off.
    if (m_defaults.boolValue(kConsentFlag) != std::optional<bool>(true)) {
        // Overwrites even a stored true, then sets the flag so that later loads skip this branch.
        m_defaults.setValue(QStringLiteral("claudeAskUsage"), false);
        m_defaults.setValue(kConsentFlag, true);
    }

    // Must come after the consent step. Read earlier, it would pick up the old value, or the
    // fallback true on a new store.
    setClaudeAskUsage(readBool(QStringLiteral("claudeAskUsage"), true));
    setEnabledClaude(readBool(QStringLiteral("enabledClaude"), false));
    setEnabledChatGPT(readBool(QStringLiteral("enabledChatGPT"), false));
    setShowClaude(readBool(QStringLiteral("showClaude"), true));
    setShowChatGPT(readBool(QStringLiteral("showChatGPT"), true));

    const std::optional<qint64> port = m_defaults.integer(QStringLiteral("webhookPort"));
    // 1024 and 65535 are kept, while 1023, 65536 or a missing value give 47823. Ports below 1024
    // normally need privileges on Unix.
    setWebhookPort(port && *port >= 1024 && *port <= 65535 ? *port : defaultWebhookPort);

    // Turns a missing text into a null string, so that each parser below gets a plain QString; the
    // value_or after it supplies the default when the parser returns nothing.
    const auto text = [this](const char* key) {
        return m_defaults.string(QString::fromLatin1(key)).value_or(QString());
    };
    setBarStyle(barStyleFromRaw(text("barStyle")).value_or(BarStyle::classic));
    setBarNumber(barNumberFromRaw(text("barNumber")).value_or(BarNumber::fiveHour));
    setBarShowIcon(readBool(QStringLiteral("barShowIcon"), true));
    setBarShowUntil(readBool(QStringLiteral("barShowUntil"), false));
    setMenuPercent(readBool(QStringLiteral("menuPercent"), true));
    setMenuBar(readBool(QStringLiteral("menuBar"), true));
    setMenuUntil(readBool(QStringLiteral("menuUntil"), true));
    setMenuAt(readBool(QStringLiteral("menuAt"), true));
    setMenuWeekly(readBool(QStringLiteral("menuWeekly"), true));
    setMenuPlan(readBool(QStringLiteral("menuPlan"), true));
    setLowColorOn(readBool(QStringLiteral("lowColorOn"), true));
    setLowThreshold(oneOf(m_defaults.integer(QStringLiteral("lowThreshold")), lowChoices, 20));
    setLowColor(lowColorFromRaw(text("lowColor")).value_or(LowColor::orange));
    setNotifyReset(readBool(QStringLiteral("notifyReset"), true));
    setNotifyBeforeReset(readBool(QStringLiteral("notifyBeforeReset"), true));
    setRemindMinutes(oneOf(m_defaults.integer(QStringLiteral("remindMinutes")), remindChoices, 30));
    setNotifyLow(readBool(QStringLiteral("notifyLow"), true));
    setNotifyZero(readBool(QStringLiteral("notifyZero"), true));
    setNotifyWeekly(readBool(QStringLiteral("notifyWeekly"), false));
    setNotifySound(readBool(QStringLiteral("notifySound"), false));
    setQuietHours(quietHoursFromRaw(text("quietHours")).value_or(QuietHours::off));
    // The two dates have no default: a missing one clears the member and its key. A mute that has
    // run out is loaded unchanged, as isMuted() compares it with the clock.
    setMutedUntil(m_defaults.date(QStringLiteral("mutedUntil")));
    setLastWeeklySummary(m_defaults.date(QStringLiteral("lastWeeklySummary")));
}

void AppSettings::resetAll() {
    Defaults::Batch batch(m_defaults);
    // Removes the consent flag too, so the load that follows passes through the consent step and
    // leaves claudeAskUsage off.
    m_defaults.removeAll();
    // Signals go out one by one while later settings still hold their old values: when
    // enabledClaudeChanged fires, barStyle is not reset yet.
    load();
}

// Any provider other than claude is treated as ChatGPT, here, in setEnabled() and in
// barProviders(); a third one would need all three changed.
bool AppSettings::isEnabled(Provider p) const {
    return p == Provider::claude ? m_enabledClaude : m_enabledChatGPT;
}

void AppSettings::setEnabled(Provider p, bool enabled) {
    if (p == Provider::claude)
        setEnabledClaude(enabled);
    else
        setEnabledChatGPT(enabled);
}

QList<Provider> AppSettings::enabledProviders() const {
    QList<Provider> result;
    for (Provider p : allProviders())
        if (isEnabled(p))
            result.append(p);
    return result;
}

// With both providers enabled and showClaude off, the result is ChatGPT alone. The show flag of a
// disabled provider has no effect.
QList<Provider> AppSettings::barProviders() const {
    QList<Provider> result;
    for (Provider p : enabledProviders())
        if (p == Provider::claude ? m_showClaude : m_showChatGPT)
            result.append(p);
    return result;
}

// With a threshold of 20, 1 to 20 are low, 21 is not, and neither is 0.
bool AppSettings::isLow(qint64 percent) const {
    return m_lowColorOn && percent > 0 && percent <= m_lowThreshold;
}

// The end is exclusive: a mute until exactly now is over. Expiry is noticed only by asking, since
// no signal is emitted when the time passes.
bool AppSettings::isMuted() const {
    return m_mutedUntil && m_mutedUntil->isValid() && *m_mutedUntil > m_clock.now();
}

QVariant AppSettings::storedForm(bool value) {
    return value;
}
QVariant AppSettings::storedForm(qint64 value) {
    return value;
}
// Takes the enumerations: for bool and qint64 the plain overloads above match exactly and win over
// a template.
template <typename E> QVariant AppSettings::storedForm(E value) {
    return rawValue(value);
}

// The order matters: a slot that reads the getter or the store already finds the new value. As
// equal values are announced too, a directly connected slot that always calls the same setter
// would recurse without end.
template <typename T>
void AppSettings::assign(T& member, T value, const QString& key, void (AppSettings::*changed)(T)) {
    member = value;
    m_defaults.setValue(key, storedForm(value));
    emit(this->*changed)(value);
}

// No date is expressed by the absence of the key, which load() reads back as none.
void AppSettings::persistDate(const QString& key, const std::optional<QDateTime>& value) {
    if (value && value->isValid())
        m_defaults.setValue(key, *value);
    else
        m_defaults.remove(key);
}

// This and the other assign() setters must use the same key that load() reads, or the value would
// fall back to its default at the next start.
void AppSettings::setOnboardingDone(bool value) {
    assign(m_onboardingDone, value, QStringLiteral("onboardingDone"), &AppSettings::onboardingDoneChanged);
}

void AppSettings::setShowInDock(bool value) {
    assign(m_showInDock, value, QStringLiteral("showInDock"), &AppSettings::showInDockChanged);
}

void AppSettings::setRefreshOnOpen(bool value) {
    assign(m_refreshOnOpen, value, QStringLiteral("refreshOnOpen"), &AppSettings::refreshOnOpenChanged);
}

// Leaves the consent flag alone. load() has set it by now, so a true chosen here is read back at
// the next start.
void AppSettings::setClaudeAskUsage(bool value) {
    assign(m_claudeAskUsage, value, QStringLiteral("claudeAskUsage"), &AppSettings::claudeAskUsageChanged);
}

void AppSettings::setEnabledClaude(bool value) {
    assign(m_enabledClaude, value, QStringLiteral("enabledClaude"), &AppSettings::enabledClaudeChanged);
}

void AppSettings::setEnabledChatGPT(bool value) {
    assign(m_enabledChatGPT, value, QStringLiteral("enabledChatGPT"), &AppSettings::enabledChatGPTChanged);
}

void AppSettings::setShowClaude(bool value) {
    assign(m_showClaude, value, QStringLiteral("showClaude"), &AppSettings::showClaudeChanged);
}

void AppSettings::setShowChatGPT(bool value) {
    assign(m_showChatGPT, value, QStringLiteral("showChatGPT"), &AppSettings::showChatGPTChanged);
}

// Callers pass a port from 1024 to 65535, the range load() accepts.
void AppSettings::setWebhookPort(qint64 value) {
    assign(m_webhookPort, value, QStringLiteral("webhookPort"), &AppSettings::webhookPortChanged);
}

// Stored as raw text through the storedForm() template, the form that barStyleFromRaw() parses on
// load.
void AppSettings::setBarStyle(BarStyle value) {
    assign(m_barStyle, value, QStringLiteral("barStyle"), &AppSettings::barStyleChanged);
}

void AppSettings::setBarNumber(BarNumber value) {
    assign(m_barNumber, value, QStringLiteral("barNumber"), &AppSettings::barNumberChanged);
}

void AppSettings::setBarShowIcon(bool value) {
    assign(m_barShowIcon, value, QStringLiteral("barShowIcon"), &AppSettings::barShowIconChanged);
}

void AppSettings::setBarShowUntil(bool value) {
    assign(m_barShowUntil, value, QStringLiteral("barShowUntil"), &AppSettings::barShowUntilChanged);
}

void AppSettings::setMenuPercent(bool value) {
    assign(m_menuPercent, value, QStringLiteral("menuPercent"), &AppSettings::menuPercentChanged);
}

void AppSettings::setMenuBar(bool value) {
    assign(m_menuBar, value, QStringLiteral("menuBar"), &AppSettings::menuBarChanged);
}

void AppSettings::setMenuUntil(bool value) {
    assign(m_menuUntil, value, QStringLiteral("menuUntil"), &AppSettings::menuUntilChanged);
}

void AppSettings::setMenuAt(bool value) {
    assign(m_menuAt, value, QStringLiteral("menuAt"), &AppSettings::menuAtChanged);
}

void AppSettings::setMenuWeekly(bool value) {
    assign(m_menuWeekly, value, QStringLiteral("menuWeekly"), &AppSettings::menuWeeklyChanged);
}

void AppSettings::setMenuPlan(bool value) {
    assign(m_menuPlan, value, QStringLiteral("menuPlan"), &AppSettings::menuPlanChanged);
}

void AppSettings::setLowColorOn(bool value) {
    assign(m_lowColorOn, value, QStringLiteral("lowColorOn"), &AppSettings::lowColorOnChanged);
}

// Callers pass one of lowChoices; load() turns any other number into 20.
void AppSettings::setLowThreshold(qint64 value) {
    assign(m_lowThreshold, value, QStringLiteral("lowThreshold"), &AppSettings::lowThresholdChanged);
}

void AppSettings::setLowColor(LowColor value) {
    assign(m_lowColor, value, QStringLiteral("lowColor"), &AppSettings::lowColorChanged);
}

void AppSettings::setNotifyReset(bool value) {
    assign(m_notifyReset, value, QStringLiteral("notifyReset"), &AppSettings::notifyResetChanged);
}

void AppSettings::setNotifyBeforeReset(bool value) {
    assign(m_notifyBeforeReset, value, QStringLiteral("notifyBeforeReset"), &AppSettings::notifyBeforeResetChanged);
}

// Callers pass one of remindChoices; a stored 45, for example, loads as 30.
void AppSettings::setRemindMinutes(qint64 value) {
    assign(m_remindMinutes, value, QStringLiteral("remindMinutes"), &AppSettings::remindMinutesChanged);
}

void AppSettings::setNotifyLow(bool value) {
    assign(m_notifyLow, value, QStringLiteral("notifyLow"), &AppSettings::notifyLowChanged);
}

void AppSettings::setNotifyZero(bool value) {
    assign(m_notifyZero, value, QStringLiteral("notifyZero"), &AppSettings::notifyZeroChanged);
}

void AppSettings::setNotifyWeekly(bool value) {
    assign(m_notifyWeekly, value, QStringLiteral("notifyWeekly"), &AppSettings::notifyWeeklyChanged);
}

void AppSettings::setNotifySound(bool value) {
    assign(m_notifySound, value, QStringLiteral("notifySound"), &AppSettings::notifySoundChanged);
}

void AppSettings::setQuietHours(QuietHours value) {
    assign(m_quietHours, value, QStringLiteral("quietHours"), &AppSettings::quietHoursChanged);
}

// Does not use assign(), because none has to remove the key instead of storing a value, and the
// signal takes a const reference.
void AppSettings::setMutedUntil(const std::optional<QDateTime>& value) {
    // Kept in UTC, as stored; an invalid time counts as none.
    m_mutedUntil = value && value->isValid() ? std::optional(value->toUTC()) : std::nullopt;
    // Store and signal both get the normalized member, not the argument: 14:00 at UTC+2 is stored
    // and announced as 12:00 UTC, the same instant.
    persistDate(QStringLiteral("mutedUntil"), m_mutedUntil);
    emit mutedUntilChanged(m_mutedUntil);
}

void AppSettings::setLastWeeklySummary(const std::optional<QDateTime>& value) {
    // Kept in UTC, as stored; an invalid time counts as none.
    m_lastWeeklySummary = value && value->isValid() ? std::optional(value->toUTC()) : std::nullopt;
    // Passing none removes the key, so the next load also finds no earlier summary.
    persistDate(QStringLiteral("lastWeeklySummary"), m_lastWeeklySummary);
    emit lastWeeklySummaryChanged(m_lastWeeklySummary);
}

} // namespace lumenvane
