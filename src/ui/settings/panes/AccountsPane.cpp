/*
 * Builds up to four sections, depending on which services the PaneContext carries, and then keeps
 * their texts current through refresh functions. Change signals from the settings, store,
 * refresher, home access and webhook lead to a refresh that reads the present state again instead
 * of relying on the signal's arguments. The sentences and port rules are static functions of their
 * inputs, while the member functions fetch the state and put the result into the rows. While the
 * pane is visible it is registered with the store, so that the ages it shows keep moving.
 */
#include "ui/settings/panes/AccountsPane.h"

#include "model/AppSettings.h"
#include "model/Fmt.h"
#include "model/Links.h"
#include "model/Text.h"
#include "model/UsageStore.h"
#include "sources/ClaudeUsageRefresher.h"
#include "sources/HomeAccess.h"
#include "sources/ToolLocations.h"
#include "sources/WebhookController.h"
#include "ui/components/AccountBadge.h"
#include "ui/settings/ButtonRow.h"
#include "ui/settings/Clipboard.h"
#include "ui/settings/ConfirmDialog.h"
#include "ui/settings/CopiedMark.h"
#include "ui/settings/CopyRow.h"
#include "ui/settings/DisclosureButton.h"
#include "ui/settings/LinkRow.h"
#include "ui/settings/SettingsGroup.h"
#include "ui/settings/SettingsStyle.h"
#include "ui/settings/ToggleRow.h"
#include "ui/settings/ToneLabel.h"
#include "ui/settings/ValueRow.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace lumenvane {

namespace {

const QString kAccountsNote = QStringLiteral(
    "Lumenvane reads Claude Code's and Codex's usage on this computer. Each account shows when its numbers were "
    "measured.");
const QString kDataNote = QStringLiteral("Claude Code and Codex keep their usage in your home folder. Lumenvane uses "
                                         "usage and account metadata, and does not write to those files.");
const QString kFreshNote = QStringLiteral(
    "Runs Claude Code's own usage command (claude -p /usage) every minute while you use Claude Code and every 10 "
    "minutes otherwise, so Claude's numbers and reset times stay current. It only asks Claude Code versions checked "
    "to run /usage locally (no model call, nothing toward your limits) and stops for good if a reply ever shows a "
    "model turn or cost. Claude Code uses its own sign-in; Lumenvane never sees it.");

// Both bounds are accepted ports. They are 64 bits wide like parsePort()'s result, so 70000 is
// compared as 70000 and refused, not cut down to 16 bits first.
constexpr qint64 kMinPort = 1024;
constexpr qint64 kMaxPort = 65535;

// Wraps several widgets into one, since a row's trailing slot is given a single widget. The layout
// reparents the items to the box, so they live and die with it whatever parent they were created
// with.
QWidget* hbox(QWidget* parent, std::initializer_list<QWidget*> items) {
    auto* box = new QWidget(parent);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    for (QWidget* item : items)
        layout->addWidget(item, 0, Qt::AlignVCenter);
    return box;
}

} // namespace

