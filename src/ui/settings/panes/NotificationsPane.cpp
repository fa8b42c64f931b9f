/*
 * Builds the page of notice switches, the reminder lead time, quiet hours, sound, the mute and the
 * test notice. Most rows are bound directly to AppSettings; the others are kept as members because
 * their text, fading or visibility follows a signal. Showing the pane asks the notifier to check
 * for a notification service, and authorizedChanged then brings the result to the note under the
 * alerts. The mute row follows mutedUntilChanged in the same way.
 */
#include "ui/settings/panes/NotificationsPane.h"

#include "model/AppSettings.h"
#include "model/Links.h"
#include "services/Notifier.h"
#include "ui/settings/Binding.h"
#include "ui/settings/ButtonRow.h"
#include "ui/settings/LinkRow.h"
#include "ui/settings/PopupRow.h"
#include "ui/settings/SettingsGroup.h"
#include "ui/settings/ToggleRow.h"
#include "ui/settings/panes/PaneTexts.h"

#include <QProcess>
#include <QTimer>
#include <QVBoxLayout>

namespace lumenvane {

NotificationsPane::NotificationsPane(AppSettings& settings, Notifier& notifier, QWidget* parent)
    : QWidget(parent), m_settings(settings), m_notifier(notifier) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    m_alerts = new SettingsGroup(QStringLiteral("Alerts"), {}, this);
    m_alerts->addRow(new ToggleRow(QStringLiteral("Limit reset"),
                                   QStringLiteral("When a 5-hour or weekly limit refills."),
                                   bindProperty(settings, &AppSettings::notifyReset, &AppSettings::setNotifyReset,
                                                &AppSettings::notifyResetChanged)));
    m_alerts->addRow(new ToggleRow(
        QStringLiteral("Reset reminder"), QStringLiteral("Shortly before a limit that isn’t full refills."),
        bindProperty(settings, &AppSettings::notifyBeforeReset, &AppSettings::setNotifyBeforeReset,
                     &AppSettings::notifyBeforeResetChanged)));
    // Options pair the stored minutes with a label, so 60 is saved as 60 and reads "1 hour".
    Options<qint64> leadTimes;
    for (qint64 minutes : AppSettings::remindChoices)
        leadTimes.append({minutes, PaneTexts::remindChoice(minutes)});
    m_remind = m_alerts->add(
        PopupRow::create<qint64>(QStringLiteral("Remind before reset"), {},
                                 bindProperty(settings, &AppSettings::remindMinutes, &AppSettings::setRemindMinutes,
                                              &AppSettings::remindMinutesChanged),
                                 leadTimes));
    // Sets the starting look; the connection below handles later changes. The lead time has no
    // effect to show while the reminder is off, but its value is kept.
    m_remind->setFaded(!settings.notifyBeforeReset());
    connect(&settings, &AppSettings::notifyBeforeResetChanged, m_remind, [this](bool on) { m_remind->setFaded(!on); });
    // The sub text names the low threshold, which is a setting edited in another pane. It is
    // therefore written here from the current value and rewritten on lowThresholdChanged.
    m_runningLow = m_alerts->add(new ToggleRow(
        QStringLiteral("Running low"), PaneTexts::runningLowSub(settings.lowThreshold()),
        bindProperty(settings, &AppSettings::notifyLow, &AppSettings::setNotifyLow, &AppSettings::notifyLowChanged)));
    connect(&settings, &AppSettings::lowThresholdChanged, m_runningLow,
            [this](qint64 threshold) { m_runningLow->setSub(PaneTexts::runningLowSub(threshold)); });
    m_alerts->addRow(new ToggleRow(QStringLiteral("Limit reached"), {},
                                   bindProperty(settings, &AppSettings::notifyZero, &AppSettings::setNotifyZero,
                                                &AppSettings::notifyZeroChanged)));
    m_alerts->addRow(new ToggleRow(QStringLiteral("Weekly summary"),
                                   QStringLiteral("Monday morning recap of your weekly limits."),
                                   bindProperty(settings, &AppSettings::notifyWeekly, &AppSettings::setNotifyWeekly,
                                                &AppSettings::notifyWeeklyChanged)));
    layout->addWidget(m_alerts);
    // Shows what the notifier already knows, before the check made when the pane is shown.
    updateNote();
    connect(&notifier, &Notifier::authorizedChanged, this, &NotificationsPane::updateNote);

