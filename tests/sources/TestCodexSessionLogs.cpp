/*
 * Tests how rate-limit records are found in Codex session logs and turned into usage updates.
 * Helpers build JSON lines, write them as log files into a temporary home with a chosen
 * modification time, and call the reader with the fixed time t0. A read yields a signature of the
 * logs it chose and, if a newer record was found, a snapshot; tests feed both back in to check
 * that repeated reads stay quiet. Other tests skip the folder search and call the tail search, the
 * snapshot conversion or the date parser directly. A process-wide count of opened files shows when
 * the disk was left alone.
 */
#include "sources/CodexSessionLogs.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>

using namespace lumenvane;

namespace {

// Stands in for the current time in the reader. File ages are set relative to it as well, so age
// limits and reset times don't depend on the clock of the machine.
const QDateTime t0 = QDateTime(QDate(2026, 5, 4), QTime(12, 0), QTimeZone::utc());

// Gives the share used, while the tests check the share remaining: 10 used is expected back as 90.
// The reset is relative, one hour, so its absolute time depends on which moment it is counted
// from.
QJsonObject window(double used, qint64 minutes) {
    return QJsonObject{{"used_percent", used}, {"window_minutes", minutes}, {"resets_in_seconds", 3600}};
}

// Builds a rate_limits object with a 300-minute (5-hour) primary window and a 10080-minute (7-day)
// secondary one. The default 40 used explains the weekly 60 expected in many tests. Passing
// std::nullopt leaves the secondary key out altogether, which differs from a null value.
QJsonObject limits(double primaryUsed, std::optional<double> secondaryUsed = 40.0, const QString& plan = "plus") {
    QJsonObject o{{"primary", window(primaryUsed, 300)}, {"plan_type", plan}};
    if (secondaryUsed)
        o.insert("secondary", window(*secondaryUsed, 10080));
    return o;
}

// Compact JSON has no line breaks of its own, so the added newline makes exactly one log line.
QByteArray line(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

// The limits sit two levels down, under payload, while the stamp is at the top level. The stamp is
// passed as text so that tests can use forms the date parser refuses.
QByteArray record(const QString& stamp, const QJsonObject& rateLimits) {
    const QJsonObject payload{{"type", "token_count"}, {"rate_limits", rateLimits}};
    return QJsonDocument(QJsonObject{{"timestamp", stamp}, {"type", "event_msg"}, {"payload", payload}})
               .toJson(QJsonDocument::Compact) +
           '\n';
}

// Lines that are valid JSON but hold no rate_limits key. They put distance between records, or
// between a record and the end of the file.
QByteArray chatter(int n) {
    QByteArray out;
    for (int i = 0; i < n; ++i)
        out += line(QJsonObject{{"timestamp", "2026-05-04T10:00:00.000Z"},
                                {"type", "response_item"},
                                {"payload", QJsonObject{{"type", "message"}, {"text", "hello"}}}});
    return out;
}

} // namespace

// Qt Test pairs a slot named x_data with x: the first fills a table, and the second runs once for
// each row, fetching columns by name. A column renamed in one must be renamed in the other.
class TestCodexSessionLogs : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_home;

    // The temporary home starts out empty, so this folder does not exist until a test creates it;
    // the missing-folder case relies on that.
    QString sessions() const { return m_home->filePath(".codex/sessions"); }

