#include "ui/menu/MenuPanel.h"

#include "ui/components/Shapes.h"
#include "ui/components/SizeReporter.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QScreen>

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>

namespace lumenvane {

namespace {

// A compositing manager owns the _NET_WM_CM_S<screen> selection; without one, translucent pixels
// would show black, so the corners are cut with a shape mask instead.
bool compositorRunning() {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return false;
    xcb_connection_t* c = x11->connection();
    const QByteArray name = "_NET_WM_CM_S0";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(name.size()), name.constData()), nullptr);
    if (!atom)
        return false;
    const xcb_atom_t selection = atom->atom;
    free(atom);
    if (selection == XCB_ATOM_NONE)
        return false;
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    const bool owned = owner && owner->owner != XCB_WINDOW_NONE;
    free(owner);
    return owned;
}

} // namespace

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

MenuPanel::MenuPanel(QWidget* content) : MenuPanel(content, compositorRunning() ? Edge::shadow : Edge::border) {}

MenuPanel::MenuPanel(QWidget* content, Edge edge)
    : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint), m_content(content),
      m_edge(edge) {
    setObjectName(QStringLiteral("MenuPanel"));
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

QMargins MenuPanel::shadowMargins() const {
    const int m = m_edge == Edge::shadow ? kShadowMargin : 0;
    return QMargins(m, m, m, m);
}

QRect MenuPanel::panelFrame() const {
    return geometry().marginsRemoved(shadowMargins());
}

void MenuPanel::openAt(QPoint at) {
    QScreen* screen = QGuiApplication::screenAt(at);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    m_content->adjustSize();
    const QSize size = m_content->size();
    if (screen) {
        const Placement p = place(size, at, screen->availableGeometry(), screen->geometry());
        m_anchor = p.anchor;
        setGeometry(p.frame.marginsAdded(shadowMargins()));
    } else {
        resize(size.grownBy(shadowMargins()));
    }
    show();
    raise();
    activateWindow();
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
    if (!panelFrame().contains(event->globalPosition().toPoint())) {
        hide();
        return;
    }
    QWidget::mousePressEvent(event);
}

void MenuPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateShape();
}

void MenuPanel::updateShape() {
    if (m_edge == Edge::shadow)
        return;
    const QPainterPath path = Shapes::roundedRect(QRectF(rect()), kCornerRadius, 1);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void MenuPanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    emit closed();
}

} // namespace lumenvane
