#include "sources/ClaudeConfig.h"
#include "sources/JsonMembers.h"
#include "sources/LocalUsageReader.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace lumenvane;

// How the bytes of .claude.json are read: the same document reads the same however it is spelt, a file Qt's
// JSON reader takes is never refused, and a file that is not JSON anywhere in it counts as no file. A file too
// large to hold, streamed past, reads exactly as the same bytes held whole do.

namespace {

const QDateTime t0 = QDateTime(QDate(2026, 5, 4), QTime(12, 0), QTimeZone::utc());

QByteArray fixture() {
    QFile f(QStringLiteral(LUMENVANE_TEST_DATA "/local/claude.json"));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing fixture");
    return f.readAll();
}

// The fixture with `member` as its first member.
QByteArray first(const QByteArray& member) {
    QByteArray bytes = fixture();
    return bytes.insert(bytes.indexOf('{') + 1, member + ',');
}

// The fixture with `member` as its last member.
QByteArray last(const QByteArray& member) {
    QByteArray bytes = fixture();
    return bytes.insert(bytes.lastIndexOf('}'), ',' + member);
}

std::optional<LocalUsageReader::ClaudeResult> read(const QByteArray& bytes) {
    return LocalUsageReader::parseClaude(
        bytes, [](const QString&) { return std::optional<LocalUsageReader::DesktopSample>(); }, 0, t0);
}

} // namespace

class TestClaudeConfigBytes : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // Streamed from a file, and in pieces of every size that cuts tokens and characters: the same values as the
    // bytes held whole, or none alike.
    void sameWhenStreamed(const QByteArray& bytes) {
        const std::optional<ClaudeConfig> whole = ClaudeConfigFile::parse(bytes);
        const QString path = m_dir.filePath(".claude.json");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size());
        f.close();
        QCOMPARE(ClaudeConfigFile::readStreamed(path), whole);
        for (const qsizetype piece : {1, 2, 3, 5, 64, 4096}) {
            const JsonMembers members = JsonMembers::scan(bytes, {"oauthAccount", "cachedUsageUtilization"},
                                                          ClaudeConfigFile::maxMemberBytes, piece);
            QCOMPARE(members.outcome() == JsonMembers::Outcome::object, bool(whole));
        }
    }