    // A log under .codex/sessions, modified `minutesAgo` before t0.
    QString writeLog(const QString& relative, const QByteArray& content, double minutesAgo) {
        // The relative path may name subfolders, which are created first. Opening with WriteOnly
        // truncates, so writing to the same path again replaces the log rather than appending to
        // it.
        const QString path = QDir(sessions()).filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(path));
        f.write(content);
        // Close before setting the time: a buffered write flushed later would move the
        // modification time back to the real present.
        f.close();
        touch(path, minutesAgo);
        return path;
    }

    // ReadWrite keeps the content, and the file has to be open for setFileTime to work. Fractions
    // of a minute count: 0.5 becomes -30,000 ms, thus 30 seconds before t0.
    static void touch(const QString& path, double minutesAgo) {
        QFile f(path);
        f.open(QIODevice::ReadWrite);
        f.setFileTime(t0.addMSecs(qint64(-minutesAgo * 60'000)), QFileDevice::FileModificationTime);
    }

    // The empty defaults stand for a first read, with no stamp and no signature known yet. Later
    // reads pass the values from an earlier result.
    std::optional<CodexSessionLogs::Result> read(const QString& newerThan = {}, const QString& logsSeen = {}) {
        return CodexSessionLogs::codex(sessions(), newerThan, logsSeen, t0);
    }

private slots:
    // Qt Test calls this before each test function and each data row, so no row sees the logs of
    // another. Replacing the pointer deletes the previous folder.
    void init() { m_home = std::make_unique<QTemporaryDir>(); }

    void missingFolderGivesNothingEmptyFolderGivesEmptySignature() {
        // A missing folder gives no result at all, whereas an existing folder without usable logs
        // gives a result with an empty signature. Callers can tell the two apart.
        QVERIFY(!read());
        QDir().mkpath(sessions());
        // Nine days old, so it is left out by age although its name and content are fine.
        writeLog("2026/04/20/rollout-old.jsonl", record("2026-04-20T00:00:00.000Z", limits(10)), 60 * 24 * 9);
        // The counter runs on across tests, so it is compared with an earlier value and not with
        // zero.
        const qint64 opened = CodexSessionLogs::openedFiles();
        const auto r = read();
        QVERIFY(r);
        QVERIFY(!r->snapshot);
        QCOMPARE(r->logs, QString());
        QCOMPARE(CodexSessionLogs::openedFiles(), opened);
    }

    void selectsTheFiveNewestLogs() {
        // The sixth file holds the newest record by its stamp but is the oldest file.
        for (int i = 0; i < 5; ++i)
            writeLog(QString("2026/05/04/rollout-%1.jsonl").arg(i),
                     chatter(3) + record(QString("2026-05-04T11:0%1:00.000Z").arg(i), limits(10 + i)), 10 + i);
        writeLog("2026/05/03/rollout-sixth.jsonl", record("2026-05-04T11:59:00.000Z", limits(99)), 100);
        // Never selected: wrong prefix, wrong extension, hidden folder, too old.
        writeLog("2026/05/04/session-x.jsonl", record("2026-05-04T11:58:00.000Z", limits(98)), 1);
        // At one minute old, these would rank ahead of rollout-0, and their 11:58 stamp would beat
        // 11:04. Picking up a wrongly named or hidden one would therefore change the result.
        writeLog("2026/05/04/rollout-x.jsonl.bak", record("2026-05-04T11:58:00.000Z", limits(98)), 1);
        writeLog("2026/05/04/rollout-x.json", record("2026-05-04T11:58:00.000Z", limits(98)), 1);
        writeLog(".hidden/rollout-x.jsonl", record("2026-05-04T11:58:00.000Z", limits(98)), 1);
        // One minute past eight days.
        writeLog("2026/04/01/rollout-x.jsonl", record("2026-05-04T11:58:00.000Z", limits(98)), 60 * 24 * 8 + 1);

        const auto r = read();
        QVERIFY(r && r->snapshot);
        // The latest stamp wins among the chosen files, not the newest file: rollout-4 is the
        // oldest of the five at 14 minutes, but its 11:04 is the latest stamp. It has 14 used,
        // hence 86 remaining below.
        QCOMPARE(r->snapshot->stamp, QString("2026-05-04T11:04:00.000Z"));
        QCOMPARE(r->snapshot->updates.size(), 1);
        const UsageUpdate& u = r->snapshot->updates.first();
        QCOMPARE(u.provider, Provider::chatgpt);
        QCOMPARE(u.plan, std::optional<QString>("Plus"));
        QCOMPARE(u.windows.at(LimitKind::fiveHour).remaining, 86);
        QCOMPARE(u.windows.at(LimitKind::weekly).remaining, 60);
        QCOMPARE(u.observedAt, std::optional<QDateTime>(QDateTime(QDate(2026, 5, 4), QTime(11, 4), QTimeZone::utc())));

        // Newest first, five entries, each path@seconds.
        const QStringList entries = r->logs.split('|');
        QCOMPARE(entries.size(), 5);
        // The order follows modification time: rollout-0 was changed 10 minutes before t0 and
        // rollout-4 14 minutes before.
        QVERIFY(entries.first().startsWith(QDir(sessions()).filePath("2026/05/04/rollout-0.jsonl") + '@'));
        QVERIFY(entries.last().startsWith(QDir(sessions()).filePath("2026/05/04/rollout-4.jsonl") + '@'));
        QVERIFY(!r->logs.contains("sixth"));
    }

    void unchangedLogsAreNotOpened() {
        const QString path = writeLog("rollout-a.jsonl", record("2026-05-04T11:00:00.000Z", limits(10)), 5);
        const auto first = read();
        QVERIFY(first && first->snapshot);

        qint64 opened = CodexSessionLogs::openedFiles();
        // With the signature unchanged, the read ends before any file is opened and returns the
        // same signature without a snapshot.
        const auto again = read(first->snapshot->stamp, first->logs);
        QVERIFY(again && !again->snapshot);
        QCOMPARE(again->logs, first->logs);
        QCOMPARE(CodexSessionLogs::openedFiles(), opened);

        // Same stamp in a changed file: read, but nothing newer to hand over.
        touch(path, 1);
        // The new modification time changes the signature, so the file is opened once more. Its
        // 11:00 stamp equals the one passed in and so does not count as newer.
        const auto touched = read(first->snapshot->stamp, first->logs);
        QVERIFY(touched && !touched->snapshot);
        QVERIFY(touched->logs != first->logs);
        QCOMPARE(CodexSessionLogs::openedFiles(), opened + 1);

        // A newer record is handed over.
        writeLog("rollout-a.jsonl",
                 record("2026-05-04T11:00:00.000Z", limits(10)) + record("2026-05-04T11:01:00.000Z", limits(20)), 0.5);
        // Passes the signature from the touched read, as a caller would that keeps the latest one.
        // The rewritten log ends with the 11:01 record, 20 used, so 80 remain.
        const auto newer = read(first->snapshot->stamp, touched->logs);
        QVERIFY(newer && newer->snapshot);
        QCOMPARE(newer->snapshot->updates.first().windows.at(LimitKind::fiveHour).remaining, 80);
    }

    void aChangeWithinOneMillisecondIsNoticed() {
        // Codex may append twice within a millisecond, and a read can fall between the two writes.
        const QString path = writeLog("rollout-a.jsonl", record("2026-05-04T11:00:00.000Z", limits(10)), 0);
        const QByteArray native = QFile::encodeName(path);
        // Sets the time through the system call because QDateTime stops at milliseconds.
        // UTIME_OMIT leaves the access time alone. A QCOMPARE failing in here returns from the
        // lambda only, not from the test.
        const auto setModified = [&](long nanoseconds) {
            const timespec times[2] = {{0, UTIME_OMIT}, {t0.toSecsSinceEpoch() - 60, nanoseconds}};
            QCOMPARE(::utimensat(AT_FDCWD, native.constData(), times, 0), 0);
        };
        // 100,000 ns is 0.1 ms and the later 900,000 ns is 0.9 ms. Both round down to millisecond
        // 0 of the same second, so a signature cut to milliseconds would show the same time twice.
        setModified(100'000);
        const auto first = read();
        QVERIFY(first && first->snapshot);

        QFile f(path);
        QVERIFY(f.open(QIODevice::Append));
        f.write(record("2026-05-04T11:00:30.000Z", limits(30)));
        // The append must reach the file before the time is set, or closing it would replace the
        // chosen time.
        f.close();
        setModified(900'000); // the same millisecond
        const auto second = read(first->snapshot->stamp, first->logs);
        QVERIFY(second);
        QVERIFY(second->logs != first->logs);
        QVERIFY(second->snapshot);
        QCOMPARE(second->snapshot->stamp, QString("2026-05-04T11:00:30.000Z"));
    }

    void recordChoice_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("stamp"); // empty: no snapshot
        QTest::addColumn<qint64>("fiveHour");
        QTest::addColumn<bool>("noWeekly");
        QTest::addColumn<bool>("observed");

        // Stands last in its file with the later stamp, 11:05, yet the record before it is
        // expected: the search has to go on backwards past a foreign limit_id.
        QJsonObject other = limits(77);
        other.insert("limit_id", "codex_other");
        QJsonObject codexNamed = limits(30);
        codexNamed.insert("limit_id", "codex");
        QJsonObject numericId = limits(31);
        numericId.insert("limit_id", 7); // not a text: counts as "codex"

        QTest::newRow("another limit_id passed over")
            << record("2026-05-04T11:00:00.000Z", codexNamed) + record("2026-05-04T11:05:00.000Z", other)
            << "2026-05-04T11:00:00.000Z" << qint64(70) << false << true;
        QTest::newRow("limit_id not a text") << record("2026-05-04T11:00:00.000Z", numericId)
                                             << "2026-05-04T11:00:00.000Z" << qint64(69) << false << true;
        QTest::newRow("no secondary") << record("2026-05-04T11:00:00.000Z", limits(25, std::nullopt))
                                      << "2026-05-04T11:00:00.000Z" << qint64(75) << true << true;
        // The stamp text is still returned and compared as it stands, but it does not parse as a
        // date, so observedAt stays empty.
        QTest::newRow("stamp without fraction")
            << record("2026-05-04T11:00:00Z", limits(25)) << "2026-05-04T11:00:00Z" << qint64(75) << false << false;
        // Within one file, position decides and not the stamp: the 10:00 record comes after the
        // 11:00 one, so 15 used gives 85.
        QTest::newRow("last line wins in the file") << record("2026-05-04T11:00:00.000Z", limits(5)) + chatter(2) +
                                                           record("2026-05-04T10:00:00.000Z", limits(15))
                                                    << "2026-05-04T10:00:00.000Z" << qint64(85) << false << true;
        QTest::newRow("neither window an object")
            << record("2026-05-04T11:00:00.000Z", QJsonObject{{"primary", 5}, {"secondary", QJsonValue()}}) << QString()
            << qint64(0) << false << false;
        QTest::newRow("parser refuses") << record("2026-05-04T11:00:00.000Z", QJsonObject{{"secondary", QJsonObject{}}})
                                        << QString() << qint64(0) << false << false;
        QTest::newRow("stamp not a text")
            << line(QJsonObject{{"timestamp", 5},
                                {"payload", QJsonObject{{"rate_limits", QJsonObject{{"primary", window(1, 300)}}}}}})
            << QString() << qint64(0) << false << false;
        // The words occur in the line only inside a string value, so payload has no such key and
        // there is no record.
        QTest::newRow("key only in a text") << line(QJsonObject{{"timestamp", "2026-05-04T11:00:00.000Z"},
                                                                {"payload", QJsonObject{{"text", "\"rate_limits\""}}}})
                                            << QString() << qint64(0) << false << false;
    }

    void recordChoice() {
        QFETCH(QByteArray, content);
        QFETCH(QString, stamp);
        QFETCH(qint64, fiveHour);
        QFETCH(bool, noWeekly);
        QFETCH(bool, observed);
        writeLog("rollout-a.jsonl", content, 1);
        const auto r = read();
        QVERIFY(r);
        // The signature names the log even if no usable record was found in it.
        QVERIFY(!r->logs.isEmpty());
        // For rows without a snapshot the remaining columns are fillers and are not checked.
        if (stamp.isEmpty()) {
            QVERIFY(!r->snapshot);
            return;
        }
        QVERIFY(r->snapshot);
        QCOMPARE(r->snapshot->stamp, stamp);
        const UsageUpdate& u = r->snapshot->updates.first();
        QCOMPARE(u.windows.at(LimitKind::fiveHour).remaining, fiveHour);
        QCOMPARE(u.noWeeklyLimit, noWeekly);
        // A missing weekly window is told twice: the flag is set and the map has no weekly entry.
        // Use count before at, which throws for a missing key.
        QCOMPARE(u.windows.count(LimitKind::weekly), noWeekly ? 0u : 1u);
        QCOMPARE(u.observedAt.has_value(), observed);

        // The same stamp again hands nothing over.
        const auto repeat = read(stamp);
        // The signature argument was left empty here, so the equal stamp alone holds the snapshot
        // back.
        QVERIFY(repeat && !repeat->snapshot);
    }

    void equalStampsPreferTheNewerFile() {
        writeLog("rollout-old.jsonl", record("2026-05-04T11:00:00.000Z", limits(10)), 10);
        writeLog("rollout-new.jsonl", record("2026-05-04T11:00:00.000Z", limits(20)), 5);
        const auto r = read();
        QVERIFY(r && r->snapshot);
        // 80 comes from the newer file with 20 used; the older one would give 90.
        QCOMPARE(r->snapshot->updates.first().windows.at(LimitKind::fiveHour).remaining, 80);
    }

    void onlyTheLastHalfMebibyteIsSearched() {
        const QByteArray early = record("2026-05-04T11:59:00.000Z", limits(1));
        const QByteArray late = record("2026-05-04T11:00:00.000Z", limits(50));
        QByteArray filler = chatter(1);
        QByteArray padding;
        // Adds whole lines until the padding alone is at least as long as the tail, which puts
        // anything written before it out of reach.
        while (padding.size() < CodexSessionLogs::tailBytes)
            padding += filler;

        // The early record lies before the tail: the later one in the tail is found.
        const QString longLog = writeLog("rollout-long.jsonl", early + padding + late, 1);
        QVERIFY(QFileInfo(longLog).size() > CodexSessionLogs::tailBytes);
        // Calls the tail search directly, without the choice of files or the stamp comparison.
        auto rec = CodexSessionLogs::lastRateLimits(longLog);
        QVERIFY(rec);
        QCOMPARE(rec->stamp, QString("2026-05-04T11:00:00.000Z"));

        // Only a record before the tail: nothing.
        const QString noTail = writeLog("rollout-notail.jsonl", early + padding, 1);
        QVERIFY(!CodexSessionLogs::lastRateLimits(noTail));

        // A record cut by the tail's start (here just its first byte) is not decoded, though it still holds the
        // key; one plain line fills the rest of the tail.
        const qsizetype fill = CodexSessionLogs::tailBytes - (early.size() - 1);
        const QByteArray cut = early + "{\"x\":\"" + QByteArray(fill - 9, 'a') + "\"}\n";
        // Checks the arithmetic itself, so a change to the record or the tail length can't quietly
        // turn this into another case.
        QVERIFY(cut.sliced(1).size() == CodexSessionLogs::tailBytes &&
                cut.sliced(1, early.size() - 1).contains("\"rate_limits\""));
        QVERIFY(!CodexSessionLogs::lastRateLimits(writeLog("rollout-cut.jsonl", cut, 1)));

        // A short file is read whole, its first line included.
        const QString shortLog = writeLog("rollout-short.jsonl", early + chatter(3), 1);
        rec = CodexSessionLogs::lastRateLimits(shortLog);
        QVERIFY(rec);
        QCOMPARE(rec->stamp, QString("2026-05-04T11:59:00.000Z"));
    }

    void badLogsAreSkipped_data() {
        QTest::addColumn<QByteArray>("content");
        // Multiplying by an odd number modulo 256 runs through all byte values, newlines and zeros
        // included. The key is inserted so that a search for it has something to hit.
        QByteArray binary(200'000, '\0');
        for (int i = 0; i < binary.size(); ++i)
            binary[i] = char((i * 7919) % 256);
        binary.insert(1000, "\"rate_limits\"");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("binary") << binary;
        // The 20 bytes removed take the newline and closing brace with them, while the rate_limits
        // key stays in place.
        QTest::newRow("truncated record") << record("2026-05-04T11:00:00.000Z", limits(10)).chopped(20);
        QTest::newRow("malformed") << QByteArray("{\"rate_limits\": [}\n{\"payload\":\"rate_limits\"\n");
        QTest::newRow("array line") << QByteArray("[\"rate_limits\"]\n");
        // A valid line, but at 700,000 letters it is longer than the half mebibyte searched, so
        // its start with the key lies before the tail.
        QTest::newRow("one huge line") << "{\"payload\":{\"rate_limits\":{}},\"x\":\"" + QByteArray(700'000, 'a') +
                                              "\"}";
        // The nesting is far too deep for a parser that recurses without a limit; the file must
        // count as having no record and not bring the reader down.
        QTest::newRow("deep nesting") << QByteArray(100'000, '[') + "\"rate_limits\"";
    }

    void badLogsAreSkipped() {
        QFETCH(QByteArray, content);
        writeLog("rollout-bad.jsonl", content, 1);
        const auto r = read();
        QVERIFY(r);
        QVERIFY(!r->snapshot);
        // A bad log still goes into the signature, so it isn't opened again until something
        // changes.
        QVERIFY(r->logs.contains("rollout-bad.jsonl@"));
    }

    void oddEntriesAreNotOpened() {
        // A directory that carries a valid log name.
        QDir().mkpath(QDir(sessions()).filePath("rollout-folder.jsonl"));
        // A FIFO under a log's name must not block the reader.
        const QByteArray fifo = QFile::encodeName(QDir(sessions()).filePath("rollout-fifo.jsonl"));
        // Opening a FIFO for reading normally waits until a writer appears, and none ever does
        // here.
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        writeLog("rollout-good.jsonl", record("2026-05-04T11:00:00.000Z", limits(10)), 1);
        const auto r = read();
        QVERIFY(r && r->snapshot);
        QVERIFY(!r->logs.contains("fifo") && !r->logs.contains("folder"));
        // The tail search has to refuse the FIFO by itself too, since this call doesn't pass
        // through the choice of files.
        QVERIFY(!CodexSessionLogs::lastRateLimits(QString::fromUtf8(fifo)));
    }

    // Records as Codex 0.45 (relative resets), 0.50 and 0.177 (absolute resets) write them, the last also with
    // only a weekly limit, which it writes under "primary".
    void realRecords_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<qint64>("readAfter"); // seconds after the record
        QTest::addColumn<qint64>("fiveHour");  // -1: none
        QTest::addColumn<QDateTime>("fiveHourReset");
        QTest::addColumn<qint64>("weekly");
        QTest::addColumn<QDateTime>("weeklyReset");

        // The record was written at 00:55:57.054. Relative resets keep those 54 ms, while the
        // absolute ones are whole Unix seconds.
        const QDateTime stamp45(QDate(2026, 12, 18), QTime(0, 55, 57, 54), QTimeZone::utc());
        const auto unix = [](qint64 s) { return QDateTime::fromSecsSinceEpoch(s, QTimeZone::utc()); };
        QTest::newRow("0.45, read at once") << "codex-0.45.jsonl" << qint64(1) << qint64(77) << stamp45.addSecs(7200)
                                            << qint64(59) << stamp45.addSecs(400'000);
        // Three hours on, the reset still counts from the record: it has passed.
        QTest::newRow("0.45, read 3 h later") << "codex-0.45.jsonl" << qint64(3 * 3600) << qint64(77)
                                              << stamp45.addSecs(7200) << qint64(59) << stamp45.addSecs(400'000);
        QTest::newRow("0.50") << "codex-0.50.jsonl" << qint64(1) << qint64(77) << unix(1797562557) << qint64(59)
                              << unix(1797955357);
        QTest::newRow("0.177") << "codex-0.177.jsonl" << qint64(1) << qint64(77) << unix(1797562539) << qint64(59)
                               << unix(1797955339);
        QTest::newRow("0.177, weekly only") << "codex-0.177-weekly-only.jsonl" << qint64(1) << qint64(-1) << QDateTime()
                                            << qint64(60) << unix(1797855325);
    }
    void realRecords() {
        QFETCH(QString, file);
        QFETCH(qint64, readAfter);
        QFETCH(qint64, fiveHour);
        QFETCH(QDateTime, fiveHourReset);
        QFETCH(qint64, weekly);
        QFETCH(QDateTime, weeklyReset);

        // Reads stored sample logs and not the temporary home. The two literals join at compile
        // time, so LUMENVANE_TEST_DATA must be defined as a string literal.
        const auto rec = CodexSessionLogs::lastRateLimits(QStringLiteral(LUMENVANE_TEST_DATA "/local/") + file);
        QVERIFY(rec);
        const std::optional<QDateTime> stamp = CodexSessionLogs::codexDate(rec->stamp);
        QVERIFY(stamp);
        // The time of the read is given apart from the stamp. In the row read three hours later
        // the reset at stamp + 7200 s is an hour past, and it must be neither moved nor dropped.
        const auto snap = CodexSessionLogs::snapshot(*rec, stamp->addSecs(readAfter));
        QVERIFY(snap);
        QCOMPARE(snap->updates.size(), 1);
        const UsageUpdate& u = snap->updates.first();
        QCOMPARE(u.provider, Provider::chatgpt);
        QVERIFY(!u.plan); // Codex writes "plan_type": null
        QCOMPARE(u.observedAt, stamp);
        QCOMPARE(u.windows.count(LimitKind::fiveHour), fiveHour < 0 ? 0u : 1u);
        if (fiveHour >= 0) {
            QCOMPARE(u.windows.at(LimitKind::fiveHour).remaining, fiveHour);
            QCOMPARE(u.windows.at(LimitKind::fiveHour).resetsAt, std::optional<QDateTime>(fiveHourReset));
        }
        // A weekly-only record says the 5-hour window is gone, not merely unmentioned.
        QCOMPARE(u.gone, fiveHour < 0 ? std::set<LimitKind>{LimitKind::fiveHour} : std::set<LimitKind>{});
        QCOMPARE(u.windows.at(LimitKind::weekly).remaining, weekly);
        QCOMPARE(u.windows.at(LimitKind::weekly).resetsAt, std::optional<QDateTime>(weeklyReset));
        QVERIFY(!u.noWeeklyLimit);
    }

    void windowsPlacedByTheirLength_data() {
        QTest::addColumn<QJsonValue>("primary");
        QTest::addColumn<QJsonValue>("secondary");
        QTest::addColumn<qint64>("fiveHour"); // remaining; -1: none
        QTest::addColumn<qint64>("weekly");   // remaining; -1: none
        QTest::addColumn<bool>("noWeekly");
        QTest::addColumn<bool>("fiveHourGone");

        // Leaving out the minutes omits the key, so the window carries no length. None of these
        // windows names a reset time, and they are still accepted.
        const auto w = [](double used, std::optional<double> minutes) -> QJsonValue {
            QJsonObject o{{"used_percent", used}};
            if (minutes)
                o.insert("window_minutes", *minutes);
            return o;
        };
        // Null means the key is there without a window; the Undefined used below means there is no
        // key.
        const QJsonValue null(QJsonValue::Null);
        QTest::newRow("in their slots") << w(10, 300) << w(20, 10080) << qint64(90) << qint64(80) << false << false;
        QTest::newRow("weekly alone under primary")
            << w(40, 10080) << null << qint64(-1) << qint64(60) << false << true;
        QTest::newRow("weekly alone, no secondary key")
            << w(40, 10080) << QJsonValue(QJsonValue::Undefined) << qint64(-1) << qint64(60) << false << true;
        // Lengths override the slots if they settle both windows: the 300-minute one under
        // secondary becomes the 5-hour window with 90 remaining.
        QTest::newRow("slots swapped") << w(40, 10080) << w(10, 300) << qint64(90) << qint64(60) << false << false;
        QTest::newRow("5-hour alone under secondary")
            << null << w(10, 300) << qint64(90) << qint64(-1) << true << false;
        QTest::newRow("no lengths: by slot") << w(10, {}) << w(20, {}) << qint64(90) << qint64(80) << false << false;
        QTest::newRow("primary without length, alone")
            << w(10, {}) << null << qint64(90) << qint64(-1) << true << false;
        QTest::newRow("unknown length: by slot")
            << w(10, 60) << w(20, 1440) << qint64(90) << qint64(80) << false << false;
        QTest::newRow("both weekly: by slot")
            << w(10, 10080) << w(20, 10080) << qint64(90) << qint64(80) << false << false;
        // A length that settles only one window against a silent partner doesn't move it: the
        // 10080-minute primary stays in the 5-hour slot, with 90 remaining.
        QTest::newRow("weekly and a slot-only window")
            << w(10, 10080) << w(20, {}) << qint64(90) << qint64(80) << false << false;
        // An object that does not read as a window is no word on the window.
        QTest::newRow("5-hour unreadable") << QJsonValue(QJsonObject{{"used_percent", "ten"}, {"window_minutes", 300}})
                                           << w(20, 10080) << qint64(-1) << qint64(80) << false << false;
    }
    void windowsPlacedByTheirLength() {
        QFETCH(QJsonValue, primary);
        QFETCH(QJsonValue, secondary);
        QFETCH(qint64, fiveHour);
        QFETCH(qint64, weekly);
        QFETCH(bool, noWeekly);
        QFETCH(bool, fiveHourGone);

        // This local hides the limits() helper for the rest of the function.
        QJsonObject limits;
        limits.insert("primary", primary);
        if (!secondary.isUndefined())
            limits.insert("secondary", secondary);
        const auto snap = CodexSessionLogs::snapshot({"2026-05-04T11:00:00.000Z", limits}, t0);
        QVERIFY(snap);
        const UsageUpdate& u = snap->updates.first();
        QCOMPARE(u.windows.count(LimitKind::fiveHour), fiveHour < 0 ? 0u : 1u);
        if (fiveHour >= 0)
            QCOMPARE(u.windows.at(LimitKind::fiveHour).remaining, fiveHour);
        QCOMPARE(u.windows.count(LimitKind::weekly), weekly < 0 ? 0u : 1u);
        if (weekly >= 0)
            QCOMPARE(u.windows.at(LimitKind::weekly).remaining, weekly);
        // The two absences are reported differently: a lone 5-hour window sets noWeeklyLimit,
        // while a lone weekly one puts fiveHour into gone. Weekly itself is not put there in these
        // rows.
        QCOMPARE(u.noWeeklyLimit, noWeekly);
        QCOMPARE(u.gone.count(LimitKind::fiveHour), fiveHourGone ? 1u : 0u);
        QVERIFY(!u.gone.count(LimitKind::weekly));
    }

    void relativeResetCountsFromTheRecord_data() {
        QTest::addColumn<QString>("stamp");
        QTest::addColumn<QDateTime>("reset");
        // 11:00 plus the 3600 seconds from window() gives 12:00, which is t0. Counting from the
        // read would give 13:00, as in the row below.
        QTest::newRow("stamp read") << "2026-05-04T11:00:00.000Z"
                                    << QDateTime(QDate(2026, 5, 4), QTime(12, 0), QTimeZone::utc());
        // A stamp that does not read leaves the time of the read.
        QTest::newRow("stamp unreadable") << "2026-05-04T11:00:00Z" << t0.addSecs(3600);
    }
    void relativeResetCountsFromTheRecord() {
        QFETCH(QString, stamp);
        QFETCH(QDateTime, reset);
        const auto snap = CodexSessionLogs::snapshot({stamp, limits(10)}, t0);
        QVERIFY(snap);
        QCOMPARE(snap->updates.first().windows.at(LimitKind::fiveHour).resetsAt, std::optional<QDateTime>(reset));
    }

    // The fraction is required: the same stamp without milliseconds is refused, which is why such
    // records have no observedAt and count their resets from the read.
    void codexDate() {
        QCOMPARE(CodexSessionLogs::codexDate("2025-01-31T12:34:56.789Z"),
                 std::optional<QDateTime>(QDateTime(QDate(2025, 1, 31), QTime(12, 34, 56, 789), QTimeZone::utc())));
        QVERIFY(!CodexSessionLogs::codexDate("2025-01-31T12:34:56Z"));
        QVERIFY(!CodexSessionLogs::codexDate("yesterday"));
    }
};

// Runs with QCoreApplication, so no display is needed. The moc include after it is required
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestCodexSessionLogs)
#include "TestCodexSessionLogs.moc"
