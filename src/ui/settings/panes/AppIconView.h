#pragma once

#include <QWidget>

namespace lumenvane {

// The application's icon, the app glyph, drawn at a fixed square size in the primary text colour.
class AppIconView : public QWidget {
    Q_OBJECT
public:
    explicit AppIconView(int side, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
};

} // namespace lumenvane
