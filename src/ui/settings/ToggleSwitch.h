#pragma once

#include "ui/settings/FocusButton.h"

namespace lumenvane {

// A switch-style toggle without a label of its own, in the small control size. It is a checkable
// button: clicking or Space flips it and emits clicked(bool) with the new state.
class ToggleSwitch : public FocusButton {
    Q_OBJECT

public:
    explicit ToggleSwitch(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

} // namespace lumenvane
