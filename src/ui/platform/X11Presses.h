#pragma once

#include <QObject>
#include <QPoint>

#include <memory>

class QSocketNotifier;
struct xcb_connection_t;

namespace lumenvane {

// Every press of a mouse button on the X screen, whichever window it goes to, seen and never taken:
// XInput 2 raw button events on the root window, which reach a listener whatever holds the pointer,
// on a connection of its own (Qt's selects its own events on the root window, and a selection replaces
// the connection's earlier one). Wheel steps are no presses here. Nothing is seen off X11, without
// XInput 2.1, or where the server knows the pointer only over X windows (XWayland).
class X11Presses final : public QObject {
    Q_OBJECT
public:
    // Connects to the application's display ($DISPLAY).
    explicit X11Presses(QObject* parent = nullptr);
    ~X11Presses() override;

    bool isAvailable() const { return m_connection != nullptr; }

    // Reports, before it returns, every press the server saw until now: what another client learnt of
    // a press and told us through another channel (a tray's call) has been reported here first.
    void catchUp();

signals:
    // A press at `at`, where the pointer was (device-independent pixels on the screen), at the server's
    // time `time` (milliseconds).
    void pressed(QPoint at, quint32 time);

private:
    void readEvents();

    xcb_connection_t* m_connection = nullptr;
    uint32_t m_root = 0;
    uint8_t m_xinputOpcode = 0;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace lumenvane
