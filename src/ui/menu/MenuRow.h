#pragma once

#include <QAbstractButton>

#include <functional>

namespace lumenvane {

// One action row of the drop-down panel: the title, and the shortcut's label at the trailing edge.
// The whole row is the button; while the pointer is over it (or it has keyboard focus) it lies on a
// rounded highlight and its texts turn white.
class MenuRow : public QAbstractButton {
    Q_OBJECT
public:
    MenuRow(const QString& title, const QString& shortcut, std::function<void()> action, QWidget* parent = nullptr);

    QString title() const { return text(); }
    void setTitle(const QString& title);
    QString shortcut() const { return m_shortcut; }
    // The pointer is over the row.
    bool hover() const { return m_hover; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void setHover(bool hover);

    QString m_shortcut;
    std::function<void()> m_action;
    bool m_hover = false;
    bool m_keyboardFocus = false;
};

} // namespace lumenvane
