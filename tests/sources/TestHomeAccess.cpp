/*
 * Checks that a folder becomes the granted home only if it is the user's real home, whether it
 * comes from the stored bookmark or from the chooser. A test seeds or reads the settings through
 * Defaults, builds a HomeAccess on them, and lets a fake prompter give the folder that
 * requestAccess asks for. Results are read in three places: home(), the homeChanged signal, and a
 * second Defaults opened on the same path, which shows what was really stored. The tests share one
 * temporary folder tree and a static override of the real home, so init sets the override and
 * removes the settings file before each test or data row.
 */
#include "sources/HomeAccess.h"

#include "common/EnvGuard.h"
#include "platform/Defaults.h"
#include "platform/UserDatabase.h"
#include "sources/HomeAccessPrompter.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <pwd.h>

using namespace lumenvane;

namespace {

// Stands in for the dialogs: it records what it was asked to show and hands back a prepared
// answer, so a test can check both sides of requestAccess without a user.
class FakePrompter : public HomeAccessPrompter {
public:
    // Unset stands for a chooser that was dismissed, which is the state a test gets when it
    // assigns nothing.
    std::optional<QString> answer;
    int chooserRuns = 0;
    // Arguments of the latest chooser run; a further run overwrites them, so check chooserRuns
    // along with them.
    QString start, prompt, message;
    QList<QPair<QString, QString>> alerts;

    // Answers at once, or (answersLater) keeps the callback for the test to answer, as the portal's
    // chooser does from the event loop.
    bool answersLater = false;
    // Filled by chooseFolder when answersLater is set. It outlives the HomeAccess that passed it,
    // which lets a test answer after that object is gone.
    Chosen pending;

    // With answersLater unset, done runs before this returns, so the whole grant or refusal has
    // happened by the time requestAccess comes back to the test.
    void chooseFolder(const QString& s, const QString& p, const QString& m, Chosen done) override {
        ++chooserRuns;
        start = s;
        prompt = p;
        message = m;
        if (answersLater)
            pending = std::move(done);
        else
            done(answer);
    }
    void showAlert(const QString& title, const QString& text) override { alerts.append({title, text}); }
};

} // namespace

class TestHomeAccess : public QObject {
    Q_OBJECT
private:
    // One folder for the whole run: directories and links made in initTestCase stay for later
    // tests, while the settings file is removed by init.
    QTemporaryDir m_dir;
    QString root() const { return m_dir.path(); }
    QString home() const { return root() + QStringLiteral("/home/ada"); }
    QString defaultsPath() const { return root() + QStringLiteral("/cfg/defaults.json"); }
    // "@" at the start of a table entry stands for the temporary folder.
    QString expand(const QString& s) const { return s.startsWith('@') ? root() + s.mid(1) : s; }

