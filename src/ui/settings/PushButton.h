#pragma once

#include "ui/settings/FocusButton.h"

#include <QStringList>

namespace lumenvane {

// How a push button looks: `normal` bordered; `primary` filled with the accent colour (the prominent
// button); `danger` bordered with its title in red (a destructive action).
enum class RowButtonRole { normal, primary, danger };

// The push button of the settings rows and the onboarding page, drawn the same on every desktop: a
// rounded bezel with its title centred, in the regular or the small control size. Its title is its
// accessible name. Space presses it when focused; Return is left to the window, whose default button
// it may be. Disabled it draws at reduced opacity, unless a faded row already fades it.
//
//   auto* apply = new PushButton(QStringLiteral("Apply"), RowButtonRole::normal, row);
//   connect(apply, &QAbstractButton::clicked, row, [=] { ... });
class PushButton : public FocusButton {
    Q_OBJECT

public:
    enum class Size { regular, small };

    PushButton(const QString& title, RowButtonRole role, Size size, QWidget* parent = nullptr);
    // A row's button: the small control size.
    explicit PushButton(const QString& title, RowButtonRole role = RowButtonRole::normal, QWidget* parent = nullptr)
        : PushButton(title, role, Size::small, parent) {}

    RowButtonRole role() const { return m_role; }
    void setRole(RowButtonRole role);
    Size controlSize() const { return m_size; }
    // Sets the text and keeps the accessible name the same.
    void setTitle(const QString& title);
    // Titles the button may take in turn: it is as wide as the widest, whichever it shows.
    void setReservedTitles(const QStringList& titles);
    // The colour the title is drawn in.
    QColor titleColour() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont titleFont() const;

    RowButtonRole m_role;
    Size m_size;
    QStringList m_reserved;
};

} // namespace lumenvane
