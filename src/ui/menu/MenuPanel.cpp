#include "ui/menu/MenuPanel.h"

#include "ui/components/Shapes.h"
#include "ui/components/SizeReporter.h"

#include <QEvent>
#include <QGuiApplication>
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

MenuPanel::MenuPanel(QWidget* content)
    : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint), m_content(content) {
    setObjectName(QStringLiteral("MenuPanel"));
    setWindowTitle(QStringLiteral("Lumenvane"));
    setAccessibleName(QStringLiteral("Lumenvane"));
    m_translucent = compositorRunning();
    if (m_translucent)
        setAttribute(Qt::WA_TranslucentBackground);
    m_content->setParent(this);
    m_content->move(0, 0);
    // The content changes its own size (its height follows what it shows); a layout request alone
    // is turned into that resize here.
    m_content->installEventFilter(this);
    m_content->adjustSize();
    onSizeChange(m_content,
                 [this](QSizeF s) { followContentSize(QSize(int(std::ceil(s.width())), int(std::ceil(s.height())))); });
    resize(m_content->size());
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
        setGeometry(p.frame);
    } else {
        resize(size);
    }
    show();
    raise();
    activateWindow();
}

void MenuPanel::followContentSize(QSize size) {
    if (size.width() <= 0 || size.height() <= 0 || size == this->size())
        return;
    const QRect old = geometry();
    const int x = old.x() + old.width() - size.width();
    const int y = m_anchor == Anchor::topRight ? old.y() : old.y() + old.height() - size.height();
    setGeometry(QRect(QPoint(x, y), size));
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
    if (m_translucent) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawPath(Shapes::roundedRect(QRectF(rect()), kCornerRadius, Shapes::deviceScale(painter)));
    } else {
        painter.fillRect(rect(), fill);
    }
}

void MenuPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateShape();
}

void MenuPanel::updateShape() {
    if (m_translucent)
        return;
    const QPainterPath path = Shapes::roundedRect(QRectF(rect()), kCornerRadius, 1);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void MenuPanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    emit closed();
}

} // namespace lumenvane
