#pragma once

#include <QAbstractButton>

namespace lumenvane {

// A push button drawn the same on every desktop: a rounded bezel with its title centred, either
// bordered (the control colour with a thin edge) or prominent (filled with the accent blue), at the
// regular or the small control size. Space presses it when focused; Return is left to the window,
// whose default button it may be.
class BorderedButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Style { bordered, prominent };
    enum class ControlSize { regular, small };

    BorderedButton(const QString& title, Style style, ControlSize size = ControlSize::regular,
                   QWidget* parent = nullptr);

    Style style() const { return m_style; }
    void setStyle(Style style);
    ControlSize controlSize() const { return m_size; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    QFont titleFont() const;

    Style m_style;
    ControlSize m_size;
};

} // namespace lumenvane
