#pragma once

#include <QWidget>

namespace lumenvane {

class AppSettings;
class ButtonRow;
class ClaudeUsageRefresher;
class CopiedMark;
class HomeAccess;
class LinkRow;
class UsageStore;
class WebhookController;

// The "Help" pane: the help pages, mail to support, and the diagnostics report copied as plain text.
class HelpPane : public QWidget {
    Q_OBJECT
public:
    HelpPane(AppSettings& settings, UsageStore& store, WebhookController& webhook, HomeAccess& access,
             ClaudeUsageRefresher& claudeRefresher, QWidget* parent = nullptr);

    ButtonRow* diagnosticsRow() const { return m_diagnostics; }
    ButtonRow* feedbackRow() const { return m_feedback; }
    QList<LinkRow*> linkRows() const { return m_links; }

    // The report as it would be copied now.
    QString diagnostics() const;

private:
    AppSettings& m_settings;
    UsageStore& m_store;
    WebhookController& m_webhook;
    HomeAccess& m_access;
    ClaudeUsageRefresher& m_claudeRefresher;
    ButtonRow* m_diagnostics = nullptr;
    ButtonRow* m_feedback = nullptr;
    QList<LinkRow*> m_links;
    CopiedMark* m_copied = nullptr;
};

} // namespace lumenvane
