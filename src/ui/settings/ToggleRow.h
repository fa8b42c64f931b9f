#pragma once

#include "ui/settings/Binding.h"
#include "ui/settings/SettingsRow.h"

namespace lumenvane {

class ToggleSwitch;

// A row with a switch. Flipping the switch writes the binding, then the switch shows what the
// binding reads back (so a setter that refuses leaves it where the value is); a change announced by
// the binding's watch redraws it.
//
//   group->addRow(new ToggleRow(QStringLiteral("Show in taskbar"), sub,
//                               bindProperty(settings, &AppSettings::showInDock, &AppSettings::setShowInDock,
//                                            &AppSettings::showInDockChanged)));
class ToggleRow : public SettingsRow {
    Q_OBJECT

public:
    ToggleRow(const QString& label, const QString& sub, Binding<bool> isOn, QWidget* parent = nullptr);

    ToggleSwitch* toggle() const { return m_switch; }
    bool isOn() const;

    void refresh() override;

private:
    Binding<bool> m_isOn;
    ToggleSwitch* m_switch = nullptr;
};

} // namespace lumenvane
