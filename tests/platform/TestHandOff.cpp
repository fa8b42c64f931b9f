#include "platform/dbus/HandOff.h"

#include <QCoreApplication>
#include <QObject>
#include <QScopeGuard>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

using namespace lumenvane;

// Calls told from another thread, as the bus thread tells them, to a receiver on this one.
class TestHandOff : public QObject {
    Q_OBJECT

    // Runs `fn` on a thread of its own and waits for it, turning this thread's event loop meanwhile.
    static void onOtherThread(std::function<void()> fn) {
        std::unique_ptr<QThread> thread(QThread::create(std::move(fn)));
        thread->start();
        QVERIFY(QTest::qWaitFor([&] { return thread->isFinished(); }, 30'000));
    }

private slots:
    // A flood of one kind reaches the receiver once while it waits there; each kind on its own; once acted on,
    // the next call of the kind is told again.
    void aWaitingKindIsToldOnce() {
        QObject receiver;
        HandOff<int> handOff(&receiver);
        QList<int> acted;
        std::atomic<int> handedOn{0};
        onOtherThread([&] {
            for (int i = 0; i < 10'000; ++i)
                for (int kind : {1, 2})
                    handedOn += handOff.tell(kind, [&acted, kind] { acted.append(kind); }) ? 1 : 0;
        });
        QCOMPARE(handedOn.load(), 2);
        QTRY_COMPARE(acted, (QList<int>{1, 2}));
        QVERIFY(handOff.tell(1, [&acted] { acted.append(1); }));
        QTRY_COMPARE(acted.size(), 3);
    }

    // Taken just before it is acted on: a call that comes while the receiver acts is told again.
    void aCallDuringTheActIsToldAgain() {
        QObject receiver;
        HandOff<QString> handOff(&receiver);
        int acted = 0;
        std::function<void()> act = [&] {
            if (++acted == 1)
                QVERIFY(handOff.tell(QStringLiteral("open"), act));
        };
        QVERIFY(handOff.tell(QStringLiteral("open"), act));
        QTRY_COMPARE(acted, 2);
    }

    // The receiver ends while another thread keeps telling: what was on its way is dropped, nothing is told
    // after the end, and nothing touches the receiver (the sanitizer builds watch this).
    void theReceiversEndDropsWhatIsOnItsWay() {
        auto receiver = std::make_unique<QObject>();
        HandOff<int> handOff(receiver.get());
        std::atomic<bool> gone{false};
        std::atomic<bool> stop{false};
        int acted = 0;
        int actedAfterEnd = 0;
        std::atomic<int> toldAfterEnd{0};
        std::unique_ptr<QThread> teller(QThread::create([&] {
            while (!stop)
                for (int kind = 0; kind < 4; ++kind) {
                    const bool wasGone = gone;
                    const bool told = handOff.tell(kind, [&] {
                        ++acted;
                        actedAfterEnd += gone ? 1 : 0;
                    });
                    toldAfterEnd += wasGone && told ? 1 : 0;
                }
        }));
        teller->start();
        const auto stopTelling = qScopeGuard([&] {
            stop = true;
            teller->wait();
        });
        // Some calls are acted on, some still on their way when the receiver goes.
        QTRY_VERIFY(acted > 10);
        receiver.reset();
        gone = true;
        // Telling goes on a while (until a fault shows, or a bounded time) for the end to be missed.
        (void)QTest::qWaitFor([&] { return toldAfterEnd > 0 || actedAfterEnd > 0; }, 200);
        stop = true;
        QVERIFY(QTest::qWaitFor([&] { return teller->isFinished(); }, 30'000));
        QCoreApplication::processEvents();
        QCOMPARE(actedAfterEnd, 0);
        QCOMPARE(toldAfterEnd.load(), 0);
    }

    // A receiver given later (the menu's home) takes over; the first one hears nothing more.
    void aNewReceiverTakesOver() {
        QObject first;
        HandOff<int> handOff(&first);
        auto second = std::make_unique<QObject>();
        handOff.setReceiver(second.get());
        QThread* ranOn = nullptr;
        QVERIFY(handOff.tell(1, [&] { ranOn = QThread::currentThread(); }));
        QTRY_VERIFY(ranOn);
        second.reset();
        QVERIFY(!handOff.tell(1, [] {}));
    }
};

QTEST_GUILESS_MAIN(TestHandOff)
#include "TestHandOff.moc"
