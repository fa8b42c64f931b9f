/*
 * Checks that changes to settings, usage and time reach the tray items, and that the entries and
 * label drawing built from them are right. Each test gets a new fixture holding store, settings
 * and clock on a fixed start time. Tests that count updates call startController(), whose
 * scheduler runs tasks at once, and then make their change, so the count can be read straight
 * after it. The entry and countdown tests need no controller and build their content directly from
 * the fixture.
 */
#include "ui/tray/StatusItemController.h"

#include "platform/StatusNotifierItem.h"

#include "ui/label/LabelDrawing.h"
#include "ui/tray/StatusItem.h"
#include "ui/tray/StatusItemContent.h"

#include "common/UsageFixture.h"
#include "model/AppSettings.h"
#include "model/UsageNotifications.h"
#include "model/UsageStore.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QWidget>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

using namespace lumenvane;

namespace {

// The fixture's clock starts here and update() counts reset times from here, so a countdown comes
// out the same on every run.
const QDateTime t0 = QDateTime(QDate(2026, 5, 4), QTime(12, 0), QTimeZone::utc());

// Builds one provider's usage with a chosen five-hour value and a weekly value fixed at 80.
// Without resetsIn the five-hour window has no reset time; with 600 it resets at 12:10.
UsageUpdate update(Provider p, qint64 fiveHour, std::optional<qint64> resetsIn = std::nullopt) {
    UsageUpdate u;
    u.provider = p;
    LimitWindow w;
    w.remaining = fiveHour;
    if (resetsIn)
        w.resetsAt = t0.addSecs(*resetsIn);
    u.windows = {{LimitKind::fiveHour, w}, {LimitKind::weekly, LimitWindow{80, std::nullopt, std::nullopt}}};
    return u;
}

using Change = std::function<void(AppSettings&)>;

} // namespace

// QTest data columns and QFETCH need the type known to Qt's meta-type system. The macro has to
// stand at global scope, outside the namespace above, and before the first use.
Q_DECLARE_METATYPE(Change)

class TestStatusItemUpdates : public QObject {
    Q_OBJECT

    std::unique_ptr<UsageFixture> m_usage;
    // Built from the fixture's store, settings and clock, so it is declared after the fixture and
    // destroyed before it.
    std::unique_ptr<StatusItemController> m_controller;
    // Counts the tasks handed to the scheduler since startController() returned.
    int m_scheduled = 0;

    // A controller with real items on the session bus (no tray watches them) whose updates run at
    // once and are counted.
    void startController() {
        m_controller = std::make_unique<StatusItemController>(
            m_usage->store, m_usage->settings, MenuActions{},
            [](const MenuActions&, QWidget* parent) { return new QWidget(parent); }, m_usage->clock,
            [](int number) { return StatusItem::forNumber(number); });
        // The delay is ignored and the task runs inside the call, so no test using this has to
        // wait for a timer.
        m_controller->setScheduler([this](int, std::function<void()> fn) {
            ++m_scheduled;
            fn();
        });
        QCoreApplication::processEvents(); // the first state's update
        // The update for the initial state is dropped from the count; otherwise a setting that
        // schedules nothing would still look as if it had.
        m_scheduled = 0;
    }

private slots:
    void init() {
        m_usage = std::make_unique<UsageFixture>(t0);
        m_scheduled = 0;
    }
    void cleanup() {
        // The controller goes first, while the store, settings and clock it was given still exist.
        m_controller.reset();
        m_usage.reset();
    }

    // Entries: the shown providers in order, each with the store's usage or none.
    void entries() {
        m_usage->store.ingest({update(Provider::chatgpt, 30)});
        QList<LabelEntry> e = StatusItemContent::entries(m_usage->store, m_usage->settings);
        QCOMPARE(e.size(), 2);
        QCOMPARE(e[0].provider, Provider::claude);
        // A provider without data keeps its place in the list, with empty usage.
        QVERIFY(!e[0].usage);
        QCOMPARE(e[1].provider, Provider::chatgpt);
        QCOMPARE(e[1].usage->fiveHour->remaining, 30);
        m_usage->settings.setShowClaude(false);
        e = StatusItemContent::entries(m_usage->store, m_usage->settings);
        QCOMPARE(e.size(), 1);
        QCOMPARE(e[0].provider, Provider::chatgpt);
        // ChatGPT is still set to be shown, but disabling it removes its entry as well.
        m_usage->settings.setEnabled(Provider::chatgpt, false);
        QVERIFY(StatusItemContent::entries(m_usage->store, m_usage->settings).isEmpty());
    }

