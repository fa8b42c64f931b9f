/*
 * Runs a message box from the stack in a nested event loop and reduces the outcome to whether its
 * destructive button was clicked. The red title is kept by an event filter that the button owns as
 * its child, so callers of markDestructive() have nothing to free. The filter picks the red again
 * whenever the button's palette changes.
 */
#include "ui/settings/ConfirmDialog.h"

#include "ui/components/Palette.h"
#include "ui/platform/AppWindow.h"
#include "ui/platform/TaskbarHints.h"

#include <QAbstractButton>
#include <QEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace lumenvane {

namespace {

// Keeps a button's title in the red of its current appearance, also when the appearance changes.
class RedTitle final : public QObject {
public:
    explicit RedTitle(QAbstractButton* button) : QObject(button), m_button(button) {
        button->installEventFilter(this);
        apply();
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::PaletteChange)
            apply();
        return false;
    }

private:
    void apply() {
        QPalette palette = m_button->palette();
        const QColor red = Palette::fromPalette(palette).red();
        // setPalette() sends another PaletteChange, which comes back here through the filter;
        // stopping once the red is in place ends that loop.
        if (palette.color(QPalette::ButtonText) == red)
            return;
        palette.setColor(QPalette::ButtonText, red);
        m_button->setPalette(palette);
    }

    QAbstractButton* m_button;
};

} // namespace

void markDestructive(QAbstractButton* button) {
    new RedTitle(button);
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
    const QPointer<QWidget> owner = parent;
    TaskbarHints::applyOnShow(&box, [owner] { return AppWindow::listedLike(owner); });
    box.exec();
    // clickedButton() is compared because exec() returns an opaque value for a box with custom
    // buttons. Escape counts as a click on Cancel, so it gives false.
    return box.clickedButton() == confirm;
}

} // namespace lumenvane
