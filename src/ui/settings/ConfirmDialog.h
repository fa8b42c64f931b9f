#pragma once

#include <QString>

class QAbstractButton;
class QWidget;

namespace lumenvane {

// Asks before a destructive action: a modal message box with the title, the message, one
// destructive button titled `action` (its title in red) and Cancel, the default button (also Escape
// and closing). True only when the user chose the action. The box's object name is "confirmDialog", its action button's
// "confirmAction", so tests can find and press them.
//
//   if (confirmDestructive(this, QStringLiteral("Create a new token?"), message, QStringLiteral("Create New Token")))
//       webhook->regenerateToken();
bool confirmDestructive(QWidget* parent, const QString& title, const QString& message, const QString& action);

// Gives a dialog's destructive button its title in red, as the desktops mark theirs.
void markDestructive(QAbstractButton* button);

} // namespace lumenvane
