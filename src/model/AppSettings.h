#pragma once

#include "model/SettingsTypes.h"
#include "model/Usage.h"
#include "platform/Clock.h"

#include <QDateTime>
#include <QList>
#include <QObject>

#include <array>
#include <optional>

namespace lumenvane {

class Defaults;

// The user's settings. Each one is persisted in the defaults store under its own name on every
// assignment (also an unchanged one), and announced by its change signal, which carries the new value
// and is emitted after the property holds it. Main thread only.
class AppSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool onboardingDone READ onboardingDone WRITE setOnboardingDone NOTIFY onboardingDoneChanged)
    Q_PROPERTY(bool showInDock READ showInDock WRITE setShowInDock NOTIFY showInDockChanged)
    Q_PROPERTY(bool refreshOnOpen READ refreshOnOpen WRITE setRefreshOnOpen NOTIFY refreshOnOpenChanged)
    Q_PROPERTY(bool claudeAskUsage READ claudeAskUsage WRITE setClaudeAskUsage NOTIFY claudeAskUsageChanged)
    Q_PROPERTY(bool enabledClaude READ enabledClaude WRITE setEnabledClaude NOTIFY enabledClaudeChanged)
    Q_PROPERTY(bool enabledChatGPT READ enabledChatGPT WRITE setEnabledChatGPT NOTIFY enabledChatGPTChanged)
    Q_PROPERTY(bool showClaude READ showClaude WRITE setShowClaude NOTIFY showClaudeChanged)
    Q_PROPERTY(bool showChatGPT READ showChatGPT WRITE setShowChatGPT NOTIFY showChatGPTChanged)
    Q_PROPERTY(qint64 webhookPort READ webhookPort WRITE setWebhookPort NOTIFY webhookPortChanged)
    Q_PROPERTY(BarStyle barStyle READ barStyle WRITE setBarStyle NOTIFY barStyleChanged)
    Q_PROPERTY(BarNumber barNumber READ barNumber WRITE setBarNumber NOTIFY barNumberChanged)
    Q_PROPERTY(bool barShowIcon READ barShowIcon WRITE setBarShowIcon NOTIFY barShowIconChanged)
    Q_PROPERTY(bool barShowUntil READ barShowUntil WRITE setBarShowUntil NOTIFY barShowUntilChanged)
    Q_PROPERTY(bool menuPercent READ menuPercent WRITE setMenuPercent NOTIFY menuPercentChanged)
    Q_PROPERTY(bool menuBar READ menuBar WRITE setMenuBar NOTIFY menuBarChanged)
    Q_PROPERTY(bool menuUntil READ menuUntil WRITE setMenuUntil NOTIFY menuUntilChanged)
    Q_PROPERTY(bool menuAt READ menuAt WRITE setMenuAt NOTIFY menuAtChanged)
    Q_PROPERTY(bool menuWeekly READ menuWeekly WRITE setMenuWeekly NOTIFY menuWeeklyChanged)
    Q_PROPERTY(bool menuPlan READ menuPlan WRITE setMenuPlan NOTIFY menuPlanChanged)
    Q_PROPERTY(bool lowColorOn READ lowColorOn WRITE setLowColorOn NOTIFY lowColorOnChanged)
    Q_PROPERTY(qint64 lowThreshold READ lowThreshold WRITE setLowThreshold NOTIFY lowThresholdChanged)
    Q_PROPERTY(LowColor lowColor READ lowColor WRITE setLowColor NOTIFY lowColorChanged)
    Q_PROPERTY(bool notifyReset READ notifyReset WRITE setNotifyReset NOTIFY notifyResetChanged)
    Q_PROPERTY(bool notifyBeforeReset READ notifyBeforeReset WRITE setNotifyBeforeReset NOTIFY notifyBeforeResetChanged)
    Q_PROPERTY(qint64 remindMinutes READ remindMinutes WRITE setRemindMinutes NOTIFY remindMinutesChanged)
    Q_PROPERTY(bool notifyLow READ notifyLow WRITE setNotifyLow NOTIFY notifyLowChanged)
    Q_PROPERTY(bool notifyZero READ notifyZero WRITE setNotifyZero NOTIFY notifyZeroChanged)
    Q_PROPERTY(bool notifyWeekly READ notifyWeekly WRITE setNotifyWeekly NOTIFY notifyWeeklyChanged)
    Q_PROPERTY(bool notifySound READ notifySound WRITE setNotifySound NOTIFY notifySoundChanged)
    Q_PROPERTY(QuietHours quietHours READ quietHours WRITE setQuietHours NOTIFY quietHoursChanged)
    Q_PROPERTY(std::optional<QDateTime> mutedUntil READ mutedUntil WRITE setMutedUntil NOTIFY mutedUntilChanged)
    Q_PROPERTY(std::optional<QDateTime> lastWeeklySummary READ lastWeeklySummary WRITE setLastWeeklySummary NOTIFY
                   lastWeeklySummaryChanged)

