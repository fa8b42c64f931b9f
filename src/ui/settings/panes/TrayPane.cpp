/*
 * Builds a settings page from a captioned style gallery and a group of rows that control what the
 * tray shows. Each row is bound to a getter, a setter and a change signal of the settings, so the
 * pane itself stores no values and has no save step. The gallery follows the same settings through
 * its own connections, which is why the rows need no link to it. The settings and store must
 * outlive the pane, since the gallery's cards keep references to them.
 */
#include "ui/settings/panes/TrayPane.h"

#include "model/AppSettings.h"
#include "ui/settings/Binding.h"
#include "ui/settings/SegmentRow.h"
#include "ui/settings/SettingsGroup.h"
#include "ui/settings/ToggleRow.h"
#include "ui/settings/ToneLabel.h"
#include "ui/settings/panes/StyleGallery.h"

#include <QVBoxLayout>

namespace lumenvane {

TrayPane::TrayPane(AppSettings& settings, UsageStore& store, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    // Caption and gallery share a wrapper so that they sit 7 apart, while the pane's own layout
    // keeps 16 between its blocks.
    auto* styles = new QWidget(this);
    auto* stylesLayout = new QVBoxLayout(styles);
    stylesLayout->setContentsMargins(0, 0, 0, 0);
    stylesLayout->setSpacing(7);
    auto* caption = new ToneLabel(QStringLiteral("Style"), 13, QFont::DemiBold, TextTone::primary, styles);
    caption->setContentsMargins(4, 0, 4, 0);
    stylesLayout->addWidget(caption);
    m_gallery = new StyleGallery(settings, store, styles);
    stylesLayout->addWidget(m_gallery);
    layout->addWidget(styles);

    auto* shown = new SettingsGroup(QStringLiteral("Show in the tray"), {}, this);
    // add() hands the row back, so it can be kept for the enabling below; rows that need no later
    // access go through addRow().
    m_claude = shown->add(new ToggleRow(QStringLiteral("Claude"), {},
                                        bindProperty(settings, &AppSettings::showClaude, &AppSettings::setShowClaude,
                                                     &AppSettings::showClaudeChanged)));
    m_chatgpt = shown->add(new ToggleRow(QStringLiteral("ChatGPT"), {},
                                         bindProperty(settings, &AppSettings::showChatGPT, &AppSettings::setShowChatGPT,
                                                      &AppSettings::showChatGPTChanged)));
    // A provider that is not tracked has nothing to show, whatever its switch holds.
    m_claude->setEnabled(settings.enabledClaude());
    // Sets the starting state; the connections below only act on later changes. They pass the
    // signal's value straight to setEnabled() and do not write showClaude or showChatGPT, so
    // turning tracking off does not overwrite the choice here.
    m_chatgpt->setEnabled(settings.enabledChatGPT());
    connect(&settings, &AppSettings::enabledClaudeChanged, m_claude, &QWidget::setEnabled);
    connect(&settings, &AppSettings::enabledChatGPTChanged, m_chatgpt, &QWidget::setEnabled);
    shown->addRow(SegmentRow::create<BarNumber>(
        QStringLiteral("Number"), {},
        bindProperty(settings, &AppSettings::barNumber, &AppSettings::setBarNumber, &AppSettings::barNumberChanged),
        {{BarNumber::fiveHour, QStringLiteral("5-hour")},
         {BarNumber::weekly, QStringLiteral("Weekly")},
         {BarNumber::lowest, QStringLiteral("Lowest")}}));
    shown->addRow(new ToggleRow(QStringLiteral("Account icon"), QStringLiteral("C for Claude · G for ChatGPT"),
                                bindProperty(settings, &AppSettings::barShowIcon, &AppSettings::setBarShowIcon,
                                             &AppSettings::barShowIconChanged)));
    shown->addRow(new ToggleRow(QStringLiteral("Time until reset"), QStringLiteral("Icon + percent style · 2h 14m"),
                                bindProperty(settings, &AppSettings::barShowUntil, &AppSettings::setBarShowUntil,
                                             &AppSettings::barShowUntilChanged)));
    layout->addWidget(shown);
    // Takes up the spare height, so the blocks stay at the top of a tall window.
    layout->addStretch(1);
}

} // namespace lumenvane
