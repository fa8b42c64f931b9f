/*
 * Checks the plain-text diagnostics report in two ways. Table rows fill a Diagnostics value by
 * hand and compare its entire text under a fixed US locale; the other tests build the real
 * settings, usage store, webhook, home access and refresher on a folder of their own and gather
 * the report from them. Those tests look lines up by position: ten lines in a fixed order, with an
 * eleventh when the settings or Claude Code's file have a problem. Adding or moving a report line
 * therefore means changing both the table and the indexes.
 */
#include "ui/settings/panes/Diagnostics.h"

#include "model/AppInfo.h"
#include "services/Notifier.h"
#include "sources/ClaudeUsageRefresher.h"
#include "sources/ClaudeConfig.h"
#include "sources/HomeAccess.h"
#include "sources/LocalUsageReader.h"
#include "sources/ToolLocations.h"
#include "sources/WebhookController.h"
#include "common/EnvGuard.h"
#include "common/LocaleTime.h"
#include "common/UsageFixture.h"
#include "support/InMemoryCredentialStore.h"
#include "support/InMemoryNotificationCenter.h"

#include <QFile>
#include <QSysInfo>
#include <QTest>

#include <functional>

using namespace lumenvane;

namespace {

// Five past noon, so a 12-hour clock keeps the 12 and has to add PM: the expected texts read
// 12/17/26 12:05 PM.
const QDateTime kNoon(QDate(2026, 12, 17), QTime(12, 5), QTimeZone::utc());

// Each argument is the percentage for one window, and nullopt leaves that window out. The plan and
// the weekly window's "Opus" are filled in although no expected text contains them, so a report
// that started to print either would fail the comparison.
ProviderUsage usage(std::optional<qint64> fiveHour, std::optional<qint64> weekly) {
    ProviderUsage u(kNoon);
    u.plan = QStringLiteral("Max 20x");
    // Tests whether a value was given, not whether it is above zero: usage(0, nullopt) yields a
    // five-hour window at 0, reported as 5h=0, and no weekly one, reported as weekly=-.
    if (fiveHour)
        u.fiveHour = LimitWindow{*fiveHour, kNoon.addSecs(3600), std::nullopt};
    if (weekly)
        u.weekly = LimitWindow{*weekly, kNoon.addDays(2), QStringLiteral("Opus")};
    return u;
}

// A fresh install: nothing received, nothing granted, no provider on.
Diagnostics fresh() {
    // Fields not set here keep the defaults of Diagnostics, and the first row pins how those read:
    // never, none, off, classic, fiveHour.
    Diagnostics d;
    d.version = QStringLiteral("1.0.0");
    d.build = QStringLiteral("7");
    d.system = QStringLiteral("Debian GNU/Linux 12 (bookworm)");
    d.webhookStatus = QStringLiteral("Listening on 127.0.0.1:47823");
    d.providers = {{Provider::claude, false, std::nullopt}, {Provider::chatgpt, false, std::nullopt}};
    return d;
}

// The first two lines of each expected text. They repeat the version, build and system set in
// fresh(), so the two must change together.
const QString kHead = QStringLiteral("Lumenvane 1.0.0 (7)\nDebian GNU/Linux 12 (bookworm)\n");

// The services the report is gathered from, on the settings file at `file` in a folder of their own,
// after `before` wrote there what the test needs; with Home::granted, that folder is the user's home and
// granted.
struct Services : UsageSettingsFixture {
    enum class Home { elsewhere, granted };

    // The base class is complete before grant() runs, which needs its folder and defaults. For
    // Home::elsewhere the && stops before the call, so neither the home override nor the grant key
    // is set.
    explicit Services(Home home, const QString& file = QStringLiteral("defaults.json"),
                      std::function<bool(const QString&)> before = {})
        : UsageSettingsFixture(Options{
              .now = kNoon, .providers = Providers::asDefault, .defaultsFile = file, .before = std::move(before)}),
          granted(home == Home::granted && grant()) {}
    // The override is set through a static function and outlives this object, so it must be taken
    // back here or the next test would still be pointed at this test's folder.
    ~Services() {
        if (granted)
            HomeAccess::setRealHomeOverride(std::nullopt);
    }
    // A copy would carry `granted` along, and its destructor would take the override back while
    // the first object still needs it.
    Services(const Services&) = delete;
    Services& operator=(const Services&) = delete;