public:
    // The allowed low-warning thresholds and reminder lead times (minutes), in the order offered.
    static constexpr std::array<qint64, 3> lowChoices = {10, 20, 30};
    static constexpr std::array<qint64, 4> remindChoices = {15, 30, 60, 120};
    static constexpr qint64 defaultWebhookPort = 47823;

    // Loads at once: every setting ends valid and written back to the store.
    explicit AppSettings(Defaults& defaults, const Clock& clock = Clock::system(), QObject* parent = nullptr);

    // The application's one instance, on the standard defaults file. Only start-up reads it; every other
    // object is handed its settings.
    static AppSettings& shared();

    // The store the settings persist to. The application keeps all its defaults in this one store, since
    // two stores on the same file would overwrite each other's keys.
    Defaults& defaults() const { return m_defaults; }

    // Empties the whole defaults store, then loads again: every setting returns to its default (with the
    // background usage permission off) and announces it.
    void resetAll();

    bool isEnabled(Provider p) const;
    void setEnabled(Provider p, bool enabled);
    // claude, then chatgpt, those switched on.
    QList<Provider> enabledProviders() const;
    // The enabled providers that are also shown in the tray, in the same order.
    QList<Provider> barProviders() const;
    // Low-warning colouring: on, and 0 < percent <= lowThreshold. Zero has its own state.
    bool isLow(qint64 percent) const;
    // Muted until a time still ahead.
    bool isMuted() const;

    bool onboardingDone() const { return m_onboardingDone; }
    bool showInDock() const { return m_showInDock; }
    bool refreshOnOpen() const { return m_refreshOnOpen; }
    bool claudeAskUsage() const { return m_claudeAskUsage; }
    bool enabledClaude() const { return m_enabledClaude; }
    bool enabledChatGPT() const { return m_enabledChatGPT; }
    bool showClaude() const { return m_showClaude; }
    bool showChatGPT() const { return m_showChatGPT; }
    qint64 webhookPort() const { return m_webhookPort; }
    BarStyle barStyle() const { return m_barStyle; }
    BarNumber barNumber() const { return m_barNumber; }
    bool barShowIcon() const { return m_barShowIcon; }
    bool barShowUntil() const { return m_barShowUntil; }
    bool menuPercent() const { return m_menuPercent; }
    bool menuBar() const { return m_menuBar; }
    bool menuUntil() const { return m_menuUntil; }
    bool menuAt() const { return m_menuAt; }
    bool menuWeekly() const { return m_menuWeekly; }
    bool menuPlan() const { return m_menuPlan; }
    bool lowColorOn() const { return m_lowColorOn; }
    qint64 lowThreshold() const { return m_lowThreshold; }
    LowColor lowColor() const { return m_lowColor; }
    bool notifyReset() const { return m_notifyReset; }
    bool notifyBeforeReset() const { return m_notifyBeforeReset; }
    qint64 remindMinutes() const { return m_remindMinutes; }
    bool notifyLow() const { return m_notifyLow; }
    bool notifyZero() const { return m_notifyZero; }
    bool notifyWeekly() const { return m_notifyWeekly; }
    bool notifySound() const { return m_notifySound; }
    QuietHours quietHours() const { return m_quietHours; }
    std::optional<QDateTime> mutedUntil() const { return m_mutedUntil; }
    std::optional<QDateTime> lastWeeklySummary() const { return m_lastWeeklySummary; }

    void setOnboardingDone(bool value);
    void setShowInDock(bool value);
    void setRefreshOnOpen(bool value);
    void setClaudeAskUsage(bool value);
    void setEnabledClaude(bool value);
    void setEnabledChatGPT(bool value);
    void setShowClaude(bool value);
    void setShowChatGPT(bool value);
    void setWebhookPort(qint64 value);
    void setBarStyle(BarStyle value);
    void setBarNumber(BarNumber value);
    void setBarShowIcon(bool value);
    void setBarShowUntil(bool value);
    void setMenuPercent(bool value);
    void setMenuBar(bool value);
    void setMenuUntil(bool value);
    void setMenuAt(bool value);
    void setMenuWeekly(bool value);
    void setMenuPlan(bool value);
    void setLowColorOn(bool value);
    void setLowThreshold(qint64 value);
    void setLowColor(LowColor value);
    void setNotifyReset(bool value);
    void setNotifyBeforeReset(bool value);
    void setRemindMinutes(qint64 value);
    void setNotifyLow(bool value);
    void setNotifyZero(bool value);
    void setNotifyWeekly(bool value);
    void setNotifySound(bool value);
    void setQuietHours(QuietHours value);
    void setMutedUntil(const std::optional<QDateTime>& value);
    void setLastWeeklySummary(const std::optional<QDateTime>& value);

