#pragma once

#include "ui/settings/FocusButton.h"

namespace lumenvane {

// How a row's push button looks: `normal` bordered; `primary` filled with the accent colour;
// `danger` bordered with its title in red (a destructive action).
enum class RowButtonRole { normal, primary, danger };

// The bordered push button of the settings rows, in the small control size. Its title is its text
// and its accessible name; the font is inherited from the row (13 px).
//
//   auto* apply = new RowButton(QStringLiteral("Apply"), RowButtonRole::normal, row);
//   connect(apply, &QAbstractButton::clicked, row, [=] { ... });
class RowButton : public FocusButton {
    Q_OBJECT

public:
    explicit RowButton(const QString& title, RowButtonRole role = RowButtonRole::normal, QWidget* parent = nullptr);

    RowButtonRole role() const { return m_role; }
    void setRole(RowButtonRole role);
    // Sets the text and keeps the accessible name the same.
    void setTitle(const QString& title);
    // The colour the title is drawn in.
    QColor titleColour() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    RowButtonRole m_role;
};

} // namespace lumenvane
