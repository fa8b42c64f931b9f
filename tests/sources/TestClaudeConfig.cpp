#include "sources/ClaudeConfig.h"

#include "sources/ClaudeUsageRefresher.h"
#include "sources/LocalUsageReader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace lumenvane;
using namespace std::chrono_literals;

// .claude.json is read once per change, whoever asks: the local reader and the usage refresher share one
// reading.
class TestClaudeConfig : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    QString file() const { return m_dir.filePath(".claude.json"); }
    bool write(const QByteArray& bytes, QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Truncate) {
        QFile f(file());
        return f.open(mode) && f.write(bytes) == bytes.size();
    }
    static QByteArray config(const QByteArray& fetchedAtMs) {
        return R"({"oauthAccount":{"accountUuid":"acc-1","organizationUuid":"org-1","profileFetchedAt":1},)"
               R"("cachedUsageUtilization":{"fetchedAtMs":)" +
               fetchedAtMs + R"(,"accountUuid":"acc-1","utilization":{"five_hour":{"utilization":10}}}})";
    }

private slots:
    void readOncePerChange() {
        QVERIFY(write(config("1797555234854")));
        const qint64 before = ClaudeConfigFile::parses();
        const auto first = ClaudeConfigFile::read(file(), 0ns);
        QVERIFY(first && first->fetchedAtMs == 1797555234854.0);
        QCOMPARE(first->account, std::optional<QByteArray>(R"({"accountUuid":"acc-1","organizationUuid":"org-1"})"));
        // Unchanged: the same reading, for either of its users.
        QVERIFY(ClaudeConfigFile::read(file(), 0ns));
        const QDateTime now = QDateTime::fromMSecsSinceEpoch(1797555234854 + 60'000, QTimeZone::utc());
        QVERIFY(LocalUsageReader::claude(ToolLocations::of(m_dir.path(), {}, {}), 0, now));
        QCOMPARE(ClaudeUsageRefresher::savedCheck(file(), now).fetchedAt,
                 std::optional(QDateTime::fromMSecsSinceEpoch(1797555234854, QTimeZone::utc())));
        QCOMPARE(ClaudeConfigFile::parses(), before + 1);

        // Rewritten in place: read again.
        QVERIFY(write(config("17975552999990")));
        QCOMPARE(ClaudeConfigFile::read(file(), 0ns)->fetchedAtMs, std::optional(17975552999990.0));
        QCOMPARE(ClaudeConfigFile::parses(), before + 2);
        // Replaced by another file.
        QVERIFY(QFile::rename(file(), file() + ".old"));
        QVERIFY(write(config("1797555300000")));
        QCOMPARE(ClaudeConfigFile::read(file(), 0ns)->fetchedAtMs, std::optional(1797555300000.0));
        QCOMPARE(ClaudeConfigFile::parses(), before + 3);
        // Gone.
        QVERIFY(QFile::remove(file()));
        QVERIFY(!ClaudeConfigFile::read(file(), 0ns));
        QCOMPARE(ClaudeConfigFile::parses(), before + 3);
    }

    // A file changed just before it was read may change again within the same tick of the file clock, with
    // nothing to show for it but its content: it is read again until it has settled.
    void freshlyChangedFileIsReadAgain() {
        QVERIFY(write(config("1797555234854")));
        const qint64 before = ClaudeConfigFile::parses();
        QVERIFY(ClaudeConfigFile::read(file(), 1h));
        QVERIFY(ClaudeConfigFile::read(file(), 1h));
        QCOMPARE(ClaudeConfigFile::parses(), before + 2);
    }

    // A file above the usual size is read into memory of its own: it reads as its bytes do, through either
    // parser, and a cut one still counts as no file.
    void largeFileReadsAsItsBytes_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        const QByteArray padding = "\"projects\":\"" + QByteArray(ClaudeConfigFile::largeFileBytes, 'x') + "\",";
        QByteArray large = config("1797555234854");
        large.insert(1, padding);
        QTest::newRow("large") << large << true;
        // A number too large for 64 bits: only Qt's reader takes it.
        QTest::newRow("large, for Qt's reader")
            << QByteArray(large).insert(1, "\"big\":123456789012345678901234567890,") << true;
        QTest::newRow("large, cut") << large.left(large.lastIndexOf('}')) << false;
    }
    void largeFileReadsAsItsBytes() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        QVERIFY(bytes.size() > ClaudeConfigFile::largeFileBytes);
        QVERIFY(write(bytes));
        const std::optional<ClaudeConfig> read = ClaudeConfigFile::read(file(), 0ns);
        QCOMPARE(bool(read), valid);
        if (!read)
            return;
        const std::optional<ClaudeConfig> parsed = ClaudeConfigFile::parse(bytes);
        QVERIFY(parsed);
        QCOMPARE(read->fetchedAtMs, std::optional(1797555234854.0));
        QCOMPARE(read->account, parsed->account);
        QCOMPARE(read->utilization, parsed->utilization);
        QCOMPARE(read->cacheAccountUuid, std::optional<QString>("acc-1"));
    }

    // The file as Claude Code wrote it, grown by project history in front of what is read and after it (as its
    // "projects" grow over months), to sizes heavy users have: it reads as the file without that history does.
    void largeFileAsClaudeCodeWritesIt_data() {
        QTest::addColumn<qint64>("size");
        QTest::newRow("5 MiB") << qint64(5) * 1024 * 1024;
        QTest::newRow("40 MiB") << qint64(40) * 1024 * 1024;
    }
    void largeFileAsClaudeCodeWritesIt() {
        QFETCH(qint64, size);
        QFile fixture(QStringLiteral(LUMENVANE_TEST_DATA "/local/claude-code-max.json"));
        QVERIFY(fixture.open(QIODevice::ReadOnly));
        const QByteArray written = fixture.readAll();
        QByteArray projects = "\"projects\":{";
        for (int i = 0; projects.size() <= size / 2; ++i)
            projects += "\"/home/user/work/project-" + QByteArray::number(i) +
                        "\":{\"allowedTools\":[],\"history\":[{\"display\":\"fix the failing build in src/app and "
                        "run the tests again \\u2014 ânowâ\",\"pastedContents\":{}}],"
                        "\"mcpServers\":{},\"lastCost\":1.25e-3,\"hasTrustDialogAccepted\":true},";
        projects.chop(1);
        projects += "}";
        QByteArray large = written;
        large.insert(large.lastIndexOf('}'), ",\"late" + projects.mid(1));
        large.insert(large.indexOf('{') + 1, projects + ',');
        QVERIFY(large.size() > size);
        QVERIFY(write(large));
        const std::optional<ClaudeConfig> streamed = ClaudeConfigFile::read(file(), 0ns);
        const std::optional<ClaudeConfig> small = ClaudeConfigFile::parse(written);
        QVERIFY(streamed && small && small->fetchedAtMs && small->utilization);
        QCOMPARE(*streamed, *small);
        QCOMPARE(ClaudeConfigFile::problem(), std::nullopt);
    }

    // Nothing but regular files is read, however large the reader takes them to be; none of it waits.
    void refusedKinds_data() {
        QTest::addColumn<QString>("what");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("link to a FIFO") << "link to fifo";
        QTest::newRow("endless device") << "/dev/zero";
        QTest::newRow("folder") << "folder";
    }
    void refusedKinds() {
        QFETCH(QString, what);
        QFile::remove(file());
        QFile::remove(file() + ".fifo");
        if (what == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(file()).constData(), 0600), 0);
        else if (what == "link to fifo")
            QVERIFY(::mkfifo(QFile::encodeName(file() + ".fifo").constData(), 0600) == 0 &&
                    QFile::link(file() + ".fifo", file()));
        else if (what == "folder")
            QVERIFY(QDir().mkpath(file()));
        else
            QVERIFY(QFile::link(what, file()));
        QVERIFY(!ClaudeConfigFile::read(file(), 0ns));
        QVERIFY(!ClaudeConfigFile::readStreamed(file()));
        QCOMPARE(ClaudeConfigFile::problem(), std::nullopt);
        QFile::remove(file());
        QFile::remove(file() + ".fifo");
        QDir(file()).removeRecursively();
    }

    // What is past a limit that remains is said (in the diagnostics) while it lasts: a file over 1 GiB (a
    // sparse one here), or a member read that is over 1 MiB.
    void pastALimitIsTold() {
        QVERIFY(write(config("1797555234854")));
        QVERIFY(ClaudeConfigFile::read(file(), 0ns));
        QCOMPARE(ClaudeConfigFile::problem(), std::nullopt);
        {
            QFile f(file());
            QVERIFY(f.resize(ClaudeConfigFile::maxBytes + 1));
        }
        QVERIFY(!ClaudeConfigFile::read(file(), 0ns));
        QCOMPARE(ClaudeConfigFile::problem(), std::optional<QString>("larger than 1 GiB, not read"));
        // Asked again, unchanged, it stays said.
        QVERIFY(!ClaudeConfigFile::read(file(), 0ns));
        QCOMPARE(ClaudeConfigFile::problem(), std::optional<QString>("larger than 1 GiB, not read"));

        // A cache of over 1 MiB in a large file: the account still reads, the cache does not.
        QByteArray big = config("1797555234854");
        big.insert(big.indexOf("\"utilization\""),
                   "\"pad\":\"" + QByteArray(ClaudeConfigFile::maxMemberBytes, 'x') + "\",");
        big.insert(1, "\"projects\":\"" + QByteArray(ClaudeConfigFile::largeFileBytes, 'p') + "\",");
        QVERIFY(write(big));
        const std::optional<ClaudeConfig> read = ClaudeConfigFile::read(file(), 0ns);
        QVERIFY(read && read->accountUuid == "acc-1" && !read->fetchedAtMs && !read->utilization);
        QCOMPARE(ClaudeConfigFile::problem(),
                 std::optional<QString>("its account or usage is larger than 1 MiB, not read"));

        // Back within the limits: nothing to tell.
        QVERIFY(write(config("1797555234854")));
        QVERIFY(ClaudeConfigFile::read(file(), 0ns));
        QCOMPARE(ClaudeConfigFile::problem(), std::nullopt);
    }

    void notAnObjectOrNotAFile() {
        QVERIFY(write("[1,2]"));
        QVERIFY(!ClaudeConfigFile::read(file(), 0ns));
        QVERIFY(QFile::remove(file()));
        QVERIFY(QDir().mkpath(file()));
        QVERIFY(!ClaudeConfigFile::read(file(), 0ns));
    }
};

QTEST_GUILESS_MAIN(TestClaudeConfig)
#include "TestClaudeConfig.moc"
