#include "ui/menu/MenuPanel.h"

#include "ui/components/Shapes.h"
#include "ui/components/SizeReporter.h"
#include "ui/platform/TaskbarHints.h"
#include "ui/platform/WorkArea.h"
#include "ui/platform/X11Windows.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace lumenvane {

MenuPanel::Placement MenuPanel::place(QSize size, QPoint at, const QRect& available, const QRect& screen) {
    Placement p;
    const int right = available.x() + available.width(); // one past the last column
    const int bottom = available.y() + available.height();
    int x = at.x() - size.width();
    int y = available.y() + 1;
    p.anchor = Anchor::topRight;
    if (at.y() >= screen.y() + screen.height() / 2) {
        y = bottom - 1 - size.height();
        p.anchor = Anchor::bottomRight;
    }
    x = std::max(x, available.x() + kScreenMargin);
    x = std::min(x, right - size.width() - kScreenMargin);
    p.frame = QRect(QPoint(x, y), size);
    return p;
}

MenuPanel::MenuPanel(QWidget* content, Mode mode)
    : MenuPanel(content, X11Windows::compositorRunning() ? Edge::shadow : Edge::border, mode) {
    m_edgeFollowsDesktop = true;
}

MenuPanel::MenuPanel(QWidget* content, Edge edge, Mode mode)
    // The pop-up bypasses the window manager as a menu does, but is no Qt::Popup: Qt would take the
    // pointer for it, and a click outside would then reach only the panel.
    : QWidget(nullptr,
              (mode == Mode::popup ? Qt::Window | Qt::BypassWindowManagerHint : Qt::Window | Qt::WindowStaysOnTopHint) |
                  Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint),
      m_content(content), m_edge(edge), m_mode(mode) {
    setObjectName(QStringLiteral("MenuPanel"));
    if (m_mode == Mode::window)
        m_clicksOutside = std::make_unique<X11Windows::ClickCatcher>([this] { hide(); });
    setWindowTitle(QStringLiteral("Lumenvane"));
    setAccessibleName(QStringLiteral("Lumenvane"));
    // The shadow is drawn here: window managers draw none for override-redirect pop-ups.
    if (m_edge == Edge::shadow)
        setAttribute(Qt::WA_TranslucentBackground);
    m_content->setParent(this);
    m_content->move(shadowMargins().left(), shadowMargins().top());
    // The content changes its own size (its height follows what it shows); a layout request alone
    // is turned into that resize here.
    m_content->installEventFilter(this);
    m_content->adjustSize();
    onSizeChange(m_content,
                 [this](QSizeF s) { followContentSize(QSize(int(std::ceil(s.width())), int(std::ceil(s.height())))); });
    resize(m_content->size().grownBy(shadowMargins()));
}

MenuPanel::~MenuPanel() = default;

QMargins MenuPanel::shadowMargins() const {
    const int m = m_edge == Edge::shadow ? kShadowMargin : 0;
    return QMargins(m, m, m, m);
}

QRect MenuPanel::panelFrame() const {
    return geometry().marginsRemoved(shadowMargins());
}

void MenuPanel::setEdge(Edge edge) {
    if (edge == m_edge)
        return;
    m_edge = edge;
    // Whether the window has an alpha channel is settled when its native window is made: made anew.
    if (testAttribute(Qt::WA_WState_Created))
        destroy();
    setAttribute(Qt::WA_TranslucentBackground, m_edge == Edge::shadow);
    if (m_edge == Edge::border)
        setAttribute(Qt::WA_NoSystemBackground, false);
    clearMask();
    m_content->move(shadowMargins().left(), shadowMargins().top());
    resize(m_content->size().grownBy(shadowMargins()));
    updateShape();
}

void MenuPanel::openAt(QPoint at, const QByteArray& activationToken) {
    if (m_edgeFollowsDesktop && !isVisible())
        setEdge(X11Windows::compositorRunning() ? Edge::shadow : Edge::border);
    QScreen* screen = QGuiApplication::screenAt(at);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    m_content->adjustSize();
    const QSize size = m_content->size();
    if (screen) {
        const Placement p = place(size, at, WorkArea::of(screen), screen->geometry());
        m_anchor = p.anchor;
        setGeometry(p.frame.marginsAdded(shadowMargins()));
    } else {
        resize(size.grownBy(shadowMargins()));
    }
    // Moved while open, it keeps the focus it has.
    if (m_mode == Mode::window && !isVisible()) {
        m_hadFocus = false;
        TaskbarHints::apply(this, false, false);
        X11Windows::setStartupId(this, activationToken);
        X11Windows::setFrameExtents(this, shadowMargins());
    }
    show();
    raise();
    activateWindow();
    // The keys reach the panel whichever window has the focus, as they reach a menu.
    if (m_mode == Mode::popup && windowHandle())
        windowHandle()->setKeyboardGrabEnabled(true);
    if (m_mode == Mode::window) {
        m_hadFocus = m_hadFocus || isActiveWindow();
        catchClicksOutside();
        takeFocus(30);
    }
}

