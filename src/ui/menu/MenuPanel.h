#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <memory>

namespace lumenvane {

namespace X11Windows {
class ClickCatcher;
}

// The drop-down panel: a frameless pop-up with 10-pixel rounded corners that hosts the panel content
// at its natural size. Where a compositor runs it is translucent and casts a soft shadow into a margin
// around the panel; where none does, a shape mask cuts the corners and a 1-pixel border sets it apart
// from a window of the same colour behind it.
// The controller closes it on a press outside it and on Escape; every closing, however it came about,
// ends in `closed`. A press on its shadow closes it too.
//
// Under X11 it is a pop-up the window manager never sees, holding the keyboard while open but never the
// pointer: every click goes where the user clicked (the tray's items among them, which close the panel
// or move it), and the controller learns of a press outside by watching the server's presses.
// On a Wayland session (through XWayland) such a pop-up never gets the keyboard, and the shell's own
// surfaces send X nothing: there it is a frameless window the manager keeps above the others, asked to
// take the focus, which closes when the focus goes elsewhere (a click outside gives the focus to what
// was clicked) or on a click on the work area around it.
class MenuPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCornerRadius = 10;
    static constexpr int kScreenMargin = 4;
    // The room around the panel that its shadow takes, where a compositor runs.
    static constexpr int kShadowMargin = 12;

    enum class Edge { shadow, border };
    enum class Mode { popup, window };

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

    // Takes the content as its child; the content sizes itself and the panel follows. Its edge follows
    // the desktop: a shadow while a compositor runs, a border while none does, checked at each opening
    // (compositing can be switched on and off while the application runs).
    explicit MenuPanel(QWidget* content, Mode mode = Mode::popup);
    ~MenuPanel() override;
    // With the given edge rather than the one the running desktop allows.
    MenuPanel(QWidget* content, Edge edge, Mode mode = Mode::popup);

    QWidget* content() const { return m_content; }
    Anchor anchor() const { return m_anchor; }
    Edge edge() const { return m_edge; }
    Mode mode() const { return m_mode; }
    // The panel's own frame on screen, without the shadow's margin.
    QRect panelFrame() const;

    // Places the panel for a click at `at` on the screen under it and shows it. `activationToken`, when
    // the tray handed one over with the click, goes to the window manager with the window.
    void openAt(QPoint at, const QByteArray& activationToken = {});
    // Resizes to the content's new size, keeping the anchored corner where it is.
    void followContentSize(QSize size);

signals:
    void closed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateShape();
    QMargins shadowMargins() const;
    void takeFocus(int attemptsLeft);
    void setEdge(Edge edge);
    void catchClicksOutside();

    QWidget* m_content;
    Anchor m_anchor = Anchor::topRight;
    Edge m_edge = Edge::border;
    Mode m_mode = Mode::popup;
    bool m_edgeFollowsDesktop = false;
    // In window mode: the panel had the focus since it opened, so losing it closes the panel.
    bool m_hadFocus = false;
    std::unique_ptr<X11Windows::ClickCatcher> m_clicksOutside;
};

} // namespace lumenvane
