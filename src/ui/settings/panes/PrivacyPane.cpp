/*
 * Builds the page that states what is read, links to the privacy policy and offers to delete all
 * local data. Deleting takes two steps: the button only opens a confirmation box, and
 * LocalDataEraser runs only when that box reports a click on its Delete button. The references the
 * pane holds are there to be handed to the eraser, so they must outlive it.
 */
#include "ui/settings/panes/PrivacyPane.h"

#include "model/Links.h"
#include "services/LocalDataEraser.h"
#include "ui/platform/AppWindow.h"
#include "ui/platform/TaskbarHints.h"
#include "ui/settings/ButtonRow.h"
#include "ui/settings/ConfirmDialog.h"
#include "ui/settings/LinkRow.h"
#include "ui/settings/SettingsGroup.h"
#include "ui/settings/ValueRow.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QPushButton>
#include <QMessageBox>
#include <QVBoxLayout>

namespace lumenvane {

PrivacyPane::PrivacyPane(AppSettings& settings, UsageStore& store, WebhookController& webhook, HomeAccess& access,
                         Notifier& notifier, QWidget* parent)
    : QWidget(parent), m_settings(settings), m_store(store), m_webhook(webhook), m_access(access),
      m_notifier(notifier) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    auto* reads = new SettingsGroup(
        QStringLiteral("What it reads"),
        QStringLiteral("Reads usage and account metadata from local Claude and Codex files, plus the local webhook. "
                       "Some source files also contain other data; Lumenvane does not display or send chats or "
                       "prompts. Claude Code may be asked for usage with its own /usage command (Settings › "
                       "Accounts)."),
        this);
    reads->addRow(new ValueRow(QStringLiteral("From each account"), QStringLiteral("Usage limits only")));
    reads->addRow(new ValueRow(QStringLiteral("Chats and prompts"), QStringLiteral("Not displayed or sent")));
    layout->addWidget(reads);

    auto* actions = new SettingsGroup({}, {}, this);
    m_policy = actions->add(
        new LinkRow(QStringLiteral("Privacy policy"), {}, [] { QDesktopServices::openUrl(Links::privacy()); }));
    // The three dots in the label match the behaviour: this click deletes nothing by itself.
    m_delete = actions->add(new ButtonRow(
        QStringLiteral("Delete all local data"),
        QStringLiteral("Turns off tracking and resets settings, the webhook token and folder access. Provider "
                       "sign-ins are unchanged."),
        {}, QStringLiteral("Delete…"), RowButtonRole::danger, [this] { confirmDelete(); }));
    layout->addWidget(actions);
    layout->addStretch(1);
}

void PrivacyPane::confirmDelete() {
    // One confirmation at a time: a further call does nothing while a box is still held here.
    if (m_confirmation)
        return;
    // Window-modal and owned by the pane: leaving the pane dismisses it, which deletes nothing.
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setText(QStringLiteral("Delete all local data?"));
    box->setInformativeText(QStringLiteral("This can’t be undone."));
    // The pointer is kept to recognise the click later, as the box also has a Cancel button.
    QAbstractButton* erase = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    markDestructive(erase);
    box->addButton(QMessageBox::Cancel);
    // Makes Cancel the button that Enter presses, so a stray key does not delete anything.
    box->setDefaultButton(QMessageBox::Cancel);
    // Only the Delete button leads to the eraser; Cancel or closing the box falls through without
    // effect. The eraser is a temporary that lives just for this call.
    connect(box, &QMessageBox::buttonClicked, this, [this, erase](QAbstractButton* clicked) {
        if (clicked == erase)
            LocalDataEraser(m_store, m_notifier, m_settings, m_access, m_webhook).eraseAll();
    });
    // Registered before open(), which is what shows the box. The box is to be listed in the
    // taskbar just as the pane's own window is.
    TaskbarHints::applyOnShow(box, [this] { return AppWindow::listedLike(this); });
    m_confirmation = box;
    // Returns at once instead of waiting for an answer, which is why the outcome is handled in the
    // buttonClicked connection and the box lives on the heap.
    box->open();
}

} // namespace lumenvane