signals:
    void onboardingDoneChanged(bool value);
    void showInDockChanged(bool value);
    void refreshOnOpenChanged(bool value);
    void claudeAskUsageChanged(bool value);
    void enabledClaudeChanged(bool value);
    void enabledChatGPTChanged(bool value);
    void showClaudeChanged(bool value);
    void showChatGPTChanged(bool value);
    void webhookPortChanged(qint64 value);
    void barStyleChanged(BarStyle value);
    void barNumberChanged(BarNumber value);
    void barShowIconChanged(bool value);
    void barShowUntilChanged(bool value);
    void menuPercentChanged(bool value);
    void menuBarChanged(bool value);
    void menuUntilChanged(bool value);
    void menuAtChanged(bool value);
    void menuWeeklyChanged(bool value);
    void menuPlanChanged(bool value);
    void lowColorOnChanged(bool value);
    void lowThresholdChanged(qint64 value);
    void lowColorChanged(LowColor value);
    void notifyResetChanged(bool value);
    void notifyBeforeResetChanged(bool value);
    void remindMinutesChanged(qint64 value);
    void notifyLowChanged(bool value);
    void notifyZeroChanged(bool value);
    void notifyWeeklyChanged(bool value);
    void notifySoundChanged(bool value);
    void quietHoursChanged(QuietHours value);
    void mutedUntilChanged(const std::optional<QDateTime>& value);
    void lastWeeklySummaryChanged(const std::optional<QDateTime>& value);

private:
    void load();
    // Every plain setter: keeps the value, stores it under `key` and emits `changed`, also when nothing changed.
    template <typename T> void assign(T& member, T value, const QString& key, void (AppSettings::*changed)(T));
    // How a value is stored: Booleans and integers as they are, enumerations as their raw text.
    static QVariant storedForm(bool value);
    static QVariant storedForm(qint64 value);
    template <typename E> static QVariant storedForm(E value);
    void persistDate(const QString& key, const std::optional<QDateTime>& value);
    bool readBool(const QString& key, bool fallback) const;

    Defaults& m_defaults;
    const Clock& m_clock;

    bool m_onboardingDone = false;
    bool m_showInDock = false;
    bool m_refreshOnOpen = true;
    bool m_claudeAskUsage = true;
    bool m_enabledClaude = false;
    bool m_enabledChatGPT = false;
    bool m_showClaude = true;
    bool m_showChatGPT = true;
    qint64 m_webhookPort = 47823;
    BarStyle m_barStyle = BarStyle::classic;
    BarNumber m_barNumber = BarNumber::fiveHour;
    bool m_barShowIcon = true;
    bool m_barShowUntil = false;
    bool m_menuPercent = true;
    bool m_menuBar = true;
    bool m_menuUntil = true;
    bool m_menuAt = true;
    bool m_menuWeekly = true;
    bool m_menuPlan = true;
    bool m_lowColorOn = true;
    qint64 m_lowThreshold = 20;
    LowColor m_lowColor = LowColor::orange;
    bool m_notifyReset = true;
    bool m_notifyBeforeReset = true;
    qint64 m_remindMinutes = 30;
    bool m_notifyLow = true;
    bool m_notifyZero = true;
    bool m_notifyWeekly = false;
    bool m_notifySound = false;
    QuietHours m_quietHours = QuietHours::off;
    std::optional<QDateTime> m_mutedUntil = std::nullopt;
    std::optional<QDateTime> m_lastWeeklySummary = std::nullopt;
};

} // namespace lumenvane
