#include "model/AppSettings.h"

#include "platform/Defaults.h"

#include <algorithm>

namespace lumenvane {

namespace {

const QString kConsentFlag = QStringLiteral("claudePollingConsentV2");

template <std::size_t N>
qint64 oneOf(std::optional<qint64> stored, const std::array<qint64, N>& allowed, qint64 fallback) {
    if (stored && std::find(allowed.begin(), allowed.end(), *stored) != allowed.end())
        return *stored;
    return fallback;
}

} // namespace

AppSettings::AppSettings(Defaults& defaults, const Clock& clock, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_clock(clock) {
    load();
}

AppSettings& AppSettings::shared() {
    // Function statics: created on first use, destroyed in reverse order (settings before their store).
    static Defaults defaults(Defaults::standardPath());
    // Only usage snapshots from outside bursts are paced; a user's change is written at once.
    static const bool paced = (defaults.setMinimumWriteInterval(Defaults::applicationWriteInterval), true);
    Q_UNUSED(paced)
    static AppSettings settings(defaults);
    return settings;
}

bool AppSettings::readBool(const QString& key, bool fallback) const {
    return m_defaults.boolValue(key).value_or(fallback);
}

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
        m_defaults.setValue(QStringLiteral("claudeAskUsage"), false);
        m_defaults.setValue(kConsentFlag, true);
    }

    setClaudeAskUsage(readBool(QStringLiteral("claudeAskUsage"), true));
    setEnabledClaude(readBool(QStringLiteral("enabledClaude"), false));
    setEnabledChatGPT(readBool(QStringLiteral("enabledChatGPT"), false));
    setShowClaude(readBool(QStringLiteral("showClaude"), true));
    setShowChatGPT(readBool(QStringLiteral("showChatGPT"), true));

    const std::optional<qint64> port = m_defaults.integer(QStringLiteral("webhookPort"));
    setWebhookPort(port && *port >= 1024 && *port <= 65535 ? *port : defaultWebhookPort);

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
    setMutedUntil(m_defaults.date(QStringLiteral("mutedUntil")));
    setLastWeeklySummary(m_defaults.date(QStringLiteral("lastWeeklySummary")));
}

void AppSettings::resetAll() {
    Defaults::Batch batch(m_defaults);
    m_defaults.removeAll();
    load();
}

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

QList<Provider> AppSettings::barProviders() const {
    QList<Provider> result;
    for (Provider p : enabledProviders())
        if (p == Provider::claude ? m_showClaude : m_showChatGPT)
            result.append(p);
    return result;
}

bool AppSettings::isLow(qint64 percent) const {
    return m_lowColorOn && percent > 0 && percent <= m_lowThreshold;
}

bool AppSettings::isMuted() const {
    return m_mutedUntil && m_mutedUntil->isValid() && *m_mutedUntil > m_clock.now();
}

void AppSettings::persistDate(const QString& key, const std::optional<QDateTime>& value) {
    if (value && value->isValid())
        m_defaults.setValue(key, *value);
    else
        m_defaults.remove(key);
}

void AppSettings::setOnboardingDone(bool value) {
    m_onboardingDone = value;
    m_defaults.setValue(QStringLiteral("onboardingDone"), QVariant(value));
    emit onboardingDoneChanged(value);
}

void AppSettings::setShowInDock(bool value) {
    m_showInDock = value;
    m_defaults.setValue(QStringLiteral("showInDock"), QVariant(value));
    emit showInDockChanged(value);
}

void AppSettings::setRefreshOnOpen(bool value) {
    m_refreshOnOpen = value;
    m_defaults.setValue(QStringLiteral("refreshOnOpen"), QVariant(value));
    emit refreshOnOpenChanged(value);
}

void AppSettings::setClaudeAskUsage(bool value) {
    m_claudeAskUsage = value;
    m_defaults.setValue(QStringLiteral("claudeAskUsage"), QVariant(value));
    emit claudeAskUsageChanged(value);
}

void AppSettings::setEnabledClaude(bool value) {
    m_enabledClaude = value;
    m_defaults.setValue(QStringLiteral("enabledClaude"), QVariant(value));
    emit enabledClaudeChanged(value);
}

void AppSettings::setEnabledChatGPT(bool value) {
    m_enabledChatGPT = value;
    m_defaults.setValue(QStringLiteral("enabledChatGPT"), QVariant(value));
    emit enabledChatGPTChanged(value);
}

void AppSettings::setShowClaude(bool value) {
    m_showClaude = value;
    m_defaults.setValue(QStringLiteral("showClaude"), QVariant(value));
    emit showClaudeChanged(value);
}

void AppSettings::setShowChatGPT(bool value) {
    m_showChatGPT = value;
    m_defaults.setValue(QStringLiteral("showChatGPT"), QVariant(value));
    emit showChatGPTChanged(value);
}

void AppSettings::setWebhookPort(qint64 value) {
    m_webhookPort = value;
    m_defaults.setValue(QStringLiteral("webhookPort"), QVariant(value));
    emit webhookPortChanged(value);
}

void AppSettings::setBarStyle(BarStyle value) {
    m_barStyle = value;
    m_defaults.setValue(QStringLiteral("barStyle"), rawValue(value));
    emit barStyleChanged(value);
}

