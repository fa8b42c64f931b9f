#pragma once

#include <QObject>

class QSocketNotifier;

namespace lumenvane {

// Turns SIGINT, SIGTERM, SIGHUP and SIGQUIT into a Qt signal on the main thread, so that a terminal's
// Ctrl+C, Ctrl+\ or closing, or a session logout ends the application through its normal shut-down
// (which writes what is still pending).
class UnixSignals : public QObject {
    Q_OBJECT
public:
    // Holds those signals back until an instance exists, so one arriving during start-up
    // still ends the application cleanly. Call first thing in main().
    static void holdUntilReady();

    explicit UnixSignals(QObject* parent = nullptr);
    ~UnixSignals() override;

signals:
    void terminationRequested();

private:
    static void handler(int);
    static int s_fds[2];
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace lumenvane