AccountsPane::AccountsPane(const PaneContext& context, QWidget* parent) : QWidget(parent), m_context(context) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    AppSettings* settings = m_context.settings;
    UsageStore* store = m_context.store;

    // A section is built only when everything it reads is there. Its signals are connected inside
    // the same block, which is why the refresh functions use these pointers without checking them.
    // For a section left out, the row pointers stay null and m_providerRows stays empty.
    if (settings && store) {
        auto* accounts = new SettingsGroup(QStringLiteral("Accounts"), kAccountsNote);
        for (Provider provider : allProviders()) {
            // Reads from the settings but writes through the store, so switching a provider goes
            // by way of setProviderEnabled(). The last member is left empty; the connections below
            // call refreshProviders(), which refreshes the toggles itself.
            Binding<bool> tracking{[settings, provider] { return settings->isEnabled(provider); },
                                   [store, provider](const bool& on) { store->setProviderEnabled(provider, on); },
                                   {}};
            auto* row = accounts->add(new ToggleRow(name(provider), {}, tracking));
            row->setMono(AccountBadge::letter(provider));
            m_providerRows[provider] = row;
        }
        layout->addWidget(accounts);
        connect(settings, &AppSettings::enabledClaudeChanged, this, &AccountsPane::refreshProviders);
        connect(settings, &AppSettings::enabledChatGPTChanged, this, &AccountsPane::refreshProviders);
        connect(store, &UsageStore::usageChanged, this, &AccountsPane::refreshProviders);
        connect(store, &UsageStore::nowChanged, this, &AccountsPane::refreshProviders);
        // The rows were created without a sub text, so the first fill can't wait for a signal. It
        // has to come after the loop, because it looks up a row for every provider.
        refreshProviders();
    }

    if (HomeAccess* access = m_context.homeAccess) {
        auto* dataGroup = new SettingsGroup(QStringLiteral("Claude Code and Codex data"), kDataNote);
        // One action for both states, decided at the click: the grant changes while it runs.
        m_homeRow =
            dataGroup->add(new ButtonRow(QString(), QString(), QString(), QString(), RowButtonRole::normal, [access] {
                if (access->home().isEmpty())
                    access->requestAccess();
                else
                    access->revoke();
            }));
        // Created with its title only; refreshHome() fills in the note and hides the row when
        // there is none.
        m_outsideRow = dataGroup->add(new SettingsRow(QStringLiteral("Outside your home folder")));
        layout->addWidget(dataGroup);
        connect(access, &HomeAccess::homeChanged, this, &AccountsPane::refreshHome);
        refreshHome();
    }

    // refreshAsk() uses the settings, the store and the refresher, so all three are required. In a
    // sandbox the section is left out altogether and askRow() returns null.
    if (settings && store && m_context.refresher && !HomeAccess::isSandboxed()) {
        ClaudeUsageRefresher* refresher = m_context.refresher;
        auto* fresh = new SettingsGroup(QStringLiteral("Fresh Claude numbers"), kFreshNote);
        m_askRow = fresh->add(
            new ToggleRow(QStringLiteral("Ask Claude Code for usage"), {},
                          bindProperty(*settings, &AppSettings::claudeAskUsage, &AppSettings::setClaudeAskUsage,
                                       &AppSettings::claudeAskUsageChanged)));
        layout->addWidget(fresh);
        connect(settings, &AppSettings::claudeAskUsageChanged, this, &AccountsPane::refreshAsk);
        connect(settings, &AppSettings::enabledClaudeChanged, this, &AccountsPane::refreshAsk);
        connect(refresher, &ClaudeUsageRefresher::problemChanged, this, &AccountsPane::refreshAsk);
        connect(refresher, &ClaudeUsageRefresher::lastAskChanged, this, &AccountsPane::refreshAsk);
        // The sub text contains an age, which changes with the store's clock even when no setting
        // does.
        connect(store, &UsageStore::nowChanged, this, &AccountsPane::refreshAsk);
        refreshAsk();
    }

    if (settings && m_context.webhook) {
        auto* disclosure = new QWidget(this);
        auto* column = new QVBoxLayout(disclosure);
        column->setContentsMargins(4, 0, 4, 0);
        column->setSpacing(0);
        m_advanced = new DisclosureButton(QStringLiteral("Advanced"), disclosure);
        column->addWidget(m_advanced);
        m_advancedContent = new QWidget(disclosure);
        auto* content = new QVBoxLayout(m_advancedContent);
        content->setContentsMargins(0, 8, 0, 0);
        content->setSpacing(16);
        auto* webhook = new SettingsGroup(QStringLiteral("Webhook"),
                                          QStringLiteral("Only apps on this computer can reach the webhook."));
        buildWebhookGroup(webhook);
        content->addWidget(webhook);
        column->addWidget(m_advancedContent);
        // Starts collapsed. From here on the button's toggled(bool) drives the visibility
        // directly, so the checked state and the shown content go together.
        m_advancedContent->setVisible(false);
        connect(m_advanced, &QAbstractButton::toggled, m_advancedContent, &QWidget::setVisible);
        layout->addWidget(disclosure);
    }
}

