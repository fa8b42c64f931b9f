#pragma once

#include <QWidget>

namespace lumenvane {

class AppSettings;
class ButtonRow;
class LinkRow;
class Notifier;
class PopupRow;
class SettingsGroup;
class ToggleRow;

// The "Notifications" pane: each kind of notice on or off, the reminder's lead time, quiet hours,
// sound, a mute to lift, a test notice, and the desktop's notification settings. It says so when no
// notification server answers.
class NotificationsPane : public QWidget {
    Q_OBJECT
public:
    static inline const QString deniedNote =
        QStringLiteral("Notifications can’t be shown: no notification service answers.");

    NotificationsPane(AppSettings& settings, Notifier& notifier, QWidget* parent = nullptr);

    SettingsGroup* alertsGroup() const { return m_alerts; }
    PopupRow* remindRow() const { return m_remind; }
    ToggleRow* runningLowRow() const { return m_runningLow; }
    ButtonRow* mutedRow() const { return m_muted; }
    ButtonRow* testRow() const { return m_test; }
    LinkRow* settingsLinkRow() const { return m_settingsLink; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void updateNote();
    void updateMuted();

    AppSettings& m_settings;
    Notifier& m_notifier;
    SettingsGroup* m_alerts = nullptr;
    PopupRow* m_remind = nullptr;
    ToggleRow* m_runningLow = nullptr;
    ButtonRow* m_muted = nullptr;
    ButtonRow* m_test = nullptr;
    LinkRow* m_settingsLink = nullptr;
};

} // namespace lumenvane
