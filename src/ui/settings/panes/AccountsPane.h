#pragma once

#include "model/Usage.h"
#include "ui/settings/PaneContext.h"

#include <QDateTime>
#include <QWidget>

#include <map>
#include <optional>

class QLabel;
class QLineEdit;

namespace lumenvane {

class ButtonRow;
struct ToolLocations;
class CopiedMark;
class CopyRow;
class DisclosureButton;
class PushButton;
class SettingsGroup;
class SettingsRow;
class ToggleRow;
class ValueRow;

// The Accounts pane: which providers are tracked and how fresh their numbers are, the home-folder
// grant, asking Claude Code for usage, and behind "Advanced" the loopback webhook (status, address,
// token, port, an example request). The token is shown only by its last four characters; the whole
// token, and the example request that carries it, only ever reach the clipboard.
class AccountsPane : public QWidget {
    Q_OBJECT

public:
    explicit AccountsPane(const PaneContext& context, QWidget* parent = nullptr);

    // The sub text of a provider's row.
    static QString providerStatus(bool enabled, const std::optional<ProviderUsage>& usage, const QDateTime& now);
    // The sub text of the "Ask Claude Code for usage" row.
    static QString askStatus(bool claudeOn, bool asking, const std::optional<QString>& problem,
                             const std::optional<QDateTime>& lastAsk, const QDateTime& now);
    // What the home-folder grant leaves out: one sentence per program whose folder lies outside the home
    // folder (named by its environment variable); empty when both lie in it.
    static QString outsideNote(const ToolLocations& at);
    // Eight bullets and the token's last four characters (all of it when shorter).
    static QString maskedToken(const QString& token);
    // A decimal integer exactly as written: an optional sign, then digits only.
    static std::optional<qint64> parsePort(const QString& text);
    // What applying the port field sets: the text without spaces and tabs at its ends, parsed, when it
    // lies in 1024...65535; none otherwise.
    static std::optional<qint64> acceptedPort(const QString& text);

    ToggleRow* providerRow(Provider provider) const { return m_providerRows.at(provider); }
    ButtonRow* homeRow() const { return m_homeRow; }
    // Shown only when a program keeps its data outside the home folder.
    SettingsRow* outsideRow() const { return m_outsideRow; }
    // None while sandboxed or without a runner.
    ToggleRow* askRow() const { return m_askRow; }
    DisclosureButton* advancedButton() const { return m_advanced; }
    QWidget* advancedContent() const { return m_advancedContent; }
    ValueRow* statusRow() const { return m_statusRow; }
    CopyRow* urlRow() const { return m_urlRow; }
    QLabel* tokenText() const { return m_tokenText; }
    PushButton* tokenCopyButton() const { return m_tokenCopy; }
    PushButton* newTokenButton() const { return m_newToken; }
    QLineEdit* portField() const { return m_portField; }
    PushButton* applyButton() const { return m_apply; }
    ButtonRow* exampleRow() const { return m_exampleRow; }

    void applyPort();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void buildWebhookGroup(SettingsGroup* group);
    void refreshProviders();
    void refreshHome();
    void refreshAsk();
    void refreshToken();
    void refreshApply();
    void confirmNewToken();

    PaneContext m_context;
    std::map<Provider, ToggleRow*> m_providerRows;
    ButtonRow* m_homeRow = nullptr;
    SettingsRow* m_outsideRow = nullptr;
    ToggleRow* m_askRow = nullptr;
    DisclosureButton* m_advanced = nullptr;
    QWidget* m_advancedContent = nullptr;
    ValueRow* m_statusRow = nullptr;
    CopyRow* m_urlRow = nullptr;
    QLabel* m_tokenText = nullptr;
    PushButton* m_tokenCopy = nullptr;
    PushButton* m_newToken = nullptr;
    QLineEdit* m_portField = nullptr;
    PushButton* m_apply = nullptr;
    ButtonRow* m_exampleRow = nullptr;
    CopiedMark* m_copiedCurl = nullptr;
};

} // namespace lumenvane
