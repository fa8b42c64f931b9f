#pragma once

#include "ui/components/Palette.h"

#include <QAbstractButton>
#include <QAccessible>

#include <optional>

namespace lumenvane {

// Base of the settings views' own painted buttons: keyboard focus by Tab, a focus ring only when the
// focus came from the keyboard, and a repaint when the appearance changes.
//
// Screen readers see a push button, or a check box when it is checkable, unless a role is given: a
// segment, a swatch or a style card is one choice of several (RadioButton), a sidebar row selects a
// page (PageTab), a row that opens a web page is a Link, a switch a CheckBox. A button with a role
// is pressed and toggled through its accessible interface by a click, as with the mouse, so the
// owner hears of it (Qt's own interface toggles a check box without a click). The role is fixed at
// construction, before anything can ask for the button's accessible interface.
class FocusButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit FocusButton(QWidget* parent = nullptr, std::optional<QAccessible::Role> role = std::nullopt);

    std::optional<QAccessible::Role> accessibleRole() const { return m_role; }

protected:
    Palette pal() const { return Palette::fromPalette(palette()); }
    bool dark() const { return pal().dark; }
    // Whether to draw the focus ring.
    bool showsFocusRing() const { return hasFocus() && m_keyboardFocus; }
    // The ring around `path`'s outline, in the accent colour.
    void paintFocusRing(QPainter& painter, const QPainterPath& path) const;

    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    std::optional<QAccessible::Role> m_role;
    bool m_keyboardFocus = false;
};

} // namespace lumenvane
