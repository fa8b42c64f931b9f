#pragma once

#include "ui/settings/FocusButton.h"

namespace lumenvane {

// A disclosure header: a chevron and a 13 px semibold title across the full width; a click anywhere
// in it (or Space) opens or closes what it discloses. Checked means open; connect to toggled(bool).
class DisclosureButton : public FocusButton {
    Q_OBJECT

public:
    explicit DisclosureButton(const QString& title, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace lumenvane