    // Every change of each setting the items draw updates them; a setting they do not read does not.
    void updates_data() {
        QTest::addColumn<Change>("change");
        QTest::addColumn<bool>("updates");
        // Rows expect an update unless told otherwise; only the last one passes false.
        const auto row = [](const char* name, Change c, bool r = true) { QTest::newRow(name) << c << r; };
        row("enabledClaude", [](AppSettings& s) { s.setEnabledClaude(false); });
        row("enabledChatGPT", [](AppSettings& s) { s.setEnabledChatGPT(false); });
        row("showClaude", [](AppSettings& s) { s.setShowClaude(false); });
        row("showChatGPT", [](AppSettings& s) { s.setShowChatGPT(false); });
        row("barStyle", [](AppSettings& s) { s.setBarStyle(BarStyle::pie); });
        row("barNumber", [](AppSettings& s) { s.setBarNumber(BarNumber::weekly); });
        row("barShowIcon", [](AppSettings& s) { s.setBarShowIcon(false); });
        row("barShowUntil", [](AppSettings& s) { s.setBarShowUntil(true); });
        row("lowColorOn", [](AppSettings& s) { s.setLowColorOn(false); });
        row("lowThreshold", [](AppSettings& s) { s.setLowThreshold(30); });
        row("lowColor", [](AppSettings& s) { s.setLowColor(LowColor::amber); });
        row(
            "menuPercent is not read", [](AppSettings& s) { s.setMenuPercent(false); }, false);
    }
    void updates() {
        QFETCH(Change, change);
        QFETCH(bool, updates);
        startController();
        change(m_usage->settings);
        // Whether an update was scheduled is what matters, not how many. No events are processed
        // in between, so the change must get to the scheduler synchronously.
        QCOMPARE(m_scheduled > 0, updates);
    }

    // The store's usage and clock update the items too.
    void updatesOnStore() {
        startController();
        m_usage->store.ingest({update(Provider::claude, 40)});
        QCOMPARE(m_scheduled, 1);
        QCOMPARE(StatusItemContent::entries(m_usage->store, m_usage->settings)[0].usage->fiveHour->remaining, 40);
        // Moving the clock is not enough by itself here; the tick makes the store look at the new
        // time.
        m_usage->clock.advance(20);
        m_usage->store.tick();
        QVERIFY(m_scheduled >= 2);
        // The tick may have scheduled more than one update, so the next check compares with the
        // count reached so far.
        const int before = m_scheduled;
        m_usage->store.clearAll();
        QVERIFY(m_scheduled > before);
        QVERIFY(!StatusItemContent::entries(m_usage->store, m_usage->settings)[0].usage);
    }

    // An item that cannot be made (no bus for it) leaves the entries before it shown and the
    // updates running.
    void anItemThatCannotBeMade() {
        // Two providers with data give two entries, so the controller has reason to ask for a
        // second item, the one refused below.
        m_usage->store.ingest({update(Provider::claude, 40), update(Provider::chatgpt, 30)});
        // Not an owner: the item belongs to the controller once the factory has returned it, and
        // the pointer is good only as long as the controller keeps it.
        StatusItem* first = nullptr;
        m_controller = std::make_unique<StatusItemController>(
            m_usage->store, m_usage->settings, MenuActions{},
            [](const MenuActions&, QWidget* parent) { return new QWidget(parent); }, m_usage->clock,
            [&first](int number) -> std::unique_ptr<StatusItem> {
                // Numbers start at 1, so the first entry gets a real item and any later one gets
                // null, as when no bus can be had.
                if (number != 1)
                    return nullptr;
                auto item = std::make_unique<StatusItem>(QDBusConnection::sessionBus(), number);
                first = item.get();
                return item;
            });
        m_controller->setScheduler([](int, std::function<void()> fn) { fn(); });
        QCoreApplication::processEvents();
        QVERIFY(first);
        // The value differs from the 40 posted before the controller existed, so the label can
        // only read 35% if updates still run after the failed item.
        m_usage->store.ingest({update(Provider::claude, 35)});
        QTRY_COMPARE(first->notifierItem().label(), QStringLiteral("C 35% "));
    }

    // A countdown losing a digit narrows the label.
    void countdownResizes() {
        m_usage->settings.setBarStyle(BarStyle::countdown);
        m_usage->settings.setShowChatGPT(false);
        // 600 seconds to the reset read as 10m; 60 seconds later 540 are left, which read as 9m.
        m_usage->store.ingest({update(Provider::claude, 30, 10 * 60)});
        // Builds the drawing anew on each call from the current entries, settings and store time,
        // so calls before and after the tick can be compared.
        const auto drawing = [this] {
            LabelDrawing content;
            content.entries = StatusItemContent::entries(m_usage->store, m_usage->settings);
            content.style = m_usage->settings.barStyle();
            content.settings = LabelSettings::from(m_usage->settings);
            content.now = m_usage->store.now();
            return content.layout();
        };
        QCOMPARE(drawing().texts().first().text, QStringLiteral("10m"));
        const qreal wide = drawing().size().width();
        m_usage->clock.advance(60);
        m_usage->store.tick();
        QCOMPARE(drawing().texts().first().text, QStringLiteral("9m"));
        // Strictly narrower: the width has to follow the text, with no room kept for the lost
        // digit.
        QVERIFY(drawing().size().width() < wide);
    }
};

QTEST_MAIN(TestStatusItemUpdates)
#include "TestStatusItemUpdates.moc"
