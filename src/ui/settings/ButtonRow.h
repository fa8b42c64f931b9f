#pragma once

#include "ui/settings/PushButton.h"
#include "ui/settings/SettingsRow.h"

#include <functional>

namespace lumenvane {

// A row with a push button at its trailing edge; clicking the button runs `action`. The title can
// change later (for example "Copy" to "Copied"); `mono` shows an account badge as in SettingsRow.
//
//   group->addRow(new ButtonRow(QStringLiteral("Delete all local data"), sub, {}, QStringLiteral("Delete…"),
//                               RowButtonRole::danger, [this] { confirmDelete(); }));
class ButtonRow : public SettingsRow {
    Q_OBJECT

public:
    ButtonRow(const QString& label, const QString& sub, const QString& mono, const QString& button, RowButtonRole role,
              std::function<void()> action, QWidget* parent = nullptr);

    PushButton* button() const { return m_button; }
    void setButtonTitle(const QString& title) { m_button->setTitle(title); }
    void setAction(std::function<void()> action) { m_action = std::move(action); }

private:
    PushButton* m_button = nullptr;
    std::function<void()> m_action;
};

} // namespace lumenvane
