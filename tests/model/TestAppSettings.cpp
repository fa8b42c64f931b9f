/*
 * Checks how settings load, correct, publish and store their values, with a JSON file on disk as
 * the witness. A test typically writes a file, builds a Defaults on it and an AppSettings on that,
 * then compares the getters and the file that loading left behind. The tests share one temporary
 * directory and one file path, and that file is removed before each test function and data row.
 * Setters write through the same Defaults, so a second Defaults opened on the path shows what has
 * really reached the disk.
 */
#include "model/AppSettings.h"

#include "common/Files.h"
#include "platform/Defaults.h"
#include "support/ManualClock.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace lumenvane;

namespace {

// The stored form of every setting on a fresh store (the two times are absent).
QJsonObject freshFile() {
    // Holds 31 keys: 30 settings and the consent flag claudePollingConsentV2. claudeAskUsage is
    // false here although its own default is on, because a store without the flag goes through the
    // consent migration, which turns the permission off and records the flag. A setting added here
    // also shifts the counts 33 and 32 in wrongTypeForEveryKeyLoadsDefaults().
    return QJsonObject{
        {"onboardingDone", false},
        {"showInDock", false},
        {"refreshOnOpen", true},
        {"claudeAskUsage", false},
        {"enabledClaude", false},
        {"enabledChatGPT", false},
        {"showClaude", true},
        {"showChatGPT", true},
        {"webhookPort", 47823},
        {"barStyle", "classic"},
        {"barNumber", "fiveHour"},
        {"barShowIcon", true},
        {"barShowUntil", false},
        {"menuPercent", true},
        {"menuBar", true},
        {"menuUntil", true},
        {"menuAt", true},
        {"menuWeekly", true},
        {"menuPlan", true},
        {"lowColorOn", true},
        {"lowThreshold", 20},
        {"lowColor", "orange"},
        {"notifyReset", true},
        {"notifyBeforeReset", true},
        {"remindMinutes", 30},
        {"notifyLow", true},
        {"notifyZero", true},
        {"notifyWeekly", false},
        {"notifySound", false},
        {"quietHours", "off"},
        {"claudePollingConsentV2", true},
    };
}

// A stored date is an object with a "$date" key, which sets it apart from a plain number: a bare
// 1.8e9 under lastWeeklySummary counts as the wrong type and is dropped.
QJsonObject dateValue(double secs) {
    return QJsonObject{{"$date", secs}};
}

} // namespace

class TestAppSettings : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;

    // The two folders in the path do not exist at first, so whoever writes the file has to create
    // them. That is why unreadableFileIsKeptAside() calls mkpath() before it uses a plain QFile.
    QString path() const { return m_dir.filePath(QStringLiteral("cfg/lumenvane/defaults.json")); }

    QJsonObject fileObject() const { return testfiles::readObject(path()); }

    // QVERIFY contains a plain return, so it fits only in a function returning void. After a
    // failed write it marks the test as failed and leaves this helper, but the calling test goes
    // on.
    void writeFile(const QJsonObject& obj) { QVERIFY(testfiles::write(path(), QJsonDocument(obj).toJson())); }

    // The file as the settings leave it after loading `stored`.
    QJsonObject loadedFrom(const QJsonObject& stored) {
        writeFile(stored);
        Defaults defaults(path());
        AppSettings settings(defaults);
        // The file is read while both objects are still alive, so corrections must have been
        // written during loading; a write made only in a destructor would be missed.
        return fileObject();
    }

