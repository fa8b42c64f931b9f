/*
 * Tracks how a button got its focus, and supplies an accessible interface for buttons constructed
 * with a role. The first FocusButton installs a factory with Qt; when an interface is requested,
 * the factory reads the button's role and wraps the button. Actions arriving through that
 * interface end in click(), so they reach the same signals as a mouse click.
 */
#include "ui/settings/FocusButton.h"

#include "ui/components/Shapes.h"

#include <QAccessibleWidget>
#include <QEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>

namespace lumenvane {

namespace {

// A button with the role it was given, with what Qt's own button interface reports: its name (the
// accessible name, else its text), its checked state, and press and toggle actions that click it.
class RoleButtonAccessible final : public QAccessibleWidget {
public:
    RoleButtonAccessible(QAbstractButton* button, QAccessible::Role role) : QAccessibleWidget(button, role) {}

    QString text(QAccessible::Text t) const override {
        QString s = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && s.isEmpty())
            s = button()->text();
        return s;
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = button()->isCheckable();
        s.checked = button()->isChecked();
        s.pressed = button()->isDown();
        return s;
    }

    // An enabled checkable button offers toggle, press and then the inherited actions; a disabled
    // one offers just the inherited ones.
    QStringList actionNames() const override {
        QStringList names;
        if (button()->isEnabled()) {
            if (button()->isCheckable())
                names << toggleAction();
            names << pressAction();
        }
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& name) override {
        if ((name == pressAction() || name == toggleAction()) && button()->isEnabled())
            button()->click();
        else
            QAccessibleWidget::doAction(name);
    }

private:
    // The cast holds because the constructor accepts nothing but a QAbstractButton.
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

// Returning null makes Qt go on to its other factories and built-in interfaces, which is how
// buttons without a role keep the standard one. The class name is ignored, as the cast also
// matches subclasses.
QAccessibleInterface* roleButtonFactory(const QString&, QObject* object) {
    const auto* focusButton = qobject_cast<FocusButton*>(object);
    if (!focusButton || !focusButton->accessibleRole())
        return nullptr;
    return new RoleButtonAccessible(const_cast<FocusButton*>(focusButton), *focusButton->accessibleRole());
}

} // namespace

FocusButton::FocusButton(QWidget* parent, std::optional<QAccessible::Role> role)
    : QAbstractButton(parent), m_role(role) {
    // A function-local static runs its initialiser once, so later buttons don't install the
    // factory again.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(roleButtonFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled)
    setFocusPolicy(Qt::StrongFocus);
}

void FocusButton::paintFocusRing(QPainter& painter, const QPainterPath& path) const {
    // Saved and restored so that the ring's pen and brush don't leak into what the caller paints
    // next.
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Shapes::withOpacity(pal().blue(), 0.6), 2.5));
    painter.drawPath(path);
    painter.restore();
}

void FocusButton::focusInEvent(QFocusEvent* event) {
    const Qt::FocusReason reason = event->reason();
    // Focus regained by reactivating the window has another reason, so it leaves the flag false
    // until focus next arrives by Tab, Backtab or a shortcut.
    m_keyboardFocus =
        reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
    QAbstractButton::focusInEvent(event);
    update();
}

void FocusButton::focusOutEvent(QFocusEvent* event) {
    m_keyboardFocus = false;
    QAbstractButton::focusOutEvent(event);
    update();
}

void FocusButton::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::EnabledChange)
        update();
}

} // namespace lumenvane
