#include "ui/settings/ConfirmDialog.h"

#include "ui/components/Palette.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>

namespace lumenvane {

void markDestructive(QAbstractButton* button) {
    QPalette red = button->palette();
    red.setColor(QPalette::ButtonText, Palette::fromPalette(button->palette()).red());
    button->setPalette(red);
}

bool confirmDestructive(QWidget* parent, const QString& title, const QString& message, const QString& action) {
    QMessageBox box(parent);
    box.setObjectName(QStringLiteral("confirmDialog"));
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QGuiApplication::applicationDisplayName());
    box.setText(title);
    box.setInformativeText(message);
    QPushButton* confirm = box.addButton(action, QMessageBox::DestructiveRole);
    confirm->setObjectName(QStringLiteral("confirmAction"));
    markDestructive(confirm);
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
    return box.clickedButton() == confirm;
}

} // namespace lumenvane
