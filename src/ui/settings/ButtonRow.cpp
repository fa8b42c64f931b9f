#include "ui/settings/ButtonRow.h"

namespace lumenvane {

ButtonRow::ButtonRow(const QString& label, const QString& sub, const QString& mono, const QString& button,
                     RowButtonRole role, std::function<void()> action, QWidget* parent)
    : SettingsRow(label, sub, mono, nullptr, parent), m_action(std::move(action)) {
    m_button = new PushButton(button, role, this);
    m_button->setAccessibleDescription(label);
    setTrailing(m_button);
    connect(m_button, &QAbstractButton::clicked, this, [this] {
        // A copy: the action may replace itself (or open a modal dialog that leads to that).
        const std::function<void()> run = m_action;
        if (run)
            run();
    });
}

} // namespace lumenvane
