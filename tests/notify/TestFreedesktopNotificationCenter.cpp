/*
 * Drives a desktop notification center over a real session bus and checks both ends of it: what a
 * fake server was told, and what a recording delegate was asked or handed. Before each test a new
 * folder, clock, server and center are made; restart() then replaces only the center and its
 * defaults, so the file, the clock and the server carry over as they would for a relaunched
 * application. The fake server lives in the test's own thread, so calls reach it only while the
 * event loop runs, which is why checks wait rather than look at once. Where a test claims that
 * nothing was sent, it first sends a marker notice and waits for that one to arrive.
 */
#include "platform/FreedesktopNotificationCenter.h"

#include "platform/Defaults.h"
#include "common/Stranger.h"
#include "notify/FakeNotificationServer.h"
#include "support/ManualClock.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QTemporaryDir>
#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <QFile>
#include <QTest>

#include <memory>

using namespace lumenvane;
using Center = NotificationCenter;

// Answers the center's question whether to show a notice, and keeps what it was asked and what the
// user's actions brought back.
class RecordingDelegate : public Center::Delegate {
public:
    // The answer given to every request until a test changes it. An empty set holds the notice
    // back; leaving out only the sound shows it silently.
    Center::PresentationOptions options =
        Center::PresentationOption::banner | Center::PresentationOption::list | Center::PresentationOption::sound;
    // Every request the center asked about, including those held back, since it is recorded before
    // the answer is given. Barrier notices land here too.
    QList<Center::Request> presented;
    QList<Center::Response> responses;

    Center::PresentationOptions shouldShow(const Center::Request& request) override {
        presented.append(request);
        return options;
    }
    void actionInvoked(const Center::Response& response) override { responses.append(response); }
};

// Each test gets its own set of the objects below. The center is built on the defaults and the
// clock and talks to the server, so it is the last to be made and the first to go.
class TestFreedesktopNotificationCenter : public QObject {
    Q_OBJECT
private:
    // Outlives restart(), so a new center finds what the previous one stored; resetting it deletes
    // the folder.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Defaults> m_defaults;
    // Time moves only when a test advances it. It is not replaced by restart(), so time that
    // passed while no center existed still counts.
    std::unique_ptr<ManualClock> m_clock;
    std::unique_ptr<FakeNotificationServer> m_server;
    std::unique_ptr<FreedesktopNotificationCenter> m_center;
    RecordingDelegate m_delegate;

    // The one path every center of a test uses; the tests of pending requests depend on restart()
    // reading the same file again.
    QString defaultsPath() const { return m_dir->filePath(QStringLiteral("defaults.json")); }

    // A new center, as after a restart of the application: fresh defaults read from the same file.
    void restart(const QDBusConnection& bus = QDBusConnection::sessionBus()) {
        // The old center has to go before the next line deletes the defaults it was built on.
        m_center.reset();
        m_defaults = std::make_unique<Defaults>(defaultsPath());
        m_center = std::make_unique<FreedesktopNotificationCenter>(*m_defaults, *m_clock, bus);
        // The center delivers overdue requests by itself once the event loop runs. Delegate and
        // categories are set before control returns to the loop, so such a delivery already finds
        // both.
        m_center->setDelegate(&m_delegate);
        // Each category lists its buttons as key and label. The server gets them as one flat list
        // after the pair for a click on the notice itself.
        m_center->setCategories({
            {QStringLiteral("limit.claude"),
             {{QStringLiteral("open"), QStringLiteral("Open Claude")},
              {QStringLiteral("mute"), QStringLiteral("Mute for today")}}},
            {QStringLiteral("reminder.claude"),
             {{QStringLiteral("remindAtReset"), QStringLiteral("Remind at reset")},
              {QStringLiteral("mute"), QStringLiteral("Mute for today")}}},
        });
    }

    // An ordinary notice in the "limit.claude" category, with sound. No time interval is set, so
    // it is shown at once unless the test sets one.
    static Center::Request request(const QString& identifier, const QString& title = QStringLiteral("Title")) {
        Center::Request r;
        r.identifier = identifier;
        r.title = title;
        r.body = QStringLiteral("Body");
        r.categoryIdentifier = QStringLiteral("limit.claude");
        r.data = {{QStringLiteral("provider"), QStringLiteral("claude")}};
        r.sound = true;
        return r;
    }