    auto* delivery = new SettingsGroup(QStringLiteral("Delivery"), {}, this);
    delivery->addRow(new ToggleRow(QStringLiteral("Play sound"), {},
                                   bindProperty(settings, &AppSettings::notifySound, &AppSettings::setNotifySound,
                                                &AppSettings::notifySoundChanged)));
    // Built from allQuietHours(), so a value added there also needs a text in
    // PaneTexts::quietHours, or its option gets an empty label.
    Options<QuietHours> quiet;
    for (QuietHours value : allQuietHours())
        quiet.append({value, PaneTexts::quietHours(value)});
    delivery->addRow(PopupRow::create<QuietHours>(
        QStringLiteral("Quiet hours"), {},
        bindProperty(settings, &AppSettings::quietHours, &AppSettings::setQuietHours, &AppSettings::quietHoursChanged),
        quiet));
    // Unmuting only clears the stored time. The row is not hidden here but by updateMuted, once
    // the setting reports its change.
    m_muted = delivery->add(new ButtonRow(QStringLiteral("Muted"), {}, {}, QStringLiteral("Unmute"),
                                          RowButtonRole::normal, [this] { m_settings.setMutedUntil(std::nullopt); }));
    updateMuted();
    connect(&settings, &AppSettings::mutedUntilChanged, this, &NotificationsPane::updateMuted);
    m_test = delivery->add(new ButtonRow(QStringLiteral("Send a test notification"), {}, {}, QStringLiteral("Send"),
                                         RowButtonRole::normal, [this] { m_notifier.sendTest(); }));
    // The desktop's own settings tool, named after the desktop; a desktop without one gets no row.
    const std::optional<Links::Command> tool = Links::notificationSettings();
    // The tool is captured by value, as the local variable is gone by the time of a click. Without
    // a tool the label lacks a desktop name, which does not show because the row is hidden below.
    m_settingsLink =
        delivery->add(new LinkRow(PaneTexts::notificationSettingsLink(tool ? tool->desktop : QString()), {}, [tool] {
            // Started detached, so the settings tool does not depend on this application staying
            // open. A failed start is only logged.
            if (tool && !QProcess::startDetached(tool->program, tool->arguments))
                qWarning("lumenvane: could not start %s", qPrintable(tool->program));
        }));
    // The row is created even without a tool, which keeps settingsLinkRow() from returning null.
    m_settingsLink->setHidden(!tool);
    layout->addWidget(delivery);
    layout->addStretch(1);
}

// Runs on every showing, not just the first. The zero timer moves the check to the event loop,
// after this handler has returned, and the context object cancels it if the pane is destroyed
// first.
void NotificationsPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Whether a server answers now; the note follows when the answer comes.
    QTimer::singleShot(0, this, [this] { m_notifier.refreshAuthorization(); });
}

// The answer has three states. Only a definite false brings up the note; true and an empty
// optional, meaning not known, both clear it, so no warning appears before there is an answer.
void NotificationsPane::updateNote() {
    m_alerts->setNote(m_notifier.authorized() == std::optional(false) ? deniedNote : QString());
}

void NotificationsPane::updateMuted() {
    const std::optional<QDateTime> until = m_settings.mutedUntil();
    // A stored time is not enough, isMuted() has to agree as well. Testing the time first also
    // guarantees that it can be dereferenced below.
    const bool muted = until && m_settings.isMuted();
    if (muted)
        m_muted->setSub(PaneTexts::mutedUntilSub(*until));
    // While hidden the row keeps its old sub text, which is replaced before it is shown again.
    m_muted->setHidden(!muted);
}

} // namespace lumenvane