private slots:
    void spellings_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("sameAsFixture");
        const QByteArray deep = "\"deep\":" + QByteArray(1100, '[') + QByteArray(1100, ']');
        QTest::newRow("as it is") << fixture() << true;
        QTest::newRow("byte-order mark") << "\xef\xbb\xbf" + fixture() << true;
        QTest::newRow("no white space") << QByteArray(fixture()).replace('\n', "").replace("  ", "") << true;
        QTest::newRow("integer beyond 64 bits") << last("\"n\":123456789012345678901234567890") << true;
        QTest::newRow("lone surrogate escape") << last("\"s\":\"\\ud800\"") << true;
        QTest::newRow("number too small for a double") << last("\"n\":1e-400") << true;
        // simdjson refuses the first, Qt's reader the second: one file with both still reads.
        QTest::newRow("integer beyond 64 bits and a number too small for a double")
            << last("\"n\":123456789012345678901234567890,\"m\":[-1e-400,\"1e-400\"]") << true;
        QTest::newRow("lone surrogate escape and a number too small for a double")
            << last("\"s\":\"\\ud800\",\"m\":0.1e-399") << true;
        QTest::newRow("unknown escape") << last("\"s\":\"\\x\"") << true;
        QTest::newRow("raw control character") << last("\"s\":\"a\x01b\"") << true;
        QTest::newRow("number as 1e1 in the usage")
            << QByteArray(fixture()).replace("\"utilization\": 31.5", "\"utilization\": 3.15e1") << true;
        QTest::newRow("an earlier account of another user")
            << first(R"("oauthAccount":{"accountUuid":"acc-other","organizationUuid":"org-other"})") << true;
        QTest::newRow("a later account of another user")
            << last(R"("oauthAccount":{"accountUuid":"acc-other","organizationUuid":"org-other"})") << false;
        QTest::newRow("a later cache of another user")
            << last(
                   R"("cachedUsageUtilization":{"fetchedAtMs":1777895400000,"accountUuid":"acc-other","utilization":{}})")
            << false;
        QTest::newRow("broken literal after the keys") << last("\"b\":tru") << false;
        QTest::newRow("number out of range after the keys") << last("\"n\":1e400") << false;
        QTest::newRow("too deep after the keys") << last(deep) << false;
        QTest::newRow("broken UTF-8 after the keys") << last("\"s\":\"\xff\"") << false;
        QTest::newRow("garbage after the object") << fixture() + "x" << false;
        QTest::newRow("two objects") << fixture() + fixture() << false;
        QTest::newRow("cut short") << fixture().chopped(3) << false;
        QTest::newRow("in an array") << "[" + fixture() + "]" << false;
        // What a reader that streams the file past must tell apart.
        QTest::newRow("escaped name of a later account")
            << last(R"("oauth\u0041ccount":{"accountUuid":"acc-other","organizationUuid":"org-other"})") << false;
        QTest::newRow("the name deeper down")
            << last(R"("p":{"oauthAccount":{"accountUuid":"acc-other"},"x":["cachedUsageUtilization",{}]})") << true;
        QTest::newRow("the name as a value") << last(R"("s":"oauthAccount","t":["cachedUsageUtilization"])") << true;
        QTest::newRow("text in other scripts")
            << last("\"s\":\"caf\\u00e9 \xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 \\\" \\\\\"") << true;
        QTest::newRow("nesting of 1024") << last("\"d\":" + QByteArray(1023, '[') + QByteArray(1023, ']')) << true;
        QTest::newRow("nesting of 1025") << last("\"d\":" + QByteArray(1024, '[') + QByteArray(1024, ']')) << false;
        QTest::newRow("cut UTF-8") << last("\"s\":\"\xe6\x97\"") << false;
        QTest::newRow("bad \\u escape") << last("\"s\":\"\\u12g4\"") << false;
        QTest::newRow("leading zero") << last("\"n\":012") << false;
        // Qt's reader takes a number without digits on one side of its point, simdjson none too small for a double.
        QTest::newRow("number without digits after the point") << last("\"n\":[1.,-.5,0.e1]") << true;
        QTest::newRow("such a number too small for a double") << last("\"n\":1.e-400") << false;
        QTest::newRow("exponent without digits") << last("\"n\":1e+") << false;
        QTest::newRow("escaped character beyond ASCII") << last("\"s\":\"\\\xc3\xa9\"") << false;
        QTest::newRow("bare word") << last("\"n\":nul") << false;
        QTest::newRow("missing colon") << last("\"n\" 1") << false;
        QTest::newRow("trailing comma") << last("\"n\":1,") << false;
        QTest::newRow("white space only") << QByteArray(" \n") << false;
    }

    void spellings() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, sameAsFixture);
        const std::optional<LocalUsageReader::ClaudeResult> expected = read(fixture());
        QVERIFY(expected);
        const std::optional<LocalUsageReader::ClaudeResult> actual = read(bytes);
        sameWhenStreamed(bytes);
        if (!sameAsFixture) {
            QVERIFY(!actual);
            return;
        }
        QVERIFY(actual);
        QCOMPARE(actual->fetchedAt, expected->fetchedAt);
        QVERIFY(actual->updates == expected->updates);
        QCOMPARE(actual->updates.first().plan, std::optional<QString>(QStringLiteral("Max")));
    }

    // The fixture with a few bytes changed to what JSON is made of, many times over: streamed in pieces, each
    // takes or refuses the file as the readers of the whole file do, and gives the same values.
    void damagedFilesReadAsWhenHeldWhole() {
        static constexpr char kBytes[] = "\"\\{}[],:-+.0123456789eEtrufalsn u\x01\x80\xbf\xc3\xe6\xf0\xff";
        const QByteArray original = fixture();
        QRandomGenerator random(43);
        int taken = 0;
        for (int round = 0; round < 3000; ++round) {
            QByteArray bytes = original;
            for (int n = 1 + int(random.bounded(3)); n > 0; --n) {
                const qsizetype at = random.bounded(bytes.size());
                const char c = kBytes[random.bounded(int(sizeof kBytes) - 1)];
                switch (random.bounded(3)) {
                case 0:
                    bytes[at] = c;
                    break;
                case 1:
                    bytes.insert(at, c);
                    break;
                default:
                    bytes.remove(at, 1);
                }
            }
            const std::optional<ClaudeConfig> whole = ClaudeConfigFile::parse(bytes);
            taken += whole ? 1 : 0;
            for (const qsizetype piece : {qsizetype(1), qsizetype(7), bytes.size()}) {
                const JsonMembers members = JsonMembers::scan(bytes, {"oauthAccount", "cachedUsageUtilization"},
                                                              ClaudeConfigFile::maxMemberBytes, piece);
                QVERIFY2((members.outcome() == JsonMembers::Outcome::object) == bool(whole), bytes.constData());
            }
            if (round % 10 == 0) {
                sameWhenStreamed(bytes);
                if (QTest::currentTestFailed())
                    return;
            }
        }
        // Both kinds came up.
        QVERIFY(taken > 100 && taken < 2900);
    }

    // A number too small for a double reads as zero whichever reader takes the file: simdjson, or Qt's when an
    // integer beyond 64 bits elsewhere makes simdjson refuse it.
    void tooSmallANumberReadsAsZeroOnBothReaders() {
        const QByteArray tiny = QByteArray(fixture()).replace("\"utilization\": 31.5", "\"utilization\": 1e-400");
        const QByteArray mixed =
            QByteArray(tiny).insert(tiny.lastIndexOf('}'), ",\"n\":123456789012345678901234567890");
        const std::optional<LocalUsageReader::ClaudeResult> fast = read(tiny);
        const std::optional<LocalUsageReader::ClaudeResult> fallback = read(mixed);
        QVERIFY(fast && fallback);
        QCOMPARE(fast->updates.first().windows.at(LimitKind::fiveHour).remaining, 100);
        QVERIFY(fallback->updates == fast->updates);
        QCOMPARE(fallback->fetchedAt, fast->fetchedAt);
    }

    // A file well above the usual size, then usual ones again (the parser gives up the large file's buffers
    // then): each reads as it should.
    void largeFileBetweenUsualOnes() {
        const QByteArray large = last("\"padding\":\"" + QByteArray(6 * 1024 * 1024, 'x') + "\"");
        const QByteArray broken = fixture().chopped(3);
        for (const QByteArray& bytes : {fixture(), large, large, fixture(), broken, fixture()}) {
            const std::optional<LocalUsageReader::ClaudeResult> result = read(bytes);
            QCOMPARE(bool(result), bytes != broken);
            if (result)
                QVERIFY(result->updates == read(fixture())->updates);
        }
    }

    // The bytes may come with spare room after them (which saves a copy) or exactly sized; both read alike.
    void spareRoomAfterTheBytes() {
        const QByteArray exact = fixture();
        QByteArray roomy = exact;
        roomy.reserve(exact.size() + 4096);
        // Garbage in the spare room must not be read as part of the file.
        roomy.append(QByteArray(1000, '}'));
        roomy.truncate(exact.size());
        QVERIFY(roomy.capacity() - roomy.size() >= 64);
        QVERIFY(read(roomy) && read(exact));
        QVERIFY(read(roomy)->updates == read(exact)->updates);
        // Without its closing brace the file is no JSON, even with the brace lying in the spare room behind it.
        QByteArray cut = exact.left(exact.lastIndexOf('}'));
        cut.reserve(exact.size() + 4096);
        const qsizetype size = cut.size();
        cut.append("}   ");
        cut.truncate(size);
        QVERIFY(cut.capacity() - cut.size() >= 64);
        QVERIFY(!read(cut));
    }
};

QTEST_GUILESS_MAIN(TestClaudeConfigBytes)
#include "TestClaudeConfigBytes.moc"
