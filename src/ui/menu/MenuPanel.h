#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

namespace lumenvane {

// The drop-down panel: a frameless pop-up with 10-pixel rounded corners that hosts the panel content
// at its natural size. Where a compositor runs it is translucent and casts a soft shadow into a margin
// around the panel; where none does, a shape mask cuts the corners and a 1-pixel border sets it apart
// from a window of the same colour behind it.
// It closes on a click outside it, and the controller closes it on Escape; every closing, however it
// came about, ends in `closed`.
class MenuPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCornerRadius = 10;
    static constexpr int kScreenMargin = 4;
    // The room around the panel that its shadow takes, where a compositor runs.
    static constexpr int kShadowMargin = 12;

    enum class Edge { shadow, border };

    // Which corner stays put when the content changes size: the one nearest the tray.
    enum class Anchor { topRight, bottomRight };

    struct Placement {
        QRect frame;
        Anchor anchor = Anchor::topRight;
        friend bool operator==(const Placement&, const Placement&) = default;
    };

    // Right edge at the click's x; in the upper half of the screen the top edge 1 pixel below the
    // available area's top (under a top panel), else the bottom edge 1 pixel above its bottom; then
    // moved to stay kScreenMargin inside the available area left and right, the right margin winning
    // for a panel too wide for it.
    static Placement place(QSize size, QPoint at, const QRect& available, const QRect& screen);

    // Takes the content as its child; the content sizes itself and the panel follows.
    explicit MenuPanel(QWidget* content);
    // With the given edge rather than the one the running desktop allows.
    MenuPanel(QWidget* content, Edge edge);

    QWidget* content() const { return m_content; }
    Anchor anchor() const { return m_anchor; }
    Edge edge() const { return m_edge; }
    // The panel's own frame on screen, without the shadow's margin.
    QRect panelFrame() const;

    // Places the panel for a click at `at` on the screen under it and shows it.
    void openAt(QPoint at);
    // Resizes to the content's new size, keeping the anchored corner where it is.
    void followContentSize(QSize size);

signals:
    void closed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateShape();
    QMargins shadowMargins() const;

    QWidget* m_content;
    Anchor m_anchor = Anchor::topRight;
    Edge m_edge = Edge::border;
};

} // namespace lumenvane
