/*
 * Builds the help page from link rows that open a URL in the desktop's handler and two buttons,
 * one for writing feedback and one for copying the diagnostics report. The pane keeps references
 * to the settings, usage, webhook, access and refresher objects only to gather that report, so
 * they must outlive it.
 */
#include "ui/settings/panes/HelpPane.h"

#include "model/Links.h"
#include "ui/settings/ButtonRow.h"
#include "ui/settings/Clipboard.h"
#include "ui/settings/CopiedMark.h"
#include "ui/settings/LinkRow.h"
#include "ui/settings/SettingsGroup.h"
#include "ui/settings/panes/Diagnostics.h"

#include <QDesktopServices>
#include <QVBoxLayout>

namespace lumenvane {

namespace {

// The URL is captured by value because the click comes long after the reference passed in has
// gone.
LinkRow* linkTo(const QString& label, const QString& sub, const QUrl& url) {
    return new LinkRow(label, sub, [url] { QDesktopServices::openUrl(url); });
}

} // namespace

HelpPane::HelpPane(AppSettings& settings, UsageStore& store, WebhookController& webhook, HomeAccess& access,
                   ClaudeUsageRefresher& claudeRefresher, QWidget* parent)
    : QWidget(parent), m_settings(settings), m_store(store), m_webhook(webhook), m_access(access),
      m_claudeRefresher(claudeRefresher) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    auto* learn = new SettingsGroup(QStringLiteral("Learn"), {}, this);
    m_links << learn->add(linkTo(QStringLiteral("Getting started"), {}, Links::gettingStarted()));
    m_links << learn->add(linkTo(QStringLiteral("Sending usage to the webhook"), {}, Links::webhookDocs()));
    m_links << learn->add(linkTo(QStringLiteral("Why a number looks wrong"), {}, Links::numbersHelp()));
    layout->addWidget(learn);

    auto* support = new SettingsGroup(QStringLiteral("Support"), {}, this);
    m_links << support->add(linkTo(QStringLiteral("Contact support"), Links::supportAddress(),
                                   Links::mail(QStringLiteral("Lumenvane support"))));
    m_feedback = support->add(
        new ButtonRow(QStringLiteral("Send feedback"), {}, {}, QStringLiteral("Write…"), RowButtonRole::normal,
                      [] { QDesktopServices::openUrl(Links::mail(QStringLiteral("Lumenvane feedback"))); }));
    // Made before the button row, which takes its label from text(). The row must in turn exist
    // before follow() can be given its button.
    m_copied = new CopiedMark(this);
    m_diagnostics = support->add(new ButtonRow(QStringLiteral("Copy diagnostics"),
                                               QStringLiteral("Versions and last errors. No tokens."), {},
                                               m_copied->text(), RowButtonRole::normal, [this] {
                                                   // The report is gathered at the click, so it shows
                                                   // the state at that moment and not the one at
                                                   // construction. The mark is set only after the copy
                                                   // call.
                                                   copyPlainText(diagnostics());
                                                   m_copied->mark();
                                               }));
    m_copied->follow(m_diagnostics->button());
    layout->addWidget(support);
    layout->addStretch(1);
}

// Shared by the copy button and by callers that want the text without touching the clipboard. It
// uses the default locale of text().
QString HelpPane::diagnostics() const {
    return Diagnostics::gather(m_settings, m_store, m_webhook, m_access, m_claudeRefresher).text();
}

} // namespace lumenvane