private slots:
    // Qt Test calls init() before each test function and, for data-driven ones, before each row.
    // The result is ignored, so a file that is already absent does no harm.
    void init() { QFile::remove(path()); }

    // With no file to read, constructing AppSettings is enough to write the complete set of
    // defaults. The two times have no stored default, so their getters return an empty optional.
    void freshStoreHoldsEveryDefault() {
        Defaults defaults(path());
        AppSettings settings(defaults);
        QCOMPARE(fileObject(), freshFile());
        QVERIFY(!settings.claudeAskUsage());
        QVERIFY(!settings.mutedUntil().has_value());
        QVERIFY(!settings.lastWeeklySummary().has_value());
        QCOMPARE(settings.webhookPort(), 47823);
        QCOMPARE(settings.barStyle(), BarStyle::classic);
        QCOMPARE(settings.lowColor(), LowColor::orange);
        QVERIFY(settings.refreshOnOpen());
    }

    void consentMigration_data() {
        QTest::addColumn<QJsonValue>("flag");
        QTest::addColumn<bool>("askUsage");
        QTest::newRow("flag set: kept on") << QJsonValue(true) << true;
        // Undefined stands for a flag that is not written to the file at all. Only a JSON true
        // counts as recorded consent; the text "true" is treated like a missing flag.
        QTest::newRow("no flag: turned off") << QJsonValue(QJsonValue::Undefined) << false;
        QTest::newRow("flag false: turned off") << QJsonValue(false) << false;
        QTest::newRow("flag as text: turned off") << QJsonValue("true") << false;
    }
    void consentMigration() {
        QFETCH(QJsonValue, flag);
        QFETCH(bool, askUsage);
        QJsonObject stored{{"claudeAskUsage", true}};
        if (!flag.isUndefined())
            stored.insert("claudePollingConsentV2", flag);
        writeFile(stored);
        // The first pass migrates and records the flag, the second reads a file that already has
        // it. In the "no flag" row both give false: the first turns the permission off, the second
        // keeps the stored false.
        for (int load = 0; load < 2; ++load) {
            Defaults defaults(path());
            AppSettings settings(defaults);
            QCOMPARE(settings.claudeAskUsage(), askUsage);
            QCOMPARE(fileObject().value("claudePollingConsentV2"), QJsonValue(true));
        }
        // Once migrated, the user's own choice stays.
        {
            // The scope ends this pair of objects before the file is opened again, so the last
            // check reads the value from disk.
            Defaults defaults(path());
            AppSettings settings(defaults);
            settings.setClaudeAskUsage(true);
        }
        Defaults defaults(path());
        QVERIFY(AppSettings(defaults).claudeAskUsage());
    }

    void legacyKeysAreRemovedOthersKept() {
        QJsonObject stored = freshFile();
        stored.insert("sourceClaude", "webhook");
        stored.insert("sourceChatGPT", true);
        stored.insert("refreshMinutes", 5);
        stored.insert("usage.snapshot.v1", QJsonObject{{"$data", "e30="}});
        QJsonObject expected = freshFile();
        expected.insert("usage.snapshot.v1", QJsonObject{{"$data", "e30="}});
        QCOMPARE(loadedFrom(stored), expected);
    }

    // One stored value, what it loads as, and what the store holds afterwards.
    void readingRules_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<QJsonValue>("after");

        // Ports from 1024 to 65535 are kept, both ends included. Others are not clamped but
        // replaced by the default, so 65536 gives 47823 and not 65535.
        QTest::newRow("port 80") << "webhookPort" << QJsonValue(80) << QJsonValue(47823);
        QTest::newRow("port 70000") << "webhookPort" << QJsonValue(70000) << QJsonValue(47823);
        QTest::newRow("port 1023") << "webhookPort" << QJsonValue(1023) << QJsonValue(47823);
        QTest::newRow("port 1024") << "webhookPort" << QJsonValue(1024) << QJsonValue(1024);
        QTest::newRow("port 65535") << "webhookPort" << QJsonValue(65535) << QJsonValue(65535);
        QTest::newRow("port 65536") << "webhookPort" << QJsonValue(65536) << QJsonValue(47823);
        QTest::newRow("port negative") << "webhookPort" << QJsonValue(-8080) << QJsonValue(47823);
        // A fraction is not rounded away: 8080 would be allowed, but 8080.5 is rejected. 1e300
        // lies far beyond qint64, so the range has to be checked before a conversion to an
        // integer.
        QTest::newRow("port fractional") << "webhookPort" << QJsonValue(8080.5) << QJsonValue(47823);
        QTest::newRow("port huge") << "webhookPort" << QJsonValue(1e300) << QJsonValue(47823);
        // The threshold comes from a set of choices, not a range: 25 lies between the accepted 10
        // and 30 and still gives the default 20. The reminder minutes behave alike, with 45
        // rejected although 15 and 120 are kept.
        QTest::newRow("threshold 25") << "lowThreshold" << QJsonValue(25) << QJsonValue(20);
        QTest::newRow("threshold 10") << "lowThreshold" << QJsonValue(10) << QJsonValue(10);
        QTest::newRow("threshold 30") << "lowThreshold" << QJsonValue(30) << QJsonValue(30);
        QTest::newRow("threshold 0") << "lowThreshold" << QJsonValue(0) << QJsonValue(20);
        QTest::newRow("remind 45") << "remindMinutes" << QJsonValue(45) << QJsonValue(30);
        QTest::newRow("remind 15") << "remindMinutes" << QJsonValue(15) << QJsonValue(15);
        QTest::newRow("remind 120") << "remindMinutes" << QJsonValue(120) << QJsonValue(120);
        // The names of choices must match exactly, in case and spaces: "RED" gives the default
        // "orange" although "red" is accepted, and "pie " fails because of its trailing space.
        QTest::newRow("style Classic") << "barStyle" << QJsonValue("Classic") << QJsonValue("classic");
        QTest::newRow("style countdown") << "barStyle" << QJsonValue("countdown") << QJsonValue("countdown");
        QTest::newRow("style with space") << "barStyle" << QJsonValue("pie ") << QJsonValue("classic");
        QTest::newRow("number weekly") << "barNumber" << QJsonValue("weekly") << QJsonValue("weekly");
        QTest::newRow("number empty") << "barNumber" << QJsonValue("") << QJsonValue("fiveHour");
        QTest::newRow("colour red") << "lowColor" << QJsonValue("red") << QJsonValue("red");
        QTest::newRow("colour RED") << "lowColor" << QJsonValue("RED") << QJsonValue("orange");
        QTest::newRow("quiet elevenToSeven")
            << "quietHours" << QJsonValue("elevenToSeven") << QJsonValue("elevenToSeven");
        QTest::newRow("quiet unknown") << "quietHours" << QJsonValue("always") << QJsonValue("off");
        QTest::newRow("bool kept") << "showInDock" << QJsonValue(true) << QJsonValue(true);
        QTest::newRow("muted date kept") << "mutedUntil" << QJsonValue(dateValue(1.8e9))
                                         << QJsonValue(dateValue(1.8e9));
        QTest::newRow("summary date kept")
            << "lastWeeklySummary" << QJsonValue(dateValue(1.7e9)) << QJsonValue(dateValue(1.7e9));
        // QJsonObject::value() returns Undefined for an absent key, so this row expects the key to
        // be gone. A time has no default to take the place of a bad value.
        QTest::newRow("muted bad date dropped")
            << "mutedUntil" << QJsonValue(dateValue(1e300)) << QJsonValue(QJsonValue::Undefined);
    }
    void readingRules() {
        QFETCH(QString, key);
        QFETCH(QJsonValue, stored);
        QFETCH(QJsonValue, after);
        QJsonObject file = freshFile();
        file.insert(key, stored);
        writeFile(file);
        {
            Defaults defaults(path());
            AppSettings settings(defaults);
            // The setting is looked up by its key, so a key in the table must also be the name of
            // a Qt property; for an unknown name property() returns an invalid QVariant.
            const QVariant loaded = settings.property(key.toLatin1().constData());
            QVERIFY(loaded.isValid());
        }
        QCOMPARE(fileObject().value(key), after);
        // Loading the corrected store again changes nothing.
        const QJsonObject corrected = fileObject();
        QCOMPARE(loadedFrom(corrected), corrected);
    }

    void wrongTypeForEveryKeyLoadsDefaults() {
        // Each setting holds a value of another type, chosen to look plausible.
        const QJsonObject fresh = freshFile();
        QJsonObject wrong;
        for (auto it = fresh.begin(); it != fresh.end(); ++it) {
            // The flag is added as a proper true below. An ill-typed one would start the migration
            // and turn claudeAskUsage off, hiding how the ill-typed permission itself is read.
            if (it.key() == "claudePollingConsentV2")
                continue;
            switch (it.value().type()) {
            case QJsonValue::Bool:
                // The text names the opposite of the default, so reading "false" or "true" as a
                // boolean would change the loaded value and show up in the comparison.
                wrong.insert(it.key(), it.value().toBool() ? "false" : "true");
                break;
            case QJsonValue::Double:
                wrong.insert(it.key(), QString::number(it.value().toInteger() + 1000));
                break;
            default:
                wrong.insert(it.key(), 3);
                break;
            }
        }
        // Replaces the text "48823" that the loop put here (47823 + 1000), so the port meets a
        // bool instead. The two times are added by hand because freshFile() has no keys for them.
        wrong.insert("webhookPort", true);
        wrong.insert("mutedUntil", "2030-01-01T00:00:00Z");
        wrong.insert("lastWeeklySummary", 1.8e9);
        wrong.insert("claudePollingConsentV2", true);
        QCOMPARE(wrong.size(), 33);

        writeFile(wrong);
        Defaults defaults(path());
        AppSettings settings(defaults);
        // With the consent recorded, an ill-typed usage permission reads as its default, on.
        QJsonObject expected = freshFile();
        expected.insert("claudeAskUsage", true);
        QCOMPARE(fileObject(), expected);

        // In memory too: every property equals that of a fresh store's settings.
        QTemporaryDir otherDir;
        Defaults freshDefaults(otherDir.filePath("defaults.json"));
        AppSettings freshSettings(freshDefaults);
        // The migration has turned this permission off in the fresh store, while the ill-typed
        // store reads it as on. Setting it here removes that one expected difference.
        freshSettings.setClaudeAskUsage(true);
        const QMetaObject* meta = settings.metaObject();
        int compared = 0;
        // Starting at propertyOffset() skips what QObject itself declares, such as objectName. The
        // 32 counted below match the 30 settings without the flag plus the two times, and prove
        // that the loop did not run over an empty range.
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i, ++compared) {
            const QMetaProperty prop = meta->property(i);
            QVERIFY2(prop.read(&settings) == prop.read(&freshSettings), prop.name());
        }
        QCOMPARE(compared, 32);
    }

    void assignmentPublishesAndPersists() {
        Defaults defaults(path());
        // Paced as in the application: a user's change is written at once all the same.
        defaults.setMinimumWriteInterval(std::chrono::hours(1));
        AppSettings settings(defaults);
        QSignalSpy written(&defaults, &Defaults::valueChanged);

        // The signal carries the new value and the property already holds it.
        std::optional<BarStyle> seen;
        // The lambda keeps the value only if the getter already agrees and otherwise clears it, so
        // the comparison fails both when no signal came and when it came too early. Within one
        // thread the connection is direct, so seen is set before setBarStyle() returns.
        connect(&settings, &AppSettings::barStyleChanged, this,
                [&](BarStyle s) { seen = s == settings.barStyle() ? std::optional(s) : std::nullopt; });
        settings.setBarStyle(BarStyle::twinBars);
        QCOMPARE(seen, std::optional(BarStyle::twinBars));
        QCOMPARE(Defaults(path()).string("barStyle"), std::optional<QString>("twinBars"));

        // Every assignment writes and publishes, also an unchanged one.
        QSignalSpy port(&settings, &AppSettings::webhookPortChanged);
        written.clear();
        settings.setWebhookPort(47823);
        QCOMPARE(port.size(), 1);
        QCOMPARE(port.at(0).at(0).toLongLong(), 47823);
        QCOMPARE(written.size(), 1);
        QCOMPARE(written.at(0).at(0).toString(), QStringLiteral("webhookPort"));

        settings.setQuietHours(QuietHours::tenToEight);
        settings.setLowThreshold(10);
        settings.setEnabled(Provider::chatgpt, true);
        const QDateTime until = QDateTime::fromSecsSinceEpoch(1'800'003'600, QTimeZone::utc());
        settings.setMutedUntil(until);
        {
            Defaults reread(path());
            QCOMPARE(reread.string("quietHours"), std::optional<QString>("tenToEight"));
            QCOMPARE(reread.integer("lowThreshold"), std::optional<qint64>(10));
            QCOMPARE(reread.boolValue("enabledChatGPT"), std::optional(true));
            QCOMPARE(reread.date("mutedUntil"), std::optional(until));
        }

        // An absent time removes its key.
        QSignalSpy muted(&settings, &AppSettings::mutedUntilChanged);
        settings.setMutedUntil(std::nullopt);
        QCOMPARE(muted.size(), 1);
        QVERIFY(!fileObject().contains("mutedUntil"));
        // An optional that wraps an invalid QDateTime does hold a value, yet it is treated as
        // absent: the getter returns an empty optional and no key is written.
        settings.setLastWeeklySummary(QDateTime());
        QVERIFY(!settings.lastWeeklySummary().has_value());
        QVERIFY(!fileObject().contains("lastWeeklySummary"));

        // The values survive a restart.
        Defaults again(path());
        AppSettings reloaded(again);
        QCOMPARE(reloaded.barStyle(), BarStyle::twinBars);
        QCOMPARE(reloaded.quietHours(), QuietHours::tenToEight);
        QCOMPARE(reloaded.lowThreshold(), 10);
        QCOMPARE(reloaded.enabledProviders(), QList<Provider>{Provider::chatgpt});
    }

    void resetAllEmptiesTheDomainAndReloads() {
        QJsonObject stored = freshFile();
        stored.insert("claudeAskUsage", true);
        stored.insert("enabledClaude", true);
        stored.insert("barStyle", "pie");
        stored.insert("mutedUntil", dateValue(1.9e9));
        stored.insert("usage.snapshot.v1", QJsonObject{{"$data", "e30="}});
        stored.insert("resetReminders.v1", QJsonObject{{"claude.fiveHour", 1.8e9}});
        stored.insert("homeBookmark", QJsonObject{{"$data", "L2hvbWU="}});
        writeFile(stored);

        Defaults defaults(path());
        AppSettings settings(defaults);
        QVERIFY(settings.claudeAskUsage());
        QCOMPARE(settings.barStyle(), BarStyle::pie);
        // Added only now because loading removes this key; in the file above it would be gone
        // before resetAll() runs.
        defaults.setValue("sourceClaude", "webhook");

        // The spies start after loading and so count only what resetAll() sends. One signal with
        // the final value is expected for each: claudeAskUsage must report false once, without
        // first publishing its own default, true.
        QSignalSpy ask(&settings, &AppSettings::claudeAskUsageChanged);
        QSignalSpy style(&settings, &AppSettings::barStyleChanged);
        QSignalSpy muted(&settings, &AppSettings::mutedUntilChanged);
        settings.resetAll();

        QCOMPARE(fileObject(), freshFile());
        QCOMPARE(defaults.keys().size(), freshFile().size());
        QVERIFY(!settings.claudeAskUsage());
        QVERIFY(!settings.enabledClaude());
        QCOMPARE(settings.barStyle(), BarStyle::classic);
        QVERIFY(!settings.mutedUntil().has_value());
        QCOMPARE(ask.size(), 1);
        QCOMPARE(ask.at(0).at(0).toBool(), false);
        QCOMPARE(style.size(), 1);
        QCOMPARE(style.at(0).at(0).value<BarStyle>(), BarStyle::classic);
        QCOMPARE(muted.size(), 1);
    }

    // A percentage is low from 1 up to and including the threshold, and only while the colour is
    // switched on. With a threshold of 20, 20 is low and 21 is not.
    void isLow_data() {
        QTest::addColumn<bool>("on");
        QTest::addColumn<qint64>("threshold");
        QTest::addColumn<qint64>("percent");
        QTest::addColumn<bool>("low");
        QTest::newRow("zero is never low") << true << qint64(20) << qint64(0) << false;
        QTest::newRow("1") << true << qint64(20) << qint64(1) << true;
        QTest::newRow("at threshold") << true << qint64(20) << qint64(20) << true;
        QTest::newRow("above threshold") << true << qint64(20) << qint64(21) << false;
        QTest::newRow("30 of 30") << true << qint64(30) << qint64(30) << true;
        QTest::newRow("11 of 10") << true << qint64(10) << qint64(11) << false;
        QTest::newRow("negative") << true << qint64(20) << qint64(-5) << false;
        QTest::newRow("off at 5") << false << qint64(20) << qint64(5) << false;
        QTest::newRow("off at 20") << false << qint64(20) << qint64(20) << false;
    }
    void isLow() {
        QFETCH(bool, on);
        QFETCH(qint64, threshold);
        QFETCH(qint64, percent);
        QFETCH(bool, low);
        Defaults defaults(path());
        AppSettings settings(defaults);
        settings.setLowColorOn(on);
        settings.setLowThreshold(threshold);
        QCOMPARE(settings.isLow(percent), low);
    }

    void isMuted() {
        // Time moves only when the test advances it, so the limit is hit to the second: muted for
        // 60 s, still muted after 59, over after 60. The clock is declared first and so outlives
        // the settings that use it.
        ManualClock clock;
        Defaults defaults(path());
        AppSettings settings(defaults, clock);
        QVERIFY(!settings.isMuted());
        settings.setMutedUntil(clock.now().addSecs(60));
        QVERIFY(settings.isMuted());
        clock.advance(59);
        QVERIFY(settings.isMuted());
        clock.advance(1);
        QVERIFY(!settings.isMuted()); // at the time itself, muting is over
        clock.advance(1);
        QVERIFY(!settings.isMuted());
    }

    void providers_data() {
        QTest::addColumn<bool>("claude");
        QTest::addColumn<bool>("chatgpt");
        QTest::addColumn<bool>("showClaude");
        QTest::addColumn<bool>("showChatGPT");
        QTest::addColumn<QList<Provider>>("enabled");
        QTest::addColumn<QList<Provider>>("bar");
        using L = QList<Provider>;
        const Provider c = Provider::claude;
        const Provider g = Provider::chatgpt;
        // The two lists differ: enabled follows the enabled switches alone, while bar also drops a
        // provider whose show switch is off. In the last row Claude is enabled but hidden, which
        // leaves the bar empty. Both lists put Claude first.
        QTest::newRow("both shown") << true << true << true << true << L{c, g} << L{c, g};
        QTest::newRow("claude hidden") << true << true << false << true << L{c, g} << L{g};
        QTest::newRow("chatgpt hidden") << true << true << true << false << L{c, g} << L{c};
        QTest::newRow("none enabled") << false << false << true << true << L{} << L{};
        QTest::newRow("only chatgpt") << false << true << true << true << L{g} << L{g};
        QTest::newRow("only claude, hidden") << true << false << false << true << L{c} << L{};
    }
    void providers() {
        QFETCH(bool, claude);
        QFETCH(bool, chatgpt);
        QFETCH(bool, showClaude);
        QFETCH(bool, showChatGPT);
        QFETCH(QList<Provider>, enabled);
        QFETCH(QList<Provider>, bar);
        Defaults defaults(path());
        AppSettings settings(defaults);
        settings.setEnabled(Provider::claude, claude);
        settings.setEnabled(Provider::chatgpt, chatgpt);
        settings.setShowClaude(showClaude);
        settings.setShowChatGPT(showChatGPT);
        QCOMPARE(settings.isEnabled(Provider::claude), claude);
        QCOMPARE(settings.isEnabled(Provider::chatgpt), chatgpt);
        QCOMPARE(settings.enabledClaude(), claude);
        QCOMPARE(settings.enabledProviders(), enabled);
        QCOMPARE(settings.barProviders(), bar);
    }

    void unreadableFileIsKeptAside() {
        QDir().mkpath(QFileInfo(path()).path());
        QFile f(path());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("{ not json");
        f.close();
        Defaults defaults(path());
        AppSettings settings(defaults);
        // Broken JSON is handled like an empty store: the defaults are written under the usual
        // name, and a ".bad" file beside it keeps the user's damaged one from being lost.
        QCOMPARE(fileObject(), freshFile());
        QVERIFY(QFile::exists(path() + ".bad"));
        // init() removes only the main file, so the one set aside has to go here.
        QFile::remove(path() + ".bad");
    }
};

QTEST_GUILESS_MAIN(TestAppSettings)
#include "TestAppSettings.moc"
