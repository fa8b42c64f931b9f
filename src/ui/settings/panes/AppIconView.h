#pragma once

#include <QWidget>

namespace lumenvane {

// The application's icon, the one of its windows, taskbar entry and desktop entry, drawn at a fixed
// square size.
class AppIconView : public QWidget {
    Q_OBJECT
public:
    explicit AppIconView(int side, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace lumenvane