void AppSettings::setBarNumber(BarNumber value) {
    m_barNumber = value;
    m_defaults.setValue(QStringLiteral("barNumber"), rawValue(value));
    emit barNumberChanged(value);
}

void AppSettings::setBarShowIcon(bool value) {
    m_barShowIcon = value;
    m_defaults.setValue(QStringLiteral("barShowIcon"), QVariant(value));
    emit barShowIconChanged(value);
}

void AppSettings::setBarShowUntil(bool value) {
    m_barShowUntil = value;
    m_defaults.setValue(QStringLiteral("barShowUntil"), QVariant(value));
    emit barShowUntilChanged(value);
}

void AppSettings::setMenuPercent(bool value) {
    m_menuPercent = value;
    m_defaults.setValue(QStringLiteral("menuPercent"), QVariant(value));
    emit menuPercentChanged(value);
}

void AppSettings::setMenuBar(bool value) {
    m_menuBar = value;
    m_defaults.setValue(QStringLiteral("menuBar"), QVariant(value));
    emit menuBarChanged(value);
}

void AppSettings::setMenuUntil(bool value) {
    m_menuUntil = value;
    m_defaults.setValue(QStringLiteral("menuUntil"), QVariant(value));
    emit menuUntilChanged(value);
}

void AppSettings::setMenuAt(bool value) {
    m_menuAt = value;
    m_defaults.setValue(QStringLiteral("menuAt"), QVariant(value));
    emit menuAtChanged(value);
}

void AppSettings::setMenuWeekly(bool value) {
    m_menuWeekly = value;
    m_defaults.setValue(QStringLiteral("menuWeekly"), QVariant(value));
    emit menuWeeklyChanged(value);
}

void AppSettings::setMenuPlan(bool value) {
    m_menuPlan = value;
    m_defaults.setValue(QStringLiteral("menuPlan"), QVariant(value));
    emit menuPlanChanged(value);
}

void AppSettings::setLowColorOn(bool value) {
    m_lowColorOn = value;
    m_defaults.setValue(QStringLiteral("lowColorOn"), QVariant(value));
    emit lowColorOnChanged(value);
}

void AppSettings::setLowThreshold(qint64 value) {
    m_lowThreshold = value;
    m_defaults.setValue(QStringLiteral("lowThreshold"), QVariant(value));
    emit lowThresholdChanged(value);
}

void AppSettings::setLowColor(LowColor value) {
    m_lowColor = value;
    m_defaults.setValue(QStringLiteral("lowColor"), rawValue(value));
    emit lowColorChanged(value);
}

void AppSettings::setNotifyReset(bool value) {
    m_notifyReset = value;
    m_defaults.setValue(QStringLiteral("notifyReset"), QVariant(value));
    emit notifyResetChanged(value);
}

void AppSettings::setNotifyBeforeReset(bool value) {
    m_notifyBeforeReset = value;
    m_defaults.setValue(QStringLiteral("notifyBeforeReset"), QVariant(value));
    emit notifyBeforeResetChanged(value);
}

void AppSettings::setRemindMinutes(qint64 value) {
    m_remindMinutes = value;
    m_defaults.setValue(QStringLiteral("remindMinutes"), QVariant(value));
    emit remindMinutesChanged(value);
}

void AppSettings::setNotifyLow(bool value) {
    m_notifyLow = value;
    m_defaults.setValue(QStringLiteral("notifyLow"), QVariant(value));
    emit notifyLowChanged(value);
}

void AppSettings::setNotifyZero(bool value) {
    m_notifyZero = value;
    m_defaults.setValue(QStringLiteral("notifyZero"), QVariant(value));
    emit notifyZeroChanged(value);
}

void AppSettings::setNotifyWeekly(bool value) {
    m_notifyWeekly = value;
    m_defaults.setValue(QStringLiteral("notifyWeekly"), QVariant(value));
    emit notifyWeeklyChanged(value);
}

void AppSettings::setNotifySound(bool value) {
    m_notifySound = value;
    m_defaults.setValue(QStringLiteral("notifySound"), QVariant(value));
    emit notifySoundChanged(value);
}

void AppSettings::setQuietHours(QuietHours value) {
    m_quietHours = value;
    m_defaults.setValue(QStringLiteral("quietHours"), rawValue(value));
    emit quietHoursChanged(value);
}

void AppSettings::setMutedUntil(const std::optional<QDateTime>& value) {
    // Kept in UTC, as stored; an invalid time counts as none.
    m_mutedUntil = value && value->isValid() ? std::optional(value->toUTC()) : std::nullopt;
    persistDate(QStringLiteral("mutedUntil"), m_mutedUntil);
    emit mutedUntilChanged(m_mutedUntil);
}

void AppSettings::setLastWeeklySummary(const std::optional<QDateTime>& value) {
    // Kept in UTC, as stored; an invalid time counts as none.
    m_lastWeeklySummary = value && value->isValid() ? std::optional(value->toUTC()) : std::nullopt;
    persistDate(QStringLiteral("lastWeeklySummary"), m_lastWeeklySummary);
    emit lastWeeklySummaryChanged(m_lastWeeklySummary);
}

} // namespace lumenvane
