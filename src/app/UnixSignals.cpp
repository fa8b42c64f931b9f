#include "app/UnixSignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumenvane {

int UnixSignals::s_fds[2] = {-1, -1};

namespace {

constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

sigset_t terminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kTerminationSignals)
        sigaddset(&set, sig);
    return set;
}

} // namespace

void UnixSignals::holdUntilReady() {
    const sigset_t set = terminationSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

UnixSignals::UnixSignals(QObject* parent) : QObject(parent) {
    const sigset_t held = terminationSignals();
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s_fds) != 0) {
        // Without the pipe the default disposition (terminate) is the best left.
        ::pthread_sigmask(SIG_UNBLOCK, &held, nullptr);
        return;
    }
    m_notifier = new QSocketNotifier(s_fds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char c;
        if (::read(s_fds[1], &c, 1) > 0)
            emit terminationRequested();
    });
    struct sigaction sa {};
    sa.sa_handler = &UnixSignals::handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : kTerminationSignals)
        ::sigaction(sig, &sa, nullptr);
    // A signal held back during start-up is delivered now, to the handler.
    ::pthread_sigmask(SIG_UNBLOCK, &held, nullptr);
}

UnixSignals::~UnixSignals() {
    for (int sig : kTerminationSignals)
        ::signal(sig, SIG_DFL);
}

void UnixSignals::handler(int) {
    const char c = 1;
    // Async-signal-safe; the notifier picks it up on the main thread.
    [[maybe_unused]] auto n = ::write(s_fds[0], &c, 1);
}

} // namespace lumenvane