// Called from the constructor once the settings and the webhook are known to exist; both are used
// here without a check. Rows appear in the order they are added.
void AccountsPane::buildWebhookGroup(SettingsGroup* group) {
    WebhookController* webhook = m_context.webhook;
    AppSettings* settings = m_context.settings;

    m_statusRow = group->add(new ValueRow(QStringLiteral("Status"), webhook->statusText()));
    // The row is the connection's context object, so the lambda is dropped with the row. Both this
    // signal and stateChanged read statusText() anew, and whichever arrives last leaves the
    // current text.
    connect(webhook, &WebhookController::statusTextChanged, m_statusRow,
            [this, webhook] { m_statusRow->setValue(webhook->statusText()); });
    connect(webhook, &WebhookController::stateChanged, m_statusRow,
            [this, webhook] { m_statusRow->setValue(webhook->statusText()); });

    // After the keychain's unlock prompt was cancelled: the user unlocks it when ready.
    auto* keychain = group->add(new ButtonRow(
        QStringLiteral("Keychain"), QStringLiteral("The token is kept there, and it stayed locked."), {},
        QStringLiteral("Ask the Keychain Again"), RowButtonRole::normal, [webhook] { webhook->retryKeychain(); }));
    // Held by value in the connection below, so it may outlive this function. The row is visible
    // in the locked state alone; any other keychainWait() value hides it.
    const auto showKeychain = [keychain, webhook] {
        keychain->setVisible(webhook->keychainWait() == CredentialStore::KeychainWait::locked);
    };
    connect(webhook, &WebhookController::keychainWaitChanged, keychain, showKeychain);
    // Sets the first state; without this call the row would be offered before any change signal,
    // even with nothing locked.
    showKeychain();

    m_urlRow = group->add(new CopyRow(QStringLiteral("URL"), webhook->endpoint()));
    connect(webhook, &WebhookController::endpointChanged, m_urlRow,
            [this, webhook] { m_urlRow->setValue(webhook->endpoint()); });

    auto* token = new SettingsRow(QStringLiteral("Token"), QStringLiteral("Send as “Authorization: Bearer <token>”."));
    m_tokenText = new ToneLabel(QString(), 12, QFont::Normal, TextTone::secondary, token);
    // Replaces the font the label was built with by the monospaced one of the same size.
    m_tokenText->setFont(SettingsStyle::monoFont(12));
    m_tokenCopy = new PushButton(QStringLiteral("Copy"), RowButtonRole::normal, token);
    // Two buttons in this group are titled "Copy". The description tells a screen reader's user
    // that this one belongs to the token.
    m_tokenCopy->setAccessibleDescription(QStringLiteral("Token"));
    m_newToken = new PushButton(QStringLiteral("New…"), RowButtonRole::normal, token);
    token->setTrailing(hbox(token, {m_tokenText, m_tokenCopy, m_newToken}));
    group->addRow(token);
    // The whole token goes to the clipboard only; no acknowledgement.
    connect(m_tokenCopy, &QAbstractButton::clicked, this, [webhook] { copyPlainText(webhook->token()); });
    connect(m_newToken, &QAbstractButton::clicked, this, &AccountsPane::confirmNewToken);
    connect(webhook, &WebhookController::tokenChanged, this, &AccountsPane::refreshToken);
    refreshToken();

    auto* port = new SettingsRow(QStringLiteral("Port"), QStringLiteral("Between 1024 and 65535."));
    // Filled from the saved port before textChanged is connected, so this first text triggers
    // nothing; the refreshApply() call below sets the button's first state.
    m_portField = new QLineEdit(QString::number(settings->webhookPort()), port);
    m_portField->setAccessibleName(QStringLiteral("Port"));
    m_portField->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_portField->setFixedWidth(70);
    m_apply = new PushButton(QStringLiteral("Apply"), RowButtonRole::normal, port);
    m_apply->setAccessibleDescription(QStringLiteral("Port"));
    port->setTrailing(hbox(port, {m_portField, m_apply}));
    group->addRow(port);
    connect(m_portField, &QLineEdit::textChanged, this, &AccountsPane::refreshApply);
    // Return applies the port even while the Apply button is disabled. That is harmless, since
    // applyPort() validates the text itself and an unchanged port is merely set again.
    connect(m_portField, &QLineEdit::returnPressed, this, &AccountsPane::applyPort);
    connect(m_apply, &QAbstractButton::clicked, this, &AccountsPane::applyPort);
    // A port changed elsewhere updates the button but leaves the field's text alone, so it doesn't
    // overwrite what is being typed.
    connect(settings, &AppSettings::webhookPortChanged, this, &AccountsPane::refreshApply);
    refreshApply();

    // Built without an action, because the action needs m_copiedCurl, and that mark in turn needs
    // this row and its button. setAction() closes the circle below.
    m_exampleRow = group->add(new ButtonRow(QStringLiteral("Example request"),
                                            QStringLiteral("A curl command for Claude, with your token."), {},
                                            QStringLiteral("Copy"), RowButtonRole::normal, {}));
    m_copiedCurl = new CopiedMark(m_exampleRow);
    m_copiedCurl->follow(m_exampleRow->button());
    // The example is put together at the click, so it carries the token and port of that moment
    // and not those from when the pane was built.
    m_exampleRow->setAction([this, webhook] {
        copyPlainText(webhook->curlExample(Provider::claude));
        m_copiedCurl->mark();
    });

    group->addRow(new LinkRow(QStringLiteral("Webhook format"), {}, Links::webhookDocs()));
}