    // Shows a notice and waits until the server has it: everything the center sent before has
    // reached the server by then, so its absence is meaningful.
    void barrier() {
        // The number of calls so far keeps the markers apart within a test: with no calls yet the
        // marker is "barrier-0", with one recorded it is "barrier-1". Each barrier adds a call of
        // its own, which the counts in the tests include.
        const qsizetype before = m_server->calls.size();
        const QString marker = QStringLiteral("barrier-%1").arg(before);
        // The test may be holding notices back, and the marker has to get through. Restoring the
        // old answer right after add() relies on the delegate being asked before add() returns.
        const Center::PresentationOptions saved = m_delegate.options;
        m_delegate.options = Center::PresentationOption::banner;
        m_center->add(request(marker, marker));
        m_delegate.options = saved;
        QTRY_VERIFY(!m_server->calls.isEmpty() && m_server->calls.last().summary == marker);
    }

    // Returns the id the server gave the notice, or 0 if the server has recorded no call at all.
    // The center itself may not have handled the reply with that id yet; a test that needs this
    // must wait for a further round trip.
    uint showAndWait(const Center::Request& r) {
        const qsizetype before = m_server->calls.size();
        m_center->add(r);
        // On failure QTRY_COMPARE does a bare return, which a function with a result cannot
        // contain. Inside the lambda it only leaves the lambda, so the next line still runs and
        // has to cope with an empty list.
        [&] { QTRY_COMPARE(m_server->calls.size(), before + 1); }();
        return m_server->calls.isEmpty() ? 0 : m_server->calls.last().id;
    }

    // Waits for the answer to come through the callback. The result stays empty on a timeout, so
    // it equals neither true nor false and a comparison with either fails. Some tests call this
    // only for the round trip to the server.
    std::optional<bool> authorized() {
        std::optional<bool> granted;
        m_center->requestAuthorization([&](bool g) { granted = g; });
        [&] { QTRY_VERIFY(granted.has_value()); }();
        return granted;
    }

