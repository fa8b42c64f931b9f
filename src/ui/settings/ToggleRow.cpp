/*
 * Ties a switch to a boolean binding: a click goes to the setter from tieRow(), and refresh() sets
 * the switch from the getter.
 */
#include "ui/settings/ToggleRow.h"

#include "ui/settings/ToggleSwitch.h"

namespace lumenvane {

ToggleRow::ToggleRow(const QString& label, const QString& sub, Binding<bool> isOn, QWidget* parent)
    : SettingsRow(label, sub, {}, nullptr, parent), m_isOn(std::move(isOn)) {
    m_switch = new ToggleSwitch(this);
    setTrailing(m_switch);
    setDescribedControl(m_switch);
    connect(m_switch, &QAbstractButton::clicked, this, tieRow(m_isOn, this, [this] { refresh(); }));
}

bool ToggleRow::isOn() const {
    return m_switch->isChecked();
}

void ToggleRow::refresh() {
    // Without a getter the switch shows off. setChecked() doesn't emit clicked, so this never
    // writes the binding.
    m_switch->setChecked(m_isOn.get ? m_isOn.get() : false);
}

} // namespace lumenvane