// The first case that applies wins: a provider that is off says "Off" even when usage for it is
// still at hand, and the age is worked out only when there is usage to date it.
QString AccountsPane::providerStatus(bool enabled, const std::optional<ProviderUsage>& usage, const QDateTime& now) {
    if (!enabled)
        return QStringLiteral("Off");
    if (!usage)
        return QStringLiteral("Waiting for data");
    return Fmt::updated(usage->updatedAt, now);
}

// Checked from the outermost condition inwards. Claude being off hides everything else, then
// asking being off, then a problem, which takes the place of the last ask's time. "Starting…"
// therefore means that asking is on, nothing has gone wrong and no ask is recorded yet.
QString AccountsPane::askStatus(bool claudeOn, bool asking, const std::optional<QString>& problem,
                                const std::optional<QDateTime>& lastAsk, const QDateTime& now) {
    if (!claudeOn)
        return QStringLiteral("Turn on Claude above first");
    if (!asking)
        return QStringLiteral("Off · numbers update only when Claude Code checks on its own");
    if (problem)
        return *problem;
    if (!lastAsk)
        return QStringLiteral("Starting…");
    // Reuses the age wording of the provider rows and swaps its "Updated" for "Last asked". This
    // depends on that exact word in Fmt::updated()'s text; if it were reworded there, the
    // replacement would silently do nothing.
    return Fmt::updated(lastAsk, now).replace(QStringLiteral("Updated"), QStringLiteral("Last asked")) +
           QStringLiteral(" · every minute while you use Claude Code");
}

// Claude Code comes before Codex, one line each. With both folders in the home folder no line is
// added and the join gives an empty string, which refreshHome() takes as the sign to hide the row.
QString AccountsPane::outsideNote(const ToolLocations& at) {
    QStringList lines;
    const auto say = [&lines](const ToolLocations::Folder& folder, const QString& tool, const QString& provider) {
        if (folder.inHome)
            return;
        lines.append(tool + QStringLiteral(" keeps its data in ") + folder.path + QStringLiteral(" (set by ") +
                     folder.variable +
                     QStringLiteral("), outside your home folder, so Lumenvane doesn't read it. Keep it in your home "
                                    "folder to see ") +
                     provider + QStringLiteral("'s usage."));
    };
    say(at.claude, QStringLiteral("Claude Code"), name(Provider::claude));
    say(at.codex, QStringLiteral("Codex"), name(Provider::chatgpt));
    return lines.join(QLatin1Char('\n'));
}

// The number of bullets is fixed, so the length of a longer token doesn't show. A token ending in
// "wxyz" gives eight bullets and "wxyz"; an empty one gives the bullets alone.
QString AccountsPane::maskedToken(const QString& token) {
    return QStringLiteral("••••••••") + token.right(4);
}

// Takes off at most one sign and leaves the rest to Text::digits(), so "+8080" gives 8080 and
// "-80" gives -80. There is no range check and no trimming here; acceptedPort() adds both.
std::optional<qint64> AccountsPane::parsePort(const QString& text) {
    const bool negative = text.startsWith(u'-');
    const bool signed_ = negative || text.startsWith(u'+');
    const std::optional<qint64> value = Text::digits(QStringView(text).mid(signed_ ? 1 : 0));
    if (!value)
        return std::nullopt;
    return negative ? -*value : *value;
}

// "  8080 " gives 8080, while "80" and "-8080" parse but fall below the lower bound, and "70000"
// lies above the upper one. A caller can't tell text that doesn't parse from a number out of
// range: both give none.
std::optional<qint64> AccountsPane::acceptedPort(const QString& text) {
    const std::optional<qint64> port = parsePort(Text::trimmedSpacesAndTabs(text));
    if (!port || *port < kMinPort || *port > kMaxPort)
        return std::nullopt;
    return port;
}

// A port that is accepted goes to the settings. Anything else is discarded and the field returns
// to the saved port, with no message. It needs the webhook section, as the field exists only
// there.
void AccountsPane::applyPort() {
    AppSettings* settings = m_context.settings;
    if (const std::optional<qint64> port = acceptedPort(m_portField->text()))
        settings->setWebhookPort(*port);
    else
        m_portField->setText(QString::number(settings->webhookPort()));
    // Called directly because neither branch is sure to emit a signal: setting the text the field
    // already holds, for one, emits no textChanged.
    refreshApply();
}