void MenuPanel::catchClicksOutside() {
    if (!m_clicksOutside || !isVisible())
        return;
    // Over the work area only: a click on the desktop's own panels reaches them (the tray's items
    // among them, which close the panel or move it).
    QScreen* s = screen();
    if (!s)
        return;
    const qreal ratio = devicePixelRatioF();
    const auto native = [ratio](const QRect& r) {
        return QRect((QPointF(r.topLeft()) * ratio).toPoint(), (QSizeF(r.size()) * ratio).toSize());
    };
    m_clicksOutside->cover(native(WorkArea::of(s)), native(geometry()));
}

void MenuPanel::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    catchClicksOutside();
}

void MenuPanel::takeFocus(int attemptsLeft) {
    // The manager takes the window on its own time: asked before it manages it, or while the shell holds
    // the keyboard for a menu of its own (GNOME's item menu on the first click of a double click), it
    // ignores the request. Asked until it names the panel active.
    if (!isVisible() || X11Windows::isActive(this) || attemptsLeft <= 0)
        return;
    X11Windows::activate(this);
    QTimer::singleShot(100, this, [this, attemptsLeft] { takeFocus(attemptsLeft - 1); });
}

void MenuPanel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::ActivationChange || m_mode != Mode::window)
        return;
    if (isActiveWindow())
        m_hadFocus = true;
    else if (m_hadFocus && isVisible())
        hide();
}

void MenuPanel::followContentSize(QSize size) {
    const QRect old = panelFrame();
    if (size.width() <= 0 || size.height() <= 0 || size == old.size())
        return;
    const int x = old.x() + old.width() - size.width();
    const int y = m_anchor == Anchor::topRight ? old.y() : old.y() + old.height() - size.height();
    setGeometry(QRect(QPoint(x, y), size).marginsAdded(shadowMargins()));
}

bool MenuPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_content && event->type() == QEvent::LayoutRequest)
        m_content->adjustSize();
    return QWidget::eventFilter(watched, event);
}

void MenuPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor fill = palette().color(QPalette::Window);
    const qreal scale = Shapes::deviceScale(painter);
    const QRectF panel = QRectF(rect()).marginsRemoved(shadowMargins());
    if (m_edge == Edge::shadow) {
        // Rings of faint shadow, each a pixel larger, add up to a soft edge that fades outward; the
        // light falls from above, so the shadow reaches further below the panel than above it.
        QColor shade = palette().color(QPalette::Shadow);
        shade.setAlphaF(0.022);
        painter.setPen(Qt::NoPen);
        for (int grow = kShadowMargin - 2; grow >= 0; --grow) {
            const QRectF ring = panel.adjusted(-grow, -grow + 3, grow, grow + 1);
            painter.fillPath(Shapes::roundedRect(ring, kCornerRadius + grow, scale), shade);
        }
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillPath(Shapes::roundedRect(panel, kCornerRadius, scale), fill);
    } else {
        painter.fillRect(rect(), fill);
        // Inside the shape mask, so the border follows the rounded corners.
        Shapes::strokeInside(painter, panel, kCornerRadius, 1,
                             Shapes::withOpacity(palette().color(QPalette::WindowText), 0.2));
    }
}

void MenuPanel::mousePressEvent(QMouseEvent* event) {
    // The shadow is outside the panel: a click on it is a click elsewhere.
    if (panelFrame().contains(event->globalPosition().toPoint())) {
        QWidget::mousePressEvent(event);
        return;
    }
    hide();
}

void MenuPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateShape();
    catchClicksOutside();
}

void MenuPanel::updateShape() {
    if (m_edge == Edge::shadow)
        return;
    const QPainterPath path = Shapes::roundedRect(QRectF(rect()), kCornerRadius, 1);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void MenuPanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_hadFocus = false;
    if (m_mode == Mode::popup && windowHandle())
        windowHandle()->setKeyboardGrabEnabled(false);
    if (m_clicksOutside)
        m_clicksOutside->release();
    emit closed();
}

} // namespace lumenvane
