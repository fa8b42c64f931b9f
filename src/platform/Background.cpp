#include "platform/Background.h"

#include <QThread>

namespace lumenvane {

namespace {

struct LowPriorityPool : QThreadPool {
    LowPriorityPool() { setThreadPriority(QThread::LowPriority); }
};

// Destroyed at exit, which waits for the work still running: that work reaps the children it started.
Q_GLOBAL_STATIC(LowPriorityPool, pool)

} // namespace

QThreadPool& backgroundPool() {
    return *pool();
}

} // namespace lumenvane