// Rewrites every provider row, whichever provider the signal was about. at() throws for a provider
// without a row, so the constructor must fill the map from the same allProviders() list first.
void AccountsPane::refreshProviders() {
    AppSettings* settings = m_context.settings;
    UsageStore* store = m_context.store;
    for (Provider provider : allProviders()) {
        ToggleRow* row = m_providerRows.at(provider);
        const std::optional<ProviderUsage> usage = store->data(provider);
        QString label = name(provider);
        // The plan is shown whenever the store has one for the provider, independently of the
        // toggle, which affects the sub text only.
        if (usage && usage->plan)
            label += QStringLiteral(" · ") + *usage->plan;
        row->setLabel(label);
        row->setSub(providerStatus(settings->isEnabled(provider), usage, store->now()));
        row->refresh();
    }
}

// An empty home() means that there is no grant. The button's title and role switch here on the
// same test that its action makes at the click, so the two must be changed together.
void AccountsPane::refreshHome() {
    const QString home = m_context.homeAccess->home();
    if (home.isEmpty()) {
        m_homeRow->setLabel(QStringLiteral("Allow access to your home folder"));
        m_homeRow->setSub(QStringLiteral("Read-only. Needed to show Claude and ChatGPT usage."));
        m_homeRow->setButtonTitle(QStringLiteral("Allow Access…"));
        m_homeRow->button()->setRole(RowButtonRole::primary);
    } else {
        m_homeRow->setLabel(QStringLiteral("Home folder"));
        m_homeRow->setSub(home + QStringLiteral(" · usage access"));
        m_homeRow->setButtonTitle(QStringLiteral("Remove"));
        m_homeRow->button()->setRole(RowButtonRole::normal);
    }
    // The grant only ever covers the real home folder; what lies outside it stays out after granting too.
    const QString note = outsideNote(ToolLocations::forHome(home.isEmpty() ? HomeAccess::realHome() : home));
    // Set on every change of the grant, since the home folder compared against may change with it:
    // the granted one, or the real one while there is no grant.
    m_outsideRow->setSub(note);
    m_outsideRow->setVisible(!note.isEmpty());
}

// With Claude off the toggle is disabled but its setting is not touched, so the earlier choice is
// back once Claude is turned on again.
void AccountsPane::refreshAsk() {
    AppSettings* settings = m_context.settings;
    ClaudeUsageRefresher* refresher = m_context.refresher;
    m_askRow->setEnabled(settings->enabledClaude());
    m_askRow->setSub(askStatus(settings->enabledClaude(), settings->claudeAskUsage(), refresher->problem(),
                               refresher->lastAsk(), m_context.store->now()));
}

// The label receives the masked form only; copying asks the webhook for the token again and never
// reads this label.
void AccountsPane::refreshToken() {
    m_tokenText->setText(maskedToken(m_context.webhook->token()));
}

// Compares numbers, not text: with 8080 saved, "+8080" leaves the button disabled. Text that
// doesn't parse gives none, which differs from any saved port, so the button stays enabled and a
// click on it restores the field.
void AccountsPane::refreshApply() {
    m_apply->setEnabled(parsePort(m_portField->text()) != std::optional<qint64>(m_context.settings->webhookPort()));
}

// Nothing happens unless the dialog is confirmed. The label isn't updated here; the webhook's
// tokenChanged signal leads to refreshToken().
void AccountsPane::confirmNewToken() {
    if (confirmDestructive(this, QStringLiteral("Create a new token?"),
                           QStringLiteral("Scripts using the old token will be rejected until you update them."),
                           QStringLiteral("Create New Token")))
        m_context.webhook->regenerateToken();
}

void AccountsPane::showEvent(QShowEvent* event) {
    // The providers' ages and the last ask's move on with the store's clock while they are seen.
    if (UsageStore* store = m_context.store)
        store->showAges(this, [refresher = QPointer<ClaudeUsageRefresher>(m_context.refresher)] {
            // The store calls this later, when the refresher may be gone, hence the QPointer. If
            // it is gone or was never given, the list still has one entry, an empty time.
            return QList<std::optional<QDateTime>>{refresher ? refresher->lastAsk() : std::nullopt};
        });
    QWidget::showEvent(event);
}

// The counterpart of showEvent(): the pane itself is the key under which the ages were registered,
// so both calls must pass the same pointer.
void AccountsPane::hideEvent(QHideEvent* event) {
    if (UsageStore* store = m_context.store)
        store->hideAges(this);
    QWidget::hideEvent(event);
}

} // namespace lumenvane