    // Gathers afresh on each call, so a test can change something and ask again. The text uses the
    // default locale here, which is why tests on live objects do not compare formatted times.
    QString report() { return Diagnostics::gather(settings, store, webhook, access, refresher).text(); }

    // Must stay the first member: members are built in the order they are declared, and this one's
    // initializer runs grant(), which has to write the grant before `access` is built.
    bool granted;
    InMemoryNotificationCenter center;
    // From here on the order follows the dependencies: the notifier takes the center, the store
    // the notifier, the webhook the store and the credentials, the refresher the home access.
    // Moving one above what it takes would hand it an object not yet built.
    Notifier notifier{settings, center, defaults, clock};
    UsageStore store{settings, notifier, defaults, clock};
    InMemoryCredentialStore credentials;
    WebhookController webhook{settings, store, defaults, credentials, clock};
    HomeAccess access{defaults};
    ClaudeUsageRefresher refresher{settings, access, [] {}};

private:
    // Before the home access reads the defaults.
    bool grant() {
        HomeAccess::setRealHomeOverride(dir.path());
        defaults.setValue(HomeAccess::grantKey, dir.path().toUtf8());
        // The constant result lets the call sit in the initializer of `granted`, which then
        // records that there is an override to undo.
        return true;
    }
};

} // namespace

