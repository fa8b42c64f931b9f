#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

namespace lumenvane {

class AppSettings;
class ButtonRow;
class HomeAccess;
class LinkRow;
class Notifier;
class UsageStore;
class WebhookController;

// The "Privacy" pane: what the application reads, the privacy policy, and deleting all local data
// behind a confirmation.
class PrivacyPane : public QWidget {
    Q_OBJECT
public:
    PrivacyPane(AppSettings& settings, UsageStore& store, WebhookController& webhook, HomeAccess& access,
                Notifier& notifier, QWidget* parent = nullptr);

    ButtonRow* deleteRow() const { return m_delete; }
    LinkRow* policyRow() const { return m_policy; }
    // The open confirmation, if any.
    QMessageBox* confirmation() const { return m_confirmation; }

private:
    void confirmDelete();

    AppSettings& m_settings;
    UsageStore& m_store;
    WebhookController& m_webhook;
    HomeAccess& m_access;
    Notifier& m_notifier;
    ButtonRow* m_delete = nullptr;
    LinkRow* m_policy = nullptr;
    QPointer<QMessageBox> m_confirmation;
};

} // namespace lumenvane
