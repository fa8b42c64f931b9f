#include "ui/platform/AppWindow.h"

#include "platform/Defaults.h"
#include "ui/platform/TaskbarHints.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace lumenvane {

namespace {

const QString kX = QStringLiteral("x");
const QString kY = QStringLiteral("y");

// Some of the window's top edge must lie on a screen, or the user could not drag it back.
bool reachable(const QRect& frame) {
    const QRect titleStrip(frame.topLeft(), QSize(frame.width(), 24));
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect overlap = screen->availableGeometry().intersected(titleStrip);
        if (overlap.width() >= 40 && overlap.height() >= 8)
            return true;
    }
    return false;
}

} // namespace

AppWindow::AppWindow(QWidget* content, const QString& title, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      m_content(content) {
    setWindowTitle(title);
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The window takes the size its content declares and follows it; the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(m_content);
    layout->activate();
    centre();
}

void AppWindow::centre() {
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect frame(QPoint(), size());
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
}

void AppWindow::rememberPosition(Defaults& defaults, const QString& name) {
    m_defaults = &defaults;
    m_positionKey = name;
    const std::optional<QVariantMap> saved = defaults.dictionary(name);
    if (!saved)
        return;
    const QVariant x = saved->value(kX);
    const QVariant y = saved->value(kY);
    // Anything but two whole numbers is a damaged entry: keep the centred position.
    if (x.typeId() != QMetaType::LongLong || y.typeId() != QMetaType::LongLong)
        return;
    const QPoint position(int(std::clamp<qint64>(x.toLongLong(), -100000, 100000)),
                          int(std::clamp<qint64>(y.toLongLong(), -100000, 100000)));
    if (reachable(QRect(position, size())))
        move(position);
}

void AppWindow::savePosition() {
    if (!m_defaults || m_positionKey.isEmpty() || !isVisible())
        return;
    const QVariantMap position{{kX, qint64(pos().x())}, {kY, qint64(pos().y())}};
    if (m_defaults->dictionary(m_positionKey) != position)
        m_defaults->setValue(m_positionKey, position);
}

void AppWindow::setListedInTaskbar(bool listed) {
    m_listed = listed;
    if (testAttribute(Qt::WA_WState_Created))
        TaskbarHints::apply(this, listed, isVisible());
}

bool AppWindow::listedLike(const QWidget* widget) {
    const auto* owner = widget ? qobject_cast<const AppWindow*>(widget->window()) : nullptr;
    return !owner || owner->isListedInTaskbar();
}

void AppWindow::bringToFront() {
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void AppWindow::showEvent(QShowEvent* event) {
    // Sent just before the window is mapped: the hints go on the window for the manager to read as it
    // takes the window. A manager that has not yet handled an earlier hiding may still clear them, so
    // once the window is mapped they are asked for again, behind the map request.
    TaskbarHints::apply(this, m_listed, false);
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (isVisible())
                TaskbarHints::apply(this, m_listed, true);
        },
        Qt::QueuedConnection);
    QWidget::showEvent(event);
}

void AppWindow::hideEvent(QHideEvent* event) {
    savePosition();
    QWidget::hideEvent(event);
}

void AppWindow::moveEvent(QMoveEvent* event) {
    savePosition();
    QWidget::moveEvent(event);
}

void AppWindow::mousePressEvent(QMouseEvent* event) {
    // A press that no control took: the background drags the window once the pointer moves.
    if (event->button() == Qt::LeftButton) {
        m_pressedAt = event->globalPosition().toPoint();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void AppWindow::mouseMoveEvent(QMouseEvent* event) {
    // The window manager's move starts only on a real drag: started on the press itself, a quick
    // click could be released before the window manager takes the pointer, which then keeps moving
    // the window with the pointer after the button is up.
    if (m_pressedAt && (event->buttons() & Qt::LeftButton) &&
        (event->globalPosition().toPoint() - *m_pressedAt).manhattanLength() >= QApplication::startDragDistance()) {
        m_pressedAt.reset();
        if (windowHandle())
            windowHandle()->startSystemMove();
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void AppWindow::mouseReleaseEvent(QMouseEvent* event) {
    m_pressedAt.reset();
    QWidget::mouseReleaseEvent(event);
}

} // namespace lumenvane
