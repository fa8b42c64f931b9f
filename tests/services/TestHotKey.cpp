/*
 * Checks how HotKey registers with a GlobalShortcut facility, runs its action and moves between
 * facilities, using a fake that keeps the callbacks it is given and calls them on demand. A press
 * only queues the action, so the tests must let the event loop run before they count runs, and a
 * HotKey destroyed in between must leave nothing queued that still runs.
 */
#include "services/HotKey.h"

#include <QHash>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

using namespace lumenvane;

namespace {

// Records registrations and lets the test press them.
class FakeShortcuts final : public GlobalShortcut {
public:
    bool refuse = false;
    QHash<Id, std::function<void()>> grabs;
    Qt::Key lastKey = Qt::Key_unknown;
    Qt::KeyboardModifiers lastModifiers;

    // Ids start at 1, so the 0 returned for a refusal can't be mistaken for a registration.
    Id grab(Qt::Key key, Qt::KeyboardModifiers modifiers, std::function<void()> pressed) override {
        if (refuse)
            return 0;
        lastKey = key;
        lastModifiers = modifiers;
        grabs.insert(m_next, std::move(pressed));
        return m_next++;
    }
    void ungrab(Id id) override { grabs.remove(id); }
    // Calls the callbacks directly, within this call, so whatever delay the tests see before the
    // action comes from HotKey itself.
    void press() {
        for (const auto& pressed : std::as_const(grabs))
            pressed();
    }

private:
    Id m_next = 1;
};

} // namespace

class TestHotKey : public QObject {
    Q_OBJECT
private slots:
    void pressQueuesTheActionOnTheMainThread() {
        FakeShortcuts shortcuts;
        QList<QThread*> threads;
        HotKey hotKey(shortcuts, Qt::Key_U, Qt::ControlModifier | Qt::AltModifier,
                      [&] { threads.append(QThread::currentThread()); });
        QVERIFY(hotKey.isRegistered());
        QCOMPARE(shortcuts.lastKey, Qt::Key_U);
        QCOMPARE(shortcuts.lastModifiers, Qt::ControlModifier | Qt::AltModifier);

        // Two presses before the first action ran: both run, after the event, in order.
        shortcuts.press();
        shortcuts.press();
        // Still empty although both callbacks have returned: the action waits for the event loop,
        // which QTRY_COMPARE runs.
        QVERIFY(threads.isEmpty());
        QTRY_COMPARE(threads.size(), 2);
        QCOMPARE(threads.at(0), QThread::currentThread());
    }

    void destroyingStopsEverything() {
        FakeShortcuts shortcuts;
        int runs = 0;
        {
            HotKey hotKey(shortcuts, Qt::Key_U, Qt::ControlModifier | Qt::AltModifier, [&] { ++runs; });
            shortcuts.press(); // queued, not yet run
        }
        QVERIFY(shortcuts.grabs.isEmpty());
        QCoreApplication::processEvents();
        QCOMPARE(runs, 0);
    }

    void refusedRegistrationIsQuiet() {
        FakeShortcuts shortcuts;
        shortcuts.refuse = true;
        // From here on a warning with whatever text fails the test, so a refusal may show only in
        // isRegistered().
        QTest::failOnWarning(QRegularExpression(".*"));
        HotKey hotKey(shortcuts, Qt::Key_U, Qt::ControlModifier | Qt::AltModifier, [] {});
        QVERIFY(!hotKey.isRegistered());
    }

    // Made before the desktop's facility is known, the hot key is pending; told of one it registers
    // there, and told of another (or of none) it first releases the old registration, whose presses
    // then run nothing.
    void choosingTheFacilityLater() {
        using State = ShortcutBinding::State;
        FakeShortcuts first;
        FakeShortcuts second;
        int runs = 0;
        HotKey hotKey(Qt::Key_U, Qt::ControlModifier | Qt::AltModifier, [&] { ++runs; });
        QSignalSpy changed(&hotKey, &HotKey::bindingChanged);
        QVERIFY(!hotKey.isRegistered());
        QCOMPARE(hotKey.binding().state, State::pending);

        hotKey.useShortcuts(&first);
        QCOMPARE(first.grabs.size(), 1);
        QCOMPARE(hotKey.binding(), (ShortcutBinding{State::bound, hotKey.keys(), {}}));
        QCOMPARE(changed.size(), 1);

        hotKey.useShortcuts(&second);
        QVERIFY(first.grabs.isEmpty());
        QCOMPARE(second.grabs.size(), 1);
        // The first facility holds no callback by now, so of these two presses only the second one
        // adds a run.
        first.press();
        second.press();
        QTRY_COMPARE(runs, 1);

        hotKey.useShortcuts(nullptr);
        QVERIFY(second.grabs.isEmpty());
        QVERIFY(!hotKey.isRegistered());
        QCOMPARE(hotKey.binding().state, State::unavailable);
        // One signal for each useShortcuts call: bound, bound elsewhere, unavailable.
        QCOMPARE(changed.size(), 3);
    }
};

QTEST_GUILESS_MAIN(TestHotKey)
#include "TestHotKey.moc"
