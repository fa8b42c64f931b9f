#include "ui/settings/ConfirmDialog.h"

#include "ui/platform/AppWindow.h"
#include "ui/platform/TaskbarHints.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace lumenvane {

bool confirmDestructive(QWidget* parent, const QString& title, const QString& message, const QString& action) {
    QMessageBox box(parent);
    box.setObjectName(QStringLiteral("confirmDialog"));
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QGuiApplication::applicationDisplayName());
    box.setText(title);
    box.setInformativeText(message);
    QPushButton* confirm = box.addButton(action, QMessageBox::DestructiveRole);
    confirm->setObjectName(QStringLiteral("confirmAction"));
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.setWindowModality(Qt::ApplicationModal);
    const QPointer<QWidget> owner = parent;
    TaskbarHints::applyOnShow(&box, [owner] { return AppWindow::listedLike(owner); });
    box.exec();
    return box.clickedButton() == confirm;
}

} // namespace lumenvane