    // Collects the first argument of each emission in order. A grant followed by its withdrawal
    // would read as the path and then an empty string.
    static QStringList values(const QSignalSpy& spy) {
        QStringList out;
        for (const auto& args : spy)
            out << args.at(0).toString();
        return out;
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir().mkpath(home() + QStringLiteral("/projects")));
        // /link -> the home folder, /up -> the folder above it.
        QVERIFY(QFile::link(home(), root() + QStringLiteral("/link")));
        // This link leads to the parent of the home, so it must be refused although the home can
        // be reached through it.
        QVERIFY(QFile::link(root() + QStringLiteral("/home"), root() + QStringLiteral("/up")));
    }

    void init() {
        // Set again before each test because some tests replace or clear the override, and it is
        // static, so it would otherwise carry over into the next one.
        HomeAccess::setRealHomeOverride(home());
        QFile::remove(defaultsPath());
    }

    // Clears the static override, which does not end with this test object.
    void cleanupTestCase() { HomeAccess::setRealHomeOverride(std::nullopt); }

    // Each row gives the raw stored bytes and the home they should restore. Accepted rows are
    // paths that lead to the real home; the others lead elsewhere, do not exist, or are not a
    // usable absolute path.
    void restoresOnlyABookmarkOfTheRealHome_data() {
        QTest::addColumn<QByteArray>("bookmark");
        QTest::addColumn<QString>("expectedHome"); // empty: nothing granted and the bookmark is deleted

        const QString h = QStringLiteral("@/home/ada");
        QTest::newRow("real home") << expand(h).toUtf8() << h;
        // The home is reported in cleaned form: /home/ada/projects/../ under the temporary folder
        // becomes /home/ada there. The stored bytes are expected to stay as written.
        QTest::newRow("dots and trailing slash") << expand(h + "/projects/../").toUtf8() << h;
        // The link itself is expected as the home, not the folder it leads to: the target decides
        // whether it matches, the chosen spelling is kept.
        QTest::newRow("symbolic link to home") << expand("@/link").toUtf8() << QStringLiteral("@/link");
        QTest::newRow("parent folder") << expand("@/home").toUtf8() << QString();
        QTest::newRow("subfolder") << expand(h + "/projects").toUtf8() << QString();
        QTest::newRow("link to the parent") << expand("@/up").toUtf8() << QString();
        QTest::newRow("folder that is gone") << expand("@/gone").toUtf8() << QString();
        QTest::newRow("relative path") << QByteArray("home/ada") << QString();
        // The bytes 0xff and 0xfe cannot occur in UTF-8, so no path can be decoded from them.
        QTest::newRow("not UTF-8") << QByteArray("/\xff\xfe") << QString();
        // The key is present with no bytes in it, which differs from having no key; it must be
        // deleted like the other refused bookmarks.
        QTest::newRow("empty") << QByteArray() << QString();
    }
    void restoresOnlyABookmarkOfTheRealHome() {
        QFETCH(QByteArray, bookmark);
        QFETCH(QString, expectedHome);
        {
            // The inner scope ends this Defaults before the next one is opened, so the bookmark is
            // read back from the path as it would be at a new launch.
            Defaults d(defaultsPath());
            d.setValue(HomeAccess::grantKey, bookmark);
        }
        Defaults defaults(defaultsPath());
        HomeAccess access(defaults);
        // expand returns an empty string unchanged, so the same comparison also covers the rows
        // that expect no grant.
        QCOMPARE(access.home(), expand(expectedHome));
        if (expectedHome.isEmpty())
            QVERIFY(!Defaults(defaultsPath()).contains(HomeAccess::grantKey));
        else
            QCOMPARE(Defaults(defaultsPath()).data(HomeAccess::grantKey), std::optional<QByteArray>(bookmark));
    }

    void withoutBookmarkNothingIsGranted() {
        Defaults defaults(defaultsPath());
        defaults.setValue(QStringLiteral("other"), true);
        HomeAccess access(defaults);
        QVERIFY(access.home().isEmpty());
        // The unrelated key must be the sole one left: starting without a bookmark neither adds a
        // grant nor disturbs other settings.
        QCOMPARE(Defaults(defaultsPath()).keys(), QStringList{QStringLiteral("other")});
    }

    // Every row starts from an existing grant of the real home.
    void requestAccessAcceptsOnlyTheRealHome_data() {
        QTest::addColumn<QString>("choice");  // "cancel": the chooser is dismissed
        QTest::addColumn<QString>("granted"); // the new home, empty when the choice is refused or cancelled
        QTest::addColumn<bool>("alert");

        QTest::newRow("cancelled") << "cancel" << QString() << false;
        QTest::newRow("same folder again") << "@/home/ada"
                                           << "@/home/ada" << false;
        // Ends in "/..", then "/.", so cleaning gives /home/ada again; the cleaned path is what
        // must be both granted and stored.
        QTest::newRow("dots and trailing slash") << "@/home/ada/projects/../."
                                                 << "@/home/ada" << false;
        // The trailing slash goes but the link stays, so the result is @/link and not @/home/ada.
        QTest::newRow("symbolic link to home") << "@/link/"
                                               << "@/link" << false;
        QTest::newRow("parent folder") << "@/home" << QString() << true;
        QTest::newRow("subfolder") << "@/home/ada/projects" << QString() << true;
        QTest::newRow("symbolic link to the parent") << "@/up" << QString() << true;
        QTest::newRow("missing folder") << "@/gone" << QString() << true;
    }
    void requestAccessAcceptsOnlyTheRealHome() {
        QFETCH(QString, choice);
        QFETCH(QString, granted);
        QFETCH(bool, alert);

        Defaults defaults(defaultsPath());
        defaults.setValue(HomeAccess::grantKey, home().toUtf8());
        FakePrompter prompter;
        HomeAccess access(defaults, &prompter);
        // Confirms that the constructor restored the earlier grant; without it, the later check
        // that a refusal leaves the grant alone would prove nothing.
        QCOMPARE(access.home(), home());
        QSignalSpy spy(&access, &HomeAccess::homeChanged);

        // For a cancelled row the answer stays unset, so the chooser reports no choice rather than
        // an empty path.
        if (choice != QLatin1String("cancel"))
            prompter.answer = expand(choice);
        access.requestAccess();

        QCOMPARE(prompter.chooserRuns, 1);
        // The chooser must open at the real home, so that accepting the proposed folder is already
        // the right choice.
        QCOMPARE(prompter.start, home());
        QCOMPARE(prompter.prompt, QStringLiteral("Allow Access"));
        QCOMPARE(prompter.message,
                 QStringLiteral("Lumenvane reads Claude Code's and Codex's usage from your home folder "
                                "(~/.claude.json and ~/.codex). Choose your home folder to allow it. Lumenvane "
                                "does not write to the usage files."));

        if (alert) {
            // Exactly one alert, and its text names the real home, so the user learns which folder
            // to pick.
            QCOMPARE(prompter.alerts.size(), 1);
            QCOMPARE(prompter.alerts.first().first, QStringLiteral("Choose your home folder"));
            QCOMPARE(prompter.alerts.first().second,
                     QStringLiteral("Claude Code and Codex keep their usage in your home folder (") + home() +
                         QStringLiteral("). Choose that folder to grant access."));
        } else {
            QVERIFY(prompter.alerts.isEmpty());
        }

        if (granted.isEmpty()) {
            // Refused or cancelled: the earlier grant stands untouched.
            QCOMPARE(spy.count(), 0);
            QCOMPARE(access.home(), home());
            QCOMPARE(Defaults(defaultsPath()).data(HomeAccess::grantKey), std::optional(home().toUtf8()));
        } else {
            // Absent first, so that subscribers react even to the same folder.
            QCOMPARE(values(spy), (QStringList{QString(), expand(granted)}));
            QCOMPARE(access.home(), expand(granted));
            QCOMPARE(Defaults(defaultsPath()).data(HomeAccess::grantKey), std::optional(expand(granted).toUtf8()));
            // The next launch restores the same grant.
            Defaults again(defaultsPath());
            // Builds a new HomeAccess from the stored bytes, so a grant saved in a form the
            // constructor would reject fails here.
            QCOMPARE(HomeAccess(again).home(), expand(granted));
        }
    }

    void failedBookmarkShowsTheErrorAndChangesNothing() {
        // The real home itself is missing, so the choice matches but cannot be bookmarked.
        const QString missing = root() + QStringLiteral("/home/nobody");
        // Choice and real home are the same path, which gets past the comparison; the folder's
        // absence then makes the later step fail. init puts the usual override back for the next
        // test.
        HomeAccess::setRealHomeOverride(missing);
        Defaults defaults(defaultsPath());
        FakePrompter prompter;
        prompter.answer = missing;
        HomeAccess access(defaults, &prompter);
        QSignalSpy spy(&access, &HomeAccess::homeChanged);

        access.requestAccess();

        QCOMPARE(prompter.alerts.size(), 1);
        QVERIFY2(prompter.alerts.first().first.contains(missing), qPrintable(prompter.alerts.first().first));
        // Tells this failure apart from the refusal of a wrong folder, which has this fixed title.
        QVERIFY(prompter.alerts.first().first != QStringLiteral("Choose your home folder"));
        QCOMPARE(spy.count(), 0);
        QVERIFY(access.home().isEmpty());
        QVERIFY(!Defaults(defaultsPath()).contains(HomeAccess::grantKey));
    }

    // The answer comes after requestAccess has returned: the grant follows it then, and an answer that
    // comes after the access has gone (the application quitting under the chooser) changes nothing.
    void grantFollowsALaterAnswer() {
        Defaults defaults(defaultsPath());
        FakePrompter prompter;
        prompter.answersLater = true;
        {
            HomeAccess access(defaults, &prompter);
            access.requestAccess();
            QVERIFY(prompter.pending);
            QVERIFY(access.home().isEmpty());
            prompter.pending(home());
            QCOMPARE(access.home(), home());
            // Removes the grant just made, so that the second half starts with nothing stored and
            // its final check can detect a late write.
            access.revoke();
        }

        // Held by pointer so it can be destroyed while the prompter and the settings live on.
        auto access = std::make_unique<HomeAccess>(defaults, &prompter);
        // Drops the first callback, so the check after the next request proves that a new one was
        // handed over.
        prompter.pending = nullptr;
        access->requestAccess();
        QVERIFY(prompter.pending);
        access.reset();
        // The callback runs after its HomeAccess is destroyed, so it has to notice this and return
        // without touching the object or the settings.
        prompter.pending(home());
        QVERIFY(!Defaults(defaultsPath()).contains(HomeAccess::grantKey));
        QVERIFY(prompter.alerts.isEmpty());
    }

    void requestWithoutPrompterDoesNothing() {
        Defaults defaults(defaultsPath());
        HomeAccess access(defaults);
        QSignalSpy spy(&access, &HomeAccess::homeChanged);
        // Must come before the call. Qt Test also fails the test if the expected warning never
        // arrives, so this checks the message as well as silencing it.
        QTest::ignoreMessage(QtWarningMsg, "HomeAccess: no prompter to ask for the home folder");
        access.requestAccess();
        QCOMPARE(spy.count(), 0);
    }

    void revokeForgetsTheGrant() {
        Defaults defaults(defaultsPath());
        defaults.setValue(HomeAccess::grantKey, home().toUtf8());
        HomeAccess access(defaults);
        QCOMPARE(access.home(), home());
        QSignalSpy spy(&access, &HomeAccess::homeChanged);

        access.revoke();
        // One emission with an empty path, unlike a renewed grant, which publishes the empty path
        // and then the new home.
        QCOMPARE(values(spy), QStringList{QString()});
        QVERIFY(access.home().isEmpty());
        QVERIFY(!defaults.contains(HomeAccess::grantKey));
        Defaults again(defaultsPath());
        QVERIFY(HomeAccess(again).home().isEmpty());
    }

    void revokeWithoutGrantStillClearsAndPublishes() {
        Defaults defaults(defaultsPath());
        HomeAccess access(defaults);
        // Stored after the constructor ran, since the constructor deletes a bookmark that is not
        // the real home. The object thus holds no grant while the key exists, and revoke must
        // still remove it.
        defaults.setValue(HomeAccess::grantKey, QByteArray("left over"));
        QSignalSpy spy(&access, &HomeAccess::homeChanged);

        access.revoke();
        QCOMPARE(values(spy), QStringList{QString()});
        QVERIFY(!Defaults(defaultsPath()).contains(HomeAccess::grantKey));
    }

    // Flatpak and Snap say so in the environment (Flatpak also with /.flatpak-info, which a test cannot
    // make: Sandbox's own test covers it); another platform's variable means nothing here.
    void sandboxTestReadsTheEnvironment_data() {
        QTest::addColumn<QByteArray>("variable"); // empty: none set
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("sandboxed");
        QTest::newRow("none") << QByteArray() << QByteArray() << false;
        QTest::newRow("Flatpak") << QByteArray("FLATPAK_ID") << QByteArray("app.lumenvane.Lumenvane") << true;
        // The presence of the variable counts, not its content, so a test for a non-empty value
        // would fail this row.
        QTest::newRow("Flatpak, empty value") << QByteArray("FLATPAK_ID") << QByteArray("") << true;
        QTest::newRow("Snap") << QByteArray("SNAP") << QByteArray("/snap/lumenvane/12") << true;
        QTest::newRow("macOS's container id") << QByteArray("APP_SANDBOX_CONTAINER_ID") << QByteArray("x") << false;
    }
    void sandboxTestReadsTheEnvironment() {
        QFETCH(QByteArray, variable);
        QFETCH(QByteArray, value);
        QFETCH(bool, sandboxed);
        // That file alone marks a Flatpak sandbox, so the rows expecting false could not hold
        // there.
        if (QFileInfo::exists(QStringLiteral("/.flatpak-info")))
            QSKIP("runs inside a Flatpak sandbox");
        EnvGuard flatpak("FLATPAK_ID");
        EnvGuard snap("SNAP");
        EnvGuard other("APP_SANDBOX_CONTAINER_ID");
        // Both are cleared first, so that the environment the test was started from cannot decide
        // the result; the row then sets at most one variable.
        qunsetenv("FLATPAK_ID");
        qunsetenv("SNAP");
        if (!variable.isEmpty())
            QVERIFY(qputenv(variable.constData(), value));
        QCOMPARE(HomeAccess::isSandboxed(), sandboxed);

        // Sandboxed or not, a grant of the real home is restored and can be renewed.
        Defaults defaults(defaultsPath());
        defaults.setValue(HomeAccess::grantKey, home().toUtf8());
        FakePrompter prompter;
        prompter.answer = home();
        HomeAccess access(defaults, &prompter);
        QCOMPARE(access.home(), home());
        access.requestAccess();
        QCOMPARE(access.home(), home());
    }

    void realHomeComesFromTheUserDatabase() {
        // With the override in place realHome would not reach the user database. init sets it
        // again for the next test.
        HomeAccess::setRealHomeOverride(std::nullopt);
        EnvGuard guard("HOME");
        // A sandbox points HOME elsewhere; the real home does not follow it.
        const QString elsewhere = root() + QStringLiteral("/container");
        QVERIFY(QDir().mkpath(elsewhere));
        qputenv("HOME", QFile::encodeName(elsewhere));

        const passwd* entry = getpwuid(getuid());
        QVERIFY(entry && entry->pw_dir && *entry->pw_dir);
        const QString expected = QDir::cleanPath(QFile::decodeName(entry->pw_dir));
        // The lookup gives the entry as it is written, whereas realHome gives it cleaned: an entry
        // of /home/ada/ is expected here with its slash and below as /home/ada.
        QCOMPARE(userDatabaseHome(currentUserId()), std::optional(QFile::decodeName(entry->pw_dir)));
        QCOMPARE(HomeAccess::realHome(), expected);

        // A user id without an entry falls back to the platform's home directory.
        unsigned int unused = 4'000'000'000u;
        // Counts down to an id that has no entry: if 4000000000 were taken, 3999999999 would be
        // tried next. The start value does not fit a signed 32-bit int, hence the unsigned type.
        while (getpwuid(uid_t(unused)))
            --unused;
        QCOMPARE(userDatabaseHome(unused), std::nullopt);
        // The fallback does follow HOME, which this test pointed at the container folder above.
        QCOMPARE(HomeAccess::realHomeOfUser(unused), elsewhere);
    }
};

// Runs with a QCoreApplication, so no display is needed; the fake prompter takes the place of the
// dialogs.
QTEST_GUILESS_MAIN(TestHomeAccess)
#include "TestHomeAccess.moc"
