/*
 * Checks that refreshing, opening the panel and opening the usage pages have the expected effects
 * on the store and the desktop. Before each test, and each data row, `init` builds defaults,
 * settings and a delegate anew, and `cleanup` takes them down. The temporary home and its defaults
 * file are shared by the whole run, so tests set the switches they depend on. Results are read
 * through the store's `nowChanged` signal and a substitute handler for https links.
 */
#include "app/AppDelegate.h"

#include "common/EnvGuard.h"
#include "model/AppSettings.h"
#include "model/UsageStore.h"
#include "platform/Defaults.h"

#include <QDesktopServices>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>
#include <optional>

using namespace lumenvane;

// Stands in for the desktop's opener of web pages.
class Opener : public QObject {
    Q_OBJECT
public:
    QStringList opened;
public slots:
    void open(const QUrl& url) { opened.append(url.toString()); }
};

class TestMenuActions : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    // The guards take the old values while the test object is constructed, before `init`
    // overwrites them. Declared after `m_home`, they restore the variables before the folder is
    // removed.
    EnvGuard m_homeVar{"HOME"};
    EnvGuard m_configVar{"XDG_CONFIG_HOME"};
    EnvGuard m_dataVar{"XDG_DATA_HOME"};
    std::unique_ptr<Defaults> m_defaults;
    std::unique_ptr<AppSettings> m_settings;
    std::unique_ptr<AppDelegate> m_delegate;

private slots:
    void init() {
        qputenv("HOME", m_home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", m_home.filePath(".config").toUtf8());
        qputenv("XDG_DATA_HOME", m_home.filePath(".local/share").toUtf8());
        m_defaults = std::make_unique<Defaults>(m_home.filePath("defaults.json"));
        m_settings = std::make_unique<AppSettings>(*m_defaults);
        m_delegate = std::make_unique<AppDelegate>(*m_settings);
    }
    void cleanup() {
        // Reverse order of `init`: the delegate was made on the settings, and those on the
        // defaults.
        m_delegate.reset();
        m_settings.reset();
        m_defaults.reset();
    }

    // Refresh stamps the last check before the tick, so whatever follows the tick sees the new check.
    void refreshStampsTheCheckBeforeTheTick() {
        UsageStore& store = m_delegate->store();
        const QDateTime before = QDateTime::currentDateTimeUtc();
        std::optional<QDateTime> checkAtTick;
        int ticks = 0;
        // The lambda runs inside the emission, so it captures `lastCheck` as it stands at the
        // tick, not after `refresh` returns.
        connect(&store, &UsageStore::nowChanged, this, [&] {
            ++ticks;
            checkAtTick = store.lastCheck();
        });
        m_delegate->menuActions().refresh();
        QCOMPARE(ticks, 1);
        QVERIFY(checkAtTick.has_value());
        // One millisecond of slack: with `before` at .500, a check at .499 passes and .498 fails.
        QVERIFY(*checkAtTick >= before.addMSecs(-1));
        QVERIFY(store.now() >= *checkAtTick);
    }

    // Opening the panel ticks the store, with or without refreshing on open, and leaves the check alone.
    void openingThePanelTicks_data() {
        QTest::addColumn<bool>("refreshOnOpen");
        QTest::newRow("refresh on open") << true;
        QTest::newRow("no refresh on open") << false;
    }
    void openingThePanelTicks() {
        QFETCH(bool, refreshOnOpen);
        m_settings->setRefreshOnOpen(refreshOnOpen);
        UsageStore& store = m_delegate->store();
        int ticks = 0;
        connect(&store, &UsageStore::nowChanged, this, [&] { ++ticks; });
        m_delegate->panelOpened();
        QCOMPARE(ticks, 1);
        QCOMPARE(store.lastCheck(), std::optional<QDateTime>());
    }

    void usagePagesOpenInOrder_data() {
        QTest::addColumn<bool>("claude");
        QTest::addColumn<bool>("chatgpt");
        QTest::addColumn<QStringList>("pages");
        const QString claude = "https://claude.ai/settings/usage";
        const QString codex = "https://chatgpt.com/codex/settings/usage";
        // With both providers off, both pages are still expected, as with both on.
        QTest::newRow("none on") << false << false << QStringList{claude, codex};
        QTest::newRow("only ChatGPT") << false << true << QStringList{codex};
        QTest::newRow("both") << true << true << QStringList{claude, codex};
    }
    void usagePagesOpenInOrder() {
        QFETCH(bool, claude);
        QFETCH(bool, chatgpt);
        QFETCH(QStringList, pages);
        m_settings->setEnabled(Provider::claude, claude);
        m_settings->setEnabled(Provider::chatgpt, chatgpt);
        Opener opener;
        QDesktopServices::setUrlHandler("https", &opener, "open");
        m_delegate->menuActions().openUsage();
        // Unset before the comparison: a failing QCOMPARE returns at once and would skip this
        // while `opener` goes out of scope.
        QDesktopServices::unsetUrlHandler("https");
        QCOMPARE(opener.opened, pages);
    }
};

QTEST_MAIN(TestMenuActions)
#include "TestMenuActions.moc"
