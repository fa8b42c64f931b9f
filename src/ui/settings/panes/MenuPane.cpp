/*
 * Builds the page that chooses what the drop-down panel shows and how low values are coloured.
 * Each switch, the threshold popup and the colour swatch are bound to an AppSettings property with
 * its getter, setter and change signal, so the pane holds no copy of a value. It keeps pointers
 * only to the two rows that fade with the low colour switch.
 */
#include "ui/settings/panes/MenuPane.h"

#include "model/AppSettings.h"
#include "ui/settings/Binding.h"
#include "ui/settings/PopupRow.h"
#include "ui/settings/SettingsGroup.h"
#include "ui/settings/SwatchRow.h"
#include "ui/settings/ToggleRow.h"
#include "ui/settings/ValueRow.h"
#include "ui/settings/panes/PaneTexts.h"

#include <QVBoxLayout>

namespace lumenvane {

MenuPane::MenuPane(AppSettings& settings, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    auto* inMenu = new SettingsGroup(QStringLiteral("In the menu"), {}, this);
    // The sub texts in this group, such as "72% left", are fixed samples of what a switch adds to
    // the panel and do not follow real usage.
    inMenu->addRow(new ToggleRow(QStringLiteral("Percent left"), QStringLiteral("72% left"),
                                 bindProperty(settings, &AppSettings::menuPercent, &AppSettings::setMenuPercent,
                                              &AppSettings::menuPercentChanged)));
    inMenu->addRow(new ToggleRow(
        QStringLiteral("Progress bar"), {},
        bindProperty(settings, &AppSettings::menuBar, &AppSettings::setMenuBar, &AppSettings::menuBarChanged)));
    inMenu->addRow(new ToggleRow(
        QStringLiteral("Time until reset"), QStringLiteral("Resets in 2h 14m"),
        bindProperty(settings, &AppSettings::menuUntil, &AppSettings::setMenuUntil, &AppSettings::menuUntilChanged)));
    inMenu->addRow(new ToggleRow(
        QStringLiteral("Reset time"), QStringLiteral("7:51 PM · Thu 9:00 AM"),
        bindProperty(settings, &AppSettings::menuAt, &AppSettings::setMenuAt, &AppSettings::menuAtChanged)));
    inMenu->addRow(new ToggleRow(QStringLiteral("Weekly limit"), {},
                                 bindProperty(settings, &AppSettings::menuWeekly, &AppSettings::setMenuWeekly,
                                              &AppSettings::menuWeeklyChanged)));
    inMenu->addRow(new ToggleRow(
        QStringLiteral("Plan name"), QStringLiteral("Max · Plus"),
        bindProperty(settings, &AppSettings::menuPlan, &AppSettings::setMenuPlan, &AppSettings::menuPlanChanged)));
    layout->addWidget(inMenu);

    auto* colors = new SettingsGroup(QStringLiteral("Colors"), {}, this);
    colors->addRow(new ToggleRow(QStringLiteral("Color when low"), QStringLiteral("Number and bar change color"),
                                 bindProperty(settings, &AppSettings::lowColorOn, &AppSettings::setLowColorOn,
                                              &AppSettings::lowColorOnChanged)));
    // Each option pairs the stored number with its label, so a choice of 20 is saved as 20 and
    // shown as "20%". The list comes from AppSettings, which keeps the popup in step with the
    // choices defined there.
    Options<qint64> thresholds;
    for (qint64 percent : AppSettings::lowChoices)
        thresholds.append({percent, PaneTexts::lowChoice(percent)});
    // add() hands back the row, which is kept so that the fading below can reach it.
    m_lowBelow = colors->add(
        PopupRow::create<qint64>(QStringLiteral("Low below"), {},
                                 bindProperty(settings, &AppSettings::lowThreshold, &AppSettings::setLowThreshold,
                                              &AppSettings::lowThresholdChanged),
                                 thresholds));
    m_lowColor = colors->add(new SwatchRow(
        QStringLiteral("Low color"),
        bindProperty(settings, &AppSettings::lowColor, &AppSettings::setLowColor, &AppSettings::lowColorChanged)));
    // Plain information with no setting behind it, so it is left out of the fading.
    colors->addRow(new ValueRow(QStringLiteral("At 0%"), QStringLiteral("Red, shows time until reset")));
    layout->addWidget(colors);
    layout->addStretch(1);

    // The threshold and the colour only matter while low values are coloured.
    const auto fade = [this](bool on) {
        // The argument is the state of the switch, while setFaded takes the opposite: with the
        // switch off, on is false and both rows are faded. Their stored values are untouched.
        m_lowBelow->setFaded(!on);
        m_lowColor->setFaded(!on);
    };
    // The signal reports later changes only, so the starting state is applied by hand. Without
    // this call a pane built with the switch off would show both rows unfaded. Both rows must
    // exist by now, since the lambda uses them untested.
    fade(settings.lowColorOn());
    // Naming the pane as context object ends the connection when the pane is destroyed, so the
    // captured pointer is not used after that.
    connect(&settings, &AppSettings::lowColorOnChanged, this, fade);
}

} // namespace lumenvane
