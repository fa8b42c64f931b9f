#pragma once

#include <QList>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>

#include <functional>
#include <memory>
#include <utility>

namespace lumenvane {

// Hands calls that a served object answers on the bus thread (see ServedObject.h) to the thread of a
// receiver, each kind of call once until the receiver takes it: more calls of a kind that is still waiting
// there are dropped, so a flood of them acts once. A call is taken just before it is acted on, so one that
// comes meanwhile is told again. The bus thread never touches the receiver itself: the receiver's end
// closes the hand-off (from the receiver's own thread, under the lock the bus thread posts under), and
// calls still on their way to it are dropped with it. What `tell` runs on the receiver's thread may use the
// served object: it goes only after its receiver. Made, and given its receiver, on the receiver's thread.
template <typename Kind> class HandOff {
public:
    explicit HandOff(QObject* receiver) : m_state(std::make_shared<State>()) { setReceiver(receiver); }
    ~HandOff() { setReceiver(nullptr); }
    HandOff(const HandOff&) = delete;
    HandOff& operator=(const HandOff&) = delete;

    void setReceiver(QObject* receiver) {
        const QMutexLocker locker(&m_state->lock);
        QObject::disconnect(m_state->ended);
        m_state->receiver = receiver;
        if (receiver)
            m_state->ended = QObject::connect(receiver, &QObject::destroyed, [state = std::weak_ptr<State>(m_state)] {
                if (const std::shared_ptr<State> s = state.lock()) {
                    const QMutexLocker ending(&s->lock);
                    s->receiver = nullptr;
                }
            });
    }

    // From any thread: runs `act` on the receiver's thread, unless a call of `kind` waits there already or the
    // receiver is gone. True when the call was handed on.
    bool tell(const Kind& kind, std::function<void()> act) {
        const QMutexLocker locker(&m_state->lock);
        if (!m_state->receiver || m_state->waiting.contains(kind))
            return false;
        m_state->waiting.append(kind);
        QMetaObject::invokeMethod(
            m_state->receiver,
            [state = m_state, kind, act = std::move(act)] {
                {
                    const QMutexLocker taking(&state->lock);
                    state->waiting.removeOne(kind);
                    // The served object went first: what it handed on goes with it.
                    if (!state->receiver)
                        return;
                }
                act();
            },
            Qt::QueuedConnection);
        return true;
    }

private:
    struct State {
        QMutex lock;
        QObject* receiver = nullptr;
        QMetaObject::Connection ended;
        QList<Kind> waiting; // a few kinds at most
    };
    std::shared_ptr<State> m_state;
};

} // namespace lumenvane