    // The same wait as authorized(), for the detailed status; empty if no answer came in time.
    std::optional<Center::AuthorizationStatus> status() {
        std::optional<Center::AuthorizationStatus> result;
        m_center->authorizationStatus([&](Center::AuthorizationStatus s) { result = s; });
        [&] { QTRY_VERIFY(result.has_value()); }();
        return result;
    }

private slots:
    // A failure here makes Qt Test skip all the test functions, instead of letting each one time
    // out.
    void initTestCase() {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "needs a session bus (run under dbus-run-session)");
    }

    // Runs before every test function and every data row. The server has to own its bus name
    // before the center is made, so that the center finds a server from the start.
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_clock = std::make_unique<ManualClock>();
        // The delegate is a plain member and outlives a single test, so its lists and its answer
        // are put back to their initial state here.
        m_delegate = RecordingDelegate();
        m_server = std::make_unique<FakeNotificationServer>();
        QVERIFY(m_server->start());
        restart();
    }

    // The center goes first, while everything it was built on still exists. Destroying the server
    // waits until the bus has dropped its name, which the next init() needs in order to register
    // that name again. The folder goes last, after the defaults kept in it.
    void cleanup() {
        m_center.reset();
        m_server.reset();
        m_defaults.reset();
        m_dir.reset();
    }

    // One row per notice: what is requested and allowed, then what the server should receive. A
    // sound is expected only where the request wants one and the delegate allows it.
    void notifyCarriesTheNotice_data() {
        QTest::addColumn<QString>("category");
        QTest::addColumn<bool>("sound");
        QTest::addColumn<bool>("soundAllowed");
        QTest::addColumn<bool>("markup");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QString>("sentBody");
        QTest::addColumn<bool>("soundHint");

        // Keys and labels alternate in one list. The "default" pair, for a click on the notice,
        // comes first in every row, even where the category has no buttons.
        const QStringList click{QStringLiteral("default"), QStringLiteral("Open")};
        const QStringList limit = click + QStringList{QStringLiteral("open"), QStringLiteral("Open Claude"),
                                                      QStringLiteral("mute"), QStringLiteral("Mute for today")};
        const QStringList reminder =
            click + QStringList{QStringLiteral("remindAtReset"), QStringLiteral("Remind at reset"),
                                QStringLiteral("mute"), QStringLiteral("Mute for today")};
        const QString body = QStringLiteral("12% left. Resets in 2h 05m.");
        QTest::newRow("limit, with sound") << "limit.claude" << true << true << false << body << limit << body << true;
        QTest::newRow("reminder, silent")
            << "reminder.claude" << false << true << false << body << reminder << body << false;
        QTest::newRow("sound withheld by the delegate")
            << "limit.claude" << true << false << false << body << limit << body << false;
        // This category is not among those set in restart(). The notice must still be shown, just
        // without buttons.
        QTest::newRow("unknown category: click only")
            << "nothing.here" << true << true << false << body << click << body << true;
        // Each special character is escaped exactly once: the "&" of "&lt;" must not itself turn
        // into "&amp;".
        QTest::newRow("markup server gets escaped text")
            << "limit.claude" << true << true << true << "a < b & c" << limit << "a &lt; b &amp; c" << true;
        QTest::newRow("plain server gets the text as is")
            << "limit.claude" << true << true << false << "a < b & c" << limit << "a < b & c" << true;
    }

    void notifyCarriesTheNotice() {
        QFETCH(QString, category);
        QFETCH(bool, sound);
        QFETCH(bool, soundAllowed);
        QFETCH(bool, markup);
        QFETCH(QString, body);
        QFETCH(QStringList, actions);
        QFETCH(QString, sentBody);
        QFETCH(bool, soundHint);

        // The center made by init() met a server without markup support, so after the capability
        // is added a new center is needed to ask again.
        if (markup) {
            m_server->capabilities << QStringLiteral("body-markup");
            restart();
            QCOMPARE(authorized(), true); // answered after the capabilities, on the same connection
        }
        // The notice must still appear, so only the sound is taken out of the answer.
        if (!soundAllowed)
            m_delegate.options = Center::PresentationOption::banner | Center::PresentationOption::list;

        Center::Request r = request(QStringLiteral("id-1"), QStringLiteral("Claude 5-hour limit running low"));
        r.categoryIdentifier = category;
        r.body = body;
        r.sound = sound;
        showAndWait(r);

        // The delegate is asked once for each notice, before the server sees it.
        QCOMPARE(m_delegate.presented.size(), 1);
        QCOMPARE(m_delegate.presented[0].identifier, QStringLiteral("id-1"));
        const FakeNotificationServer::Call& c = m_server->calls.last();
        QCOMPARE(c.appName, QStringLiteral("Lumenvane"));
        // Zero asks the server for a new notice; any other value names the one to replace.
        QCOMPARE(c.replacesId, 0u);
        // The installed application icon, not the server's generic one.
        QCOMPARE(c.appIcon, QStringLiteral("lumenvane"));
        QCOMPARE(c.summary, QStringLiteral("Claude 5-hour limit running low"));
        QCOMPARE(c.body, sentBody);
        QCOMPARE(c.actions, actions);
        // -1 leaves it to the server how long the notice stays up.
        QCOMPARE(c.expireTimeout, -1);
        QCOMPARE(c.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("lumenvane"));
        // Exactly one of the two hints may be present: a named sound, or the request to stay
        // silent. Without the latter a server could play a sound of its own.
        if (soundHint) {
            QCOMPARE(c.hints.value(QStringLiteral("sound-name")).toString(), QStringLiteral("message-new-instant"));
            QVERIFY(!c.hints.contains(QStringLiteral("suppress-sound")));
        } else {
            QCOMPARE(c.hints.value(QStringLiteral("suppress-sound")).toBool(), true);
            QVERIFY(!c.hints.contains(QStringLiteral("sound-name")));
        }
    }

    // The single call is the barrier's. The delegate was still asked about the held notice, and
    // before the barrier's, hence first() below.
    void heldBackNoticeIsNotShown() {
        m_delegate.options = {};
        m_center->add(request(QStringLiteral("held")));
        barrier();
        QCOMPARE(m_server->calls.size(), 1);
        QCOMPARE(m_delegate.presented.first().identifier, QStringLiteral("held"));
    }

    // Button keys come back as they are, while the server's "default" key is translated to the
    // center's own identifier for a click.
    void actionReachesTheDelegateAndClosesTheNotice_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("action");
        QTest::newRow("button") << "mute"
                                << "mute";
        QTest::newRow("other button") << "open"
                                      << "open";
        QTest::newRow("click on the notice") << "default" << QString(Center::defaultActionIdentifier);
    }

    // Follows one notice from the server's signal to the delegate and back to the server as a
    // close request, then repeats the signal to show that an answered notice stays answered.
    void actionReachesTheDelegateAndClosesTheNotice() {
        QFETCH(QString, key);
        QFETCH(QString, action);

        Center::Request r = request(QStringLiteral("reminder-1"));
        r.categoryIdentifier = QStringLiteral("reminder.claude");
        r.data.insert(QStringLiteral("kind"), QStringLiteral("fiveHour"));
        // The half second would be lost if the value passed through an integer, and the comparison
        // of the data below would then fail.
        r.data.insert(QStringLiteral("resetsAt"), 1'800'000'000.5);
        const uint id = showAndWait(r);

        // The fake server has no call with this id and so sends the signal to its latest caller,
        // the center. It arrives before the next signal, so by the time that one is answered this
        // one has been handled; had it counted, there would be two responses.
        m_server->invokeAction(id + 1000, key); // not ours: ignored
        m_server->invokeAction(id, key);
        QTRY_COMPARE(m_delegate.responses.size(), 1);
        const Center::Response& response = m_delegate.responses.first();
        QCOMPARE(response.actionIdentifier, action);
        QCOMPARE(response.notificationIdentifier, QStringLiteral("reminder-1"));
        QCOMPARE(response.categoryIdentifier, QStringLiteral("reminder.claude"));
        QCOMPARE(response.data, r.data);
        // Servers that keep the notice up after an action get it closed by us.
        QTRY_COMPARE(m_server->closed, QList<uint>{id});

        // A second action on the answered notice does nothing.
        m_server->invokeAction(id, key);
        // The action on this notice is sent after the repeated one on the same connection. Once
        // its response is in, the repeat has been dealt with, and a total of two instead of three
        // shows it was ignored.
        const uint other = showAndWait(request(QStringLiteral("other")));
        m_server->invokeAction(other, QStringLiteral("mute"));
        QTRY_COMPARE(m_delegate.responses.size(), 2);
        QCOMPARE(m_delegate.responses.last().notificationIdentifier, QStringLiteral("other"));
    }

    // Only the server that showed a notice speaks for it: an action or a closing signalled by another
    // connection for the notice's id changes nothing.
    void signalsFromAnotherConnectionAreIgnored() {
        const uint id = showAndWait(request(QStringLiteral("shown")));
        QList<QDBusMessage> messages;
        // The close comes first on purpose. If the center believed it, it would forget the notice,
        // and the real server's action further down would go unanswered. If it believed the
        // action, a response would be recorded right away.
        for (const auto& [member, arguments] :
             {std::pair{QStringLiteral("NotificationClosed"), QVariantList{id, uint(2)}},
              std::pair{QStringLiteral("ActionInvoked"), QVariantList{id, QStringLiteral("mute")}}}) {
            // Addressed to the center's own connection, with the path, interface and member a real
            // signal has, so that only the sender differs.
            QDBusMessage signal = QDBusMessage::createTargetedSignal(
                QDBusConnection::sessionBus().baseService(), QStringLiteral("/org/freedesktop/Notifications"),
                QStringLiteral("org.freedesktop.Notifications"), member);
            signal.setArguments(arguments);
            messages.append(signal);
        }
        QVERIFY(sendAsStranger(messages));
        // Handles whatever has arrived by now, before checking that it had no effect.
        QCoreApplication::processEvents();
        QVERIFY(m_delegate.responses.isEmpty());

        // The notice is still known: the server's own action reaches the delegate.
        m_server->invokeAction(id, QStringLiteral("mute"));
        QTRY_COMPARE(m_delegate.responses.size(), 1);
        QCOMPARE(m_delegate.responses.first().notificationIdentifier, QStringLiteral("shown"));
    }

    // Of three notices one is closed by the server, one is answered and one stays on screen. Only
    // the last is left to withdraw, and the others must not be closed again.
    void removeAllDeliveredWithdrawsNoticesOnScreen() {
        const uint a = showAndWait(request(QStringLiteral("a")));
        const uint b = showAndWait(request(QStringLiteral("b")));
        const uint c = showAndWait(request(QStringLiteral("c")));
        m_server->closeByServer(b, 1); // expired on the server
        m_server->invokeAction(c, QStringLiteral("mute"));
        QTRY_COMPARE(m_delegate.responses.size(), 1); // the close of b was handled before this
        QTRY_COMPARE(m_server->closed, QList<uint>{c});

        m_center->removeAllDeliveredNotifications();
        // With ids 1, 2 and 3 for a, b and c, the list goes from {3} to {3, 1}. A close request
        // for b, which the server had already ended, would show up here as a 2.
        QTRY_COMPARE(m_server->closed, (QList<uint>{c, a}));

        // Withdrawn notices answer no more actions.
        m_server->invokeAction(a, QStringLiteral("mute"));
        // The barrier's notice serves as the next one to act on. Its "open" is sent after the
        // "mute" for a, so two responses in total, the last being "open", show that the "mute" was
        // dropped.
        barrier();
        m_server->invokeAction(m_server->calls.last().id, QStringLiteral("open"));
        QTRY_COMPARE(m_delegate.responses.size(), 2);
        QCOMPARE(m_delegate.responses.last().actionIdentifier, QStringLiteral("open"));
    }

    // Both calls run without returning to the event loop, so the notice has no id yet when it is
    // withdrawn. The center has to remember the withdrawal and send the close once the reply
    // brings the id.
    void noticeInFlightIsWithdrawnToo() {
        m_center->add(request(QStringLiteral("late")));
        m_center->removeAllDeliveredNotifications(); // before the server has answered with its id
        QTRY_COMPARE(m_server->calls.size(), 1);
        QTRY_COMPARE(m_server->closed, QList<uint>{m_server->calls.first().id});
    }

    // Only the notices of the identifiers named are closed (CloseNotification), also one still in flight.
    void removeDeliveredWithdrawsThoseIdentifiersOnly() {
        const uint kept = showAndWait(request(QStringLiteral("kept")));
        const uint gone = showAndWait(request(QStringLiteral("gone")));
        m_center->removeDeliveredNotifications({QStringLiteral("gone")});
        QTRY_COMPARE(m_server->closed, QList<uint>{gone});
        // The identifier is used again after its first notice was withdrawn, this time with the
        // removal requested while Notify is still unanswered.
        m_center->add(request(QStringLiteral("gone")));
        m_center->removeDeliveredNotifications({QStringLiteral("gone")}); // before its id came
        QTRY_COMPARE(m_server->calls.size(), 3);
        QTRY_COMPARE(m_server->closed, (QList<uint>{gone, m_server->calls.last().id}));
        barrier();
        QVERIFY(!m_server->closed.contains(kept));
        // A later notice of that identifier is shown and stays.
        const uint again = showAndWait(request(QStringLiteral("gone")));
        // The withdrawal of the earlier notice must not stick to the identifier. The barrier gives
        // a mistaken close time to show up before the check.
        barrier();
        QVERIFY(!m_server->closed.contains(again));
    }

    // Replacement goes by the request's identifier: the second notice carries the server's id of
    // the first, while one with another identifier carries 0 and gets a place of its own.
    void sameIdentifierReplacesTheNoticeOnScreen() {
        const uint first = showAndWait(request(QStringLiteral("same"), QStringLiteral("first")));
        // The center learns the id from Notify's reply; a later round trip on the same connection
        // guarantees that reply has been handled.
        authorized();
        showAndWait(request(QStringLiteral("same"), QStringLiteral("second")));
        QCOMPARE(m_server->calls.last().replacesId, first);
        showAndWait(request(QStringLiteral("different")));
        QCOMPARE(m_server->calls.last().replacesId, 0u);
    }

    // Takes the server away and brings up another, checking that the center's answers follow and
    // that it carries nothing over from the first server to the second.
    void authorizationFollowsTheServer() {
        QCOMPARE(authorized(), true);
        QCOMPARE(status(), Center::AuthorizationStatus::authorized);
        const uint id = showAndWait(request(QStringLiteral("before")));

        m_server->stop();
        // stop() returns only once the bus no longer lists the name, so this question cannot reach
        // the old server.
        QCOMPARE(authorized(), false);
        QCOMPARE(status(), Center::AuthorizationStatus::denied);
        m_center->add(request(QStringLiteral("dropped"))); // no server: dropped, nothing breaks

        // A new server knows nothing of the old one's notices.
        m_server = std::make_unique<FakeNotificationServer>();
        // The old fake server was already stopped, so its destructor had nothing left to close and
        // could not take the name from the new one.
        QVERIFY(m_server->start());
        QCOMPARE(authorized(), true);
        const uint fresh = showAndWait(request(QStringLiteral("before")));
        QCOMPARE(fresh, id);                             // the new server counts from 1 again...
        QCOMPARE(m_server->calls.last().replacesId, 0u); // ...so the old id must not be reused
        // The number is the same as that of the old server's notice, so this also shows that the
        // id now belongs to the new one and still leads to the delegate.
        m_server->invokeAction(fresh, QStringLiteral("mute"));
        QTRY_COMPARE(m_delegate.responses.size(), 1);
        QCOMPARE(m_delegate.responses.first().notificationIdentifier, QStringLiteral("before"));
        // The notice added while no server was running is not sent later to the new one.
        QCOMPARE(m_server->calls.size(), 1);
    }

    // Covers two degrees of absence: a bus without a notification server, then a connection that
    // does not exist. In both the center must answer "denied" and accept requests without failing.
    void noServerAtAll() {
        m_server->stop();
        restart();
        QCOMPARE(authorized(), false);
        QCOMPARE(status(), Center::AuthorizationStatus::denied);
        m_center->add(request(QStringLiteral("x")));

        // Not even a bus: the same answers, and time-interval requests are still kept.
        restart(QDBusConnection(QStringLiteral("no-such-connection")));
        QCOMPARE(authorized(), false);
        QCOMPARE(status(), Center::AuthorizationStatus::denied);
        Center::Request later = request(QStringLiteral("later"));
        later.timeInterval = 60;
        m_center->add(later);
        // An immediate request has nowhere to go and is dropped, not queued; only the timed one
        // counts as pending. Removing the delivered notices leaves that one alone too.
        m_center->add(request(QStringLiteral("now")));
        m_center->removeAllDeliveredNotifications();
        QCOMPARE(m_center->pendingRequests().size(), 1);
        m_clock->advance(60);
        // A due request leaves the pending list even though no server can show it, so it is not
        // tried over and over.
        m_center->deliverDue();
        QCOMPARE(m_center->pendingRequests().size(), 0);
    }

    // Follows a timed request through the file, across a restart and up to the exact second it
    // falls due, then checks that it leaves nothing behind.
    void scheduledRequestSurvivesRestartAndIsDeliveredWhenDue() {
        const QDateTime start = m_clock->now();
        Center::Request r =
            request(QStringLiteral("atReset.claude.fiveHour"), QStringLiteral("Claude 5-hour limit reset"));
        r.body = QStringLiteral("100% left again.");
        r.timeInterval = 600;
        m_center->add(r);
        m_center->deliverDue();
        barrier();
        QCOMPARE(m_server->calls.size(), 1); // only the barrier

        restart();
        QCOMPARE(m_center->pendingRequests().size(), 1);
        // The due time is kept as a point in time, not as a remaining interval: a restart must not
        // start the 600 seconds over.
        QCOMPARE(m_center->pendingRequests().first().first, start.addSecs(600));

        // One second short of the due time. The two calls expected below are the two barriers.
        m_clock->advance(599);
        m_center->deliverDue();
        barrier();
        QCOMPARE(m_server->calls.size(), 2);

        // The barriers were recorded here as well; clearing the list leaves only the delivery to
        // count.
        m_delegate.presented.clear();
        // 599 + 1 reaches 600 exactly, so a request is due at its time and not only after it.
        // Together with the two barriers it makes the third call.
        m_clock->advance(1);
        m_center->deliverDue();
        QTRY_COMPARE(m_server->calls.size(), 3);
        QCOMPARE(m_delegate.presented.size(), 1);
        const Center::Request& shown = m_delegate.presented.first();
        QCOMPARE(shown.identifier, QStringLiteral("atReset.claude.fiveHour"));
        QCOMPARE(shown.categoryIdentifier, QStringLiteral("limit.claude"));
        // Everything the delegate needs has to come back from the file, since the center that took
        // the request is gone.
        QCOMPARE(shown.data, r.data);
        QCOMPARE(shown.sound, true);
        QCOMPARE(m_server->calls.last().summary, QStringLiteral("Claude 5-hour limit reset"));
        QCOMPARE(m_server->calls.last().body, QStringLiteral("100% left again."));
        QVERIFY(m_center->pendingRequests().isEmpty());

        // Delivered once: gone from the file as well.
        restart();
        QVERIFY(m_center->pendingRequests().isEmpty());
        // With nothing pending the key itself is removed, not left holding an empty value.
        QVERIFY(!m_defaults->contains(QString(FreedesktopNotificationCenter::pendingKey)));
    }

    void dueWhileNotRunningIsCaughtUpAtLaunch() {
        Center::Request r = request(QStringLiteral("atReset.claude.weekly"), QStringLiteral("caught up"));
        r.timeInterval = 60;
        m_center->add(r);
        m_center.reset(); // the application quits
        // The request was due after 60 seconds; an hour passes with no center to deliver it.
        m_clock->advance(3600);
        restart();
        // Nobody calls deliverDue: the center does so on its own once the event loop runs.
        QTRY_COMPARE(m_server->calls.size(), 1);
        QCOMPARE(m_server->calls.first().summary, QStringLiteral("caught up"));
        QCOMPARE(m_delegate.presented.size(), 1);
    }

    // The delegate is asked at the due time, not when the request is added. A refusal uses the
    // request up: it leaves the pending list and is not offered again.
    void dueRequestHeldBackByTheDelegateIsDropped() {
        Center::Request r = request(QStringLiteral("atReset.claude.fiveHour"));
        r.timeInterval = 10;
        m_center->add(r);
        m_delegate.options = {};
        m_clock->advance(10);
        m_center->deliverDue();
        QCOMPARE(m_delegate.presented.size(), 1);
        QVERIFY(m_center->pendingRequests().isEmpty());
        barrier();
        QCOMPARE(m_server->calls.size(), 1);
    }

    void pendingRequestsAreOnePerIdentifierAndRemovable() {
        Center::Request a = request(QStringLiteral("a"), QStringLiteral("a first"));
        a.timeInterval = 100;
        m_center->add(a);
        a.title = QStringLiteral("a second");
        a.timeInterval = 300;
        // Same identifier, new title and interval: the request due in 100 seconds is replaced, not
        // joined, by one due in 300.
        m_center->add(a);
        Center::Request b = request(QStringLiteral("b"));
        b.timeInterval = 50;
        m_center->add(b);
        Center::Request c = request(QStringLiteral("c"));
        c.timeInterval = 70;
        m_center->add(c);

        // The list is ordered by due time: b at 50 seconds, c at 70, a at 300. That puts a last
        // although it was added first, and a leftover of its first version would make four
        // entries.
        auto pending = m_center->pendingRequests();
        QCOMPARE(pending.size(), 3);
        QCOMPARE(pending[2].second.title, QStringLiteral("a second"));
        QCOMPARE(pending[2].first, m_clock->now().addSecs(300));

        // An identifier that is not pending is passed over and does not stop the removal of the
        // others.
        m_center->removePendingRequests({QStringLiteral("b"), QStringLiteral("unknown")});
        // An immediate request takes the place of a pending one with its identifier.
        m_center->add(request(QStringLiteral("c"), QStringLiteral("c now")));
        QTRY_COMPARE(m_server->calls.size(), 1);
        // Reading the file again shows that both the removal of b and the replacement of c were
        // stored, not just applied in memory.
        restart();
        pending = m_center->pendingRequests();
        QCOMPARE(pending.size(), 1);
        QCOMPARE(pending[0].second.identifier, QStringLiteral("a"));

        m_center->removeAllPendingRequests();
        QVERIFY(m_center->pendingRequests().isEmpty());
        // Past every due time used above, so a request that had survived the removal would be
        // delivered now or after the restart.
        m_clock->advance(1000);
        m_center->deliverDue();
        restart();
        QVERIFY(m_center->pendingRequests().isEmpty());
        barrier();
        QCOMPARE(m_server->calls.size(), 2); // "c now" and the barrier
    }

    // Each row is a value as it might be found in the stored settings, with the identifiers that
    // should survive reading it.
    void unreadablePendingEntriesAreSkipped_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QStringList>("kept");
        // Due a day after the test clock's start, so nothing is delivered while the test looks.
        const QDateTime tomorrow = ManualClock().now().addDays(1);
        // The least an entry needs: due time, title and body. Category, data and sound are left
        // out, and the entry must still be accepted.
        const QVariantMap good{{QStringLiteral("dueAt"), tomorrow},
                               {QStringLiteral("title"), QStringLiteral("t")},
                               {QStringLiteral("body"), QStringLiteral("b")}};
        QTest::newRow("not a dictionary") << QVariant(QStringLiteral("garbage")) << QStringList{};
        // The outer keys are the request identifiers. The bad entries fail in different ways: not
        // a dictionary, no due time, and a title that is not text. None of them may take the good
        // one down with it.
        QTest::newRow("bad entries among good")
            << QVariant(QVariantMap{
                   {QStringLiteral("good"), good},
                   {QStringLiteral("text"), QStringLiteral("x")},
                   {QStringLiteral("no date"), QVariantMap{{QStringLiteral("title"), QStringLiteral("t")},
                                                           {QStringLiteral("body"), QStringLiteral("b")}}},
                   {QStringLiteral("number title"), QVariantMap{{QStringLiteral("dueAt"), tomorrow},
                                                                {QStringLiteral("title"), 5},
                                                                {QStringLiteral("body"), QStringLiteral("b")}}}})
            << QStringList{QStringLiteral("good")};
    }

    void unreadablePendingEntriesAreSkipped() {
        QFETCH(QVariant, stored);
        QFETCH(QStringList, kept);
        // The center is gone before the stored value is changed, so only the one made by restart()
        // works with it.
        m_center.reset();
        m_defaults->setValue(QString(FreedesktopNotificationCenter::pendingKey), stored);
        restart();
        QStringList identifiers;
        for (const auto& p : m_center->pendingRequests())
            identifiers << p.second.identifier;
        QCOMPARE(identifiers, kept);
    }

    // The icon a notice names: the theme's name where the desktop's data folders hold it, else a file the
    // server can load: the icon installed beside the binary (a prefix outside the data folders), the largest
    // there, or the one the build drew; else the name all the same.
    void iconIsTheInstalledNameOrAFile_data() {
        QTest::addColumn<QStringList>("installed"); // under the temporary folder
        QTest::addColumn<QString>("expected");      // the file's path under it; empty: the theme name
        const QString built = QStringLiteral("prefix/bin/icons/hicolor/128x128/apps/lumenvane.png");
        // The icon beside the binary exists as well here; the theme's name must still win once a
        // data folder holds the icon.
        QTest::newRow("installed in a data folder")
            << QStringList{"data/icons/hicolor/64x64/apps/lumenvane.png", built} << "";
        QTest::newRow("installed in a data folder, scalable")
            << QStringList{"data/icons/hicolor/scalable/apps/lumenvane.svg"} << "";
        // The largest size stands between two smaller ones, so taking simply the first or the last
        // file would fail.
        QTest::newRow("installed beside the binary, outside the data folders")
            << QStringList{"prefix/share/icons/hicolor/48x48/apps/lumenvane.png",
                           "prefix/share/icons/hicolor/256x256/apps/lumenvane.png",
                           "prefix/share/icons/hicolor/32x32/apps/lumenvane.png"}
            << "prefix/share/icons/hicolor/256x256/apps/lumenvane.png";
        QTest::newRow("run from the build folder") << QStringList{built} << built;
        QTest::newRow("a prefix with a space in its name")
            << QStringList{"my prefix/bin/icons/hicolor/64x64/apps/lumenvane.png"}
            << "my prefix/bin/icons/hicolor/64x64/apps/lumenvane.png";
        QTest::newRow("neither") << QStringList{} << "";
        // Folders of the right shape are not enough; the file must carry this application's name.
        QTest::newRow("another application's icon only")
            << QStringList{"data/icons/hicolor/64x64/apps/other.png", "prefix/share/icons/hicolor/64x64/apps/other.png"}
            << "";
    }
    void iconIsTheInstalledNameOrAFile() {
        QFETCH(QStringList, installed);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        // The binary's folder has to lie under the same prefix as the row's files. For a row
        // without files value(0) gives an empty string, and the plain prefix is used.
        const QString prefix = installed.value(0).startsWith(QStringLiteral("my prefix")) ? QStringLiteral("my prefix")
                                                                                          : QStringLiteral("prefix");
        const QString binaryDir = dir.filePath(prefix + QStringLiteral("/bin"));
        QVERIFY(QDir().mkpath(binaryDir));
        for (const QString& path : installed) {
            QVERIFY(QDir().mkpath(QFileInfo(dir.filePath(path)).path()));
            QFile f(dir.filePath(path));
            // A single byte is no image, so the choice has to rest on the path and name of the
            // file, not on its content.
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("x") == 1);
        }
        // The data folders are passed in, so icons installed on the machine running the test have
        // no influence.
        const QString icon = FreedesktopNotificationCenter::iconFor(binaryDir, {dir.filePath(QStringLiteral("data"))});
        QCOMPARE(icon, expected.isEmpty() ? QStringLiteral("lumenvane")
                                          : QUrl::fromLocalFile(dir.filePath(expected)).toString(QUrl::FullyEncoded));
        // A URI as servers parse it: escaped, and naming the file itself.
        QVERIFY2(!icon.contains(u' '), qPrintable(icon));
        // Decoding the address has to lead back to the very file created above, for instance with
        // "my%20prefix" turned into "my prefix" again.
        if (!expected.isEmpty())
            QCOMPARE(QUrl(icon).toLocalFile(), dir.filePath(expected));
    }
};

// The tests need an event loop for the bus but no display, so they run on a QCoreApplication.
QTEST_GUILESS_MAIN(TestFreedesktopNotificationCenter)
#include "TestFreedesktopNotificationCenter.moc"
#include "moc_FakeNotificationServer.cpp"
