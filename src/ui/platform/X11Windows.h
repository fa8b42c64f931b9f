#pragma once

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QMargins>
#include <QRect>

#include <array>
#include <cstdint>
#include <functional>

class QWidget;

namespace lumenvane::X11Windows {

// A compositing manager runs on the application's X screen (it owns _NET_WM_CM_S<screen>): translucent
// pixels blend with what lies behind. False off X11.
bool compositorRunning();

// Asks the window manager to activate `window` (give it the keyboard), as a pager or task bar asks
// (EWMH _NET_ACTIVE_WINDOW, source 2): window managers grant that whatever the application's last
// input time, which under XWayland is old, since input over the shell's own surfaces never reaches X.
void activate(QWidget* window);

// Whether the window manager names `window` the active window (_NET_ACTIVE_WINDOW on the root). Under
// XWayland an X window can hold the X focus while the compositor gives the keyboard to its own surfaces;
// the manager's word is what counts.
bool isActive(QWidget* window);

// Hands the window manager the activation token of the request that opens `window` (_NET_STARTUP_ID),
// before it is mapped; managers that know the token let the window take the focus it carries.
void setStartupId(QWidget* window, const QByteArray& token);

// Tells the window manager that `margins` of `window` are its shadow, not the window (_GTK_FRAME_EXTENTS),
// so that it keeps what is seen, not the shadow, inside the work area.
void setFrameExtents(QWidget* window, const QMargins& margins);

// Invisible windows (transparent, never managed) that take every click in an area but a hole: on a
// Wayland session a click outside X windows never reaches an X client's pointer grab, and a click on
// the desktop's background moves no focus, so a pop-up learns of such a click only here. Clicks on
// what lies outside the area (the desktop's panels) go where they always went.
class ClickCatcher final : public QAbstractNativeEventFilter {
public:
    // `clicked` runs inside the event dispatch, for a press of any button.
    explicit ClickCatcher(std::function<void()> clicked);
    ~ClickCatcher() override;

    ClickCatcher(const ClickCatcher&) = delete;
    ClickCatcher& operator=(const ClickCatcher&) = delete;

    // Takes the clicks in `area` outside `hole` (native pixels); again after a move moves them.
    void cover(const QRect& area, const QRect& hole);
    void release();
    bool covering() const { return m_covering; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    std::function<void()> m_clicked;
    std::array<uint32_t, 4> m_windows{};
    uint32_t m_colormap = 0;
    bool m_covering = false;
    bool m_filterInstalled = false;
};

} // namespace lumenvane::X11Windows
