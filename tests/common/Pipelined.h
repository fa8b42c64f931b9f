#pragma once

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>

// Sends `call` `count` times on the session bus without waiting for any answer, as a broken or hostile
// client might, then waits for every answer (each at most `timeoutMs`). Returns how many were answered
// without an error. Runs its own event loop: for a client process of its own.
inline int pipelined(const QDBusMessage& call, int count, int timeoutMs) {
    int answered = 0;
    int finished = 0;
    for (int i = 0; i < count; ++i) {
        auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, timeoutMs));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [&, count](QDBusPendingCallWatcher* w) {
            answered += w->isError() ? 0 : 1;
            w->deleteLater();
            if (++finished == count)
                QCoreApplication::quit();
        });
    }
    if (count > 0)
        QCoreApplication::exec();
    return answered;
}
