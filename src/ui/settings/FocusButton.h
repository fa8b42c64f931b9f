#pragma once

#include "ui/components/Palette.h"

#include <QAbstractButton>

namespace lumenvane {

// Base of the settings views' own painted buttons: keyboard focus by Tab, a focus ring only when the
// focus came from the keyboard, and a repaint when the appearance changes.
class FocusButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit FocusButton(QWidget* parent = nullptr);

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
    bool m_keyboardFocus = false;
};

} // namespace lumenvane
