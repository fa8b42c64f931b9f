#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QPromise>
#include <QThreadPool>

#include <memory>
#include <type_traits>
#include <utility>

namespace lumenvane {

// The low-priority pool that background work of the sources runs on.
QThreadPool& backgroundPool();

// Runs `work` on the background pool and hands its result to `done` on `context`'s thread. `work` must
// touch no shared state. Nothing is delivered once `context` is gone, so `done` may use it freely.
template <typename Work, typename Done> void runInBackground(QObject* context, Work work, Done done) {
    using Result = std::invoke_result_t<Work&>;
    auto* watcher = new QFutureWatcher<Result>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, done = std::move(done)]() mutable {
        watcher->deleteLater();
        done(watcher->result());
    });
    // std::function needs a copyable callable, so the (move-only) promise is shared.
    auto promise = std::make_shared<QPromise<Result>>();
    watcher->setFuture(promise->future());
    promise->start();
    backgroundPool().start([promise, work = std::move(work)]() mutable {
        promise->addResult(work());
        promise->finish();
    });
}

} // namespace lumenvane