class TestDiagnostics : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs text() once for each row added here. Later rows start as copies of earlier
    // values, `disabled` from `working` and `sandboxed` from `problem`, so a change to one of
    // those also changes the text expected of its copy.
    void text_data() {
        QTest::addColumn<Diagnostics>("diagnostics");
        QTest::addColumn<QString>("expected");

        QTest::newRow("nothing received") << fresh()
                                          << kHead + "Webhook: Listening on 127.0.0.1:47823\n"
                                                     "Last webhook: never\n"
                                                     "Last webhook error: none\n"
                                                     "Home folder: not granted\n"
                                                     "Ask Claude Code: off\n"
                                                     "Style: classic, number: fiveHour\n"
                                                     "Claude: enabled=false updated=never 5h=- weekly=-\n"
                                                     "ChatGPT: enabled=false updated=never 5h=- weekly=-";

        Diagnostics working = fresh();
        working.lastDelivery = kNoon;
        working.lastError = QStringLiteral("Body must be a JSON object or array.");
        working.homeGranted = true;
        working.askClaude = true;
        working.style = BarStyle::twinBars;
        working.number = BarNumber::lowest;
        // ChatGPT has 0 percent left and no weekly window: the report must keep the two apart, as
        // 5h=0 and weekly=-.
        working.providers = {{Provider::claude, true, usage(40, 71)},
                             {Provider::chatgpt, true, usage(0, std::nullopt)}};
        QTest::newRow("both on, one window missing")
            << working
            << kHead + "Webhook: Listening on 127.0.0.1:47823\n"
                       "Last webhook: 12/17/26 12:05 PM\n"
                       "Last webhook error: Body must be a JSON object or array.\n"
                       "Home folder: readable\n"
                       "Ask Claude Code: on\n"
                       "Style: twinBars, number: lowest\n"
                       "Claude: enabled=true updated=12/17/26 12:05 PM 5h=40 weekly=71\n"
                       "ChatGPT: enabled=true updated=12/17/26 12:05 PM 5h=0 weekly=-";

        Diagnostics unsaved = fresh();
        // A settings problem adds an eleventh line after the providers; without one there is no
        // such line at all, not an empty one.
        unsaved.settingsProblem = QStringLiteral("not saved: No space left on device");
        QTest::newRow("settings not saved") << unsaved
                                            << kHead + "Webhook: Listening on 127.0.0.1:47823\n"
                                                       "Last webhook: never\n"
                                                       "Last webhook error: none\n"
                                                       "Home folder: not granted\n"
                                                       "Ask Claude Code: off\n"
                                                       "Style: classic, number: fiveHour\n"
                                                       "Claude: enabled=false updated=never 5h=- weekly=-\n"
                                                       "ChatGPT: enabled=false updated=never 5h=- weekly=-\n"
                                                       "Settings: not saved: No space left on device";

        // Data still kept for a provider that was switched off is not reported.
        Diagnostics disabled = working;
        // ChatGPT's 64 and 80 are present in the value, yet its line must read updated=never 5h=-
        // weekly=-, the same as with no usage.
        disabled.providers = {{Provider::claude, true, usage(40, 71)}, {Provider::chatgpt, false, usage(64, 80)}};
        QTest::newRow("a disabled provider")
            << disabled
            << kHead + "Webhook: Listening on 127.0.0.1:47823\n"
                       "Last webhook: 12/17/26 12:05 PM\n"
                       "Last webhook error: Body must be a JSON object or array.\n"
                       "Home folder: readable\n"
                       "Ask Claude Code: on\n"
                       "Style: twinBars, number: lowest\n"
                       "Claude: enabled=true updated=12/17/26 12:05 PM 5h=40 weekly=71\n"
                       "ChatGPT: enabled=false updated=never 5h=- weekly=-";

        Diagnostics problem = fresh();
        problem.webhookStatus = QStringLiteral("Port 47823 is in use · retrying…");
        problem.askClaude = true;
        // The refresher's own constant goes in while the expected text spells the sentence out, so
        // rewording the constant fails this row and the next. The problem follows the on or off
        // state after a middle dot.
        problem.claudeProblem = ClaudeUsageRefresher::retryText;
        QTest::newRow("a problem text")
            << problem
            << kHead + "Webhook: Port 47823 is in use · retrying…\n"
                       "Last webhook: never\n"
                       "Last webhook error: none\n"
                       "Home folder: not granted\n"
                       "Ask Claude Code: on · Claude Code couldn't check usage; trying again in 10 min\n"
                       "Style: classic, number: fiveHour\n"
                       "Claude: enabled=false updated=never 5h=- weekly=-\n"
                       "ChatGPT: enabled=false updated=never 5h=- weekly=-";

        // Sandboxed, asking is unavailable whatever the setting says; the problem still shows.
        Diagnostics sandboxed = problem;
        sandboxed.sandboxed = true;
        // Granted and sandboxed together give "readable (sandboxed)" on a single line.
        sandboxed.homeGranted = true;
        QTest::newRow("sandboxed")
            << sandboxed
            << kHead + "Webhook: Port 47823 is in use · retrying…\n"
                       "Last webhook: never\n"
                       "Last webhook error: none\n"
                       "Home folder: readable (sandboxed)\n"
                       "Ask Claude Code: unavailable · Claude Code couldn't check usage; trying again in 10 min\n"
                       "Style: classic, number: fiveHour\n"
                       "Claude: enabled=false updated=never 5h=- weekly=-\n"
                       "ChatGPT: enabled=false updated=never 5h=- weekly=-";

        Diagnostics large = fresh();
        large.claudeFileProblem = QStringLiteral("larger than 1 GiB, not read");
        QTest::newRow("Claude Code's file past a limit")
            << large
            << kHead + "Webhook: Listening on 127.0.0.1:47823\n"
                       "Last webhook: never\n"
                       "Last webhook error: none\n"
                       "Home folder: not granted\n"
                       "Ask Claude Code: off\n"
                       "Style: classic, number: fiveHour\n"
                       "Claude: enabled=false updated=never 5h=- weekly=-\n"
                       "ChatGPT: enabled=false updated=never 5h=- weekly=-\n"
                       "Claude Code's file: larger than 1 GiB, not read";

        // A list that misses a provider still reports it, so there are always ten lines.
        Diagnostics missing = fresh();
        // Replaces the whole list, so Claude has no entry. Its line still comes first, with
        // enabled=false and no numbers.
        missing.providers = {{Provider::chatgpt, true, usage(64, 80)}};
        QTest::newRow("a provider not given")
            << missing
            << kHead + "Webhook: Listening on 127.0.0.1:47823\n"
                       "Last webhook: never\n"
                       "Last webhook error: none\n"
                       "Home folder: not granted\n"
                       "Ask Claude Code: off\n"
                       "Style: classic, number: fiveHour\n"
                       "Claude: enabled=false updated=never 5h=- weekly=-\n"
                       "ChatGPT: enabled=true updated=12/17/26 12:05 PM 5h=64 weekly=80";
    }

    void text() {
        QFETCH(Diagnostics, diagnostics);
        QFETCH(QString, expected);
        // The expected texts are written in US date order, so the locale is fixed rather than
        // taken from the machine. The same one goes to withLocaleAmPm, so that both sides agree on
        // the AM/PM form.
        const QLocale us(QLocale::English, QLocale::UnitedStates);
        QCOMPARE(diagnostics.text(us), withLocaleAmPm(expected, us));
    }

    // From the live objects: a token, a granted home and a plan are all there, and none of them shows.
    void gatheredFromTheServicesHoldsNoSecretPathOrPlan() {
        // Flatpak sets this variable for the applications it runs. It is cleared before the
        // services exist, as the home line is expected without "(sandboxed)".
        EnvGuard sandbox("FLATPAK_ID");
        qunsetenv("FLATPAK_ID");

        Services services(Services::Home::granted);
        QVERIFY(services.prepared());
        const QString home = services.dir.path();
        AppSettings& settings = services.settings;
        WebhookController& webhook = services.webhook;
        // The token may arrive only after the event loop has run, so this waits for it. An empty
        // token would also spoil the check further down, since every string contains the empty
        // one.
        QTRY_VERIFY(webhook.tokenLoaded());
        QVERIFY(!webhook.token().isEmpty());
        QCOMPARE(services.access.home(), home);

        // Needed for the numbers to show: a provider that is off is reported without its usage.
        settings.setEnabledClaude(true);
        settings.setBarStyle(BarStyle::pie);
        HTTPRequest post;
        post.method = QStringLiteral("POST");
        post.path = QStringLiteral("/v1/usage");
        post.headers.insert(QStringLiteral("authorization"), QStringLiteral("Bearer ") + webhook.token());
        post.headers.insert(QStringLiteral("content-type"), QStringLiteral("application/json"));
        // Carries a plan, which must not show up in the report, and only the five-hour window, so
        // the Claude line has to end in 5h=33 weekly=-.
        post.body = R"({"provider":"claude","plan":"Max 20x","five_hour":{"remaining_percent":33}})";
        // Calls the routing directly, without a socket. Status 200 shows that the token and the
        // body were accepted, so the plan's absence below means something.
        QCOMPARE(webhook.route(post).status, 200);

        const QString text = services.report();
        const QStringList lines = text.split(u'\n');
        QCOMPARE(lines.size(), 10);
        QCOMPARE(lines.at(0), QStringLiteral("Lumenvane ") + AppInfo::version() + " (" + AppInfo::build() + ")");
        QCOMPARE(lines.at(1), QSysInfo::prettyProductName());
        QVERIFY(lines.at(3) != QStringLiteral("Last webhook: never"));
        QCOMPARE(lines.at(5), QStringLiteral("Home folder: readable"));
        QCOMPARE(lines.at(7), QStringLiteral("Style: pie, number: fiveHour"));
        QVERIFY2(lines.at(8).startsWith(QStringLiteral("Claude: enabled=true updated=")), qPrintable(lines.at(8)));
        // Checking only the start and the end of the line leaves out the update time between them,
        // whose form depends on the locale.
        QVERIFY2(lines.at(8).endsWith(QStringLiteral(" 5h=33 weekly=-")), qPrintable(lines.at(8)));
        QVERIFY(!text.contains(webhook.token()));
        // Twelve characters from inside the token, starting after the first three, catch a report
        // that prints it shortened, which the check for the whole token would miss.
        QVERIFY(!text.contains(webhook.token().mid(3, 12)));
        QVERIFY(!text.contains(home));
        QVERIFY(!text.contains(QStringLiteral("Max")));
        QVERIFY(!text.endsWith(u'\n'));
    }

    // A .claude.json past the size read is told in the report, in one line, while it lasts; the file holds
    // nothing else that is read (a sparse file of just over 1 GiB).
    void claudeFilePastALimit() {
        Services services(Services::Home::granted);
        QVERIFY(services.prepared());
        const ToolLocations at = ToolLocations::forHome(services.dir.path());
        QFile file(at.claudeConfig);
        // One byte more than the limit is the smallest size that is refused. Growing the file with
        // resize() avoids writing a gigabyte of data.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(ClaudeConfigFile::maxBytes + 1));
        file.close();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QVERIFY(!LocalUsageReader::claude(at, 0, now));
        // The second read of the unchanged file must neither drop the problem nor report it twice:
        // the filter below expects exactly one such line.
        QVERIFY(!LocalUsageReader::claude(at, 0, now));
        QStringList lines = services.report().split(u'\n');
        QCOMPARE(lines.size(), 11);
        QCOMPARE(lines.filter(QStringLiteral("Claude Code's file")),
                 QStringList{QStringLiteral("Claude Code's file: larger than 1 GiB, not read")});

        QVERIFY(file.resize(2));
        // Opening with WriteOnly empties the file, so it ends up as just the two bytes of an empty
        // JSON object. That still yields no usage, but it is within the limit, so the next read
        // must take the eleventh line away again.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("{}") == 2);
        file.close();
        QVERIFY(!LocalUsageReader::claude(at, 0, now));
        QCOMPARE(services.report().split(u'\n').size(), 10);
    }

    // The settings' own trouble is in the report, without the path of their file.
    void settingsProblemFromTheDefaults_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("line");
        // A regular file where the folder should be: not even root can save there.
        QTest::newRow("not saved") << "blocker/defaults.json" << QByteArray()
                                   << "Settings: not saved: cannot create the folder";
        // JSON that breaks off inside a string, like a file cut short, so it cannot be parsed as
        // an object.
        QTest::newRow("kept aside") << "defaults.json" << QByteArray("{\"cut")
                                    << "Settings: unreadable file kept aside (not a JSON object)";
    }
    void settingsProblemFromTheDefaults() {
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        QFETCH(QString, line);
        // Runs before the defaults are read, so they meet the prepared state at once. Both rows
        // get the blocker file, but only "blocker/defaults.json" has to pass through it.
        Services services(Services::Home::elsewhere, file, [&](const QString& home) {
            QFile blocker(home + QStringLiteral("/blocker"));
            if (!blocker.open(QIODevice::WriteOnly))
                return false;
            QFile f(home + u'/' + file);
            // Empty content means that no settings file is written: the first row needs only the
            // blocker. Otherwise a short write counts as failure.
            return content.isEmpty() || (f.open(QIODevice::WriteOnly) && f.write(content) == content.size());
        });
        QVERIFY(services.prepared());
        const QString text = services.report();
        const QStringList lines = text.split(u'\n');
        QCOMPARE(lines.size(), 11);
        // The problem comes after the ten regular lines, so it is the last of eleven.
        QCOMPARE(lines.last(), line);
        QVERIFY(!text.contains(services.dir.path()));
    }
};

// Runs with a QCoreApplication, without a display. That is enough for the event loop that
// QTRY_VERIFY needs, but a test that creates widgets would need QTEST_MAIN.
QTEST_GUILESS_MAIN(TestDiagnostics)
#include "TestDiagnostics.moc"
