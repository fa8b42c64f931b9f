/*
 * Checks which files and folders ToolLocations derives from a home folder and two optional
 * settings, and that a setting leading outside the home gives empty paths. Qt Test runs the
 * private slots: init() builds a small folder tree in a temporary folder, then locations() takes
 * one row of its table, or forHomeReadsTheEnvironment() sets real environment variables. Both
 * compare the result with paths built from the same m_home that init() has just set, so neither
 * test depends on the real home of the user running it.
 */
#include "sources/ToolLocations.h"

#include "common/EnvGuard.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace lumenvane;

// The slots share only the folder members, which init() replaces before each row and each plain
// test, so a test must not keep a path from an earlier run.
class TestToolLocations : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_top;
    // The home passed to ToolLocations. It is a subfolder of the temporary folder, so that there
    // is room beside it for paths that are outside the home but still removed with it.
    QString m_home;
    QString m_out;

    // "$HOME" and "$OUT" stand for the home folder and a folder beside it.
    QString expand(QString text) const { return text.replace("$HOME", m_home).replace("$OUT", m_out); }

private slots:
    // Assigning the new QTemporaryDir destroys the one before, which deletes its tree. A QVERIFY
    // that fails here makes Qt Test skip the row instead of running it on half a tree.
    void init() {
        m_top = std::make_unique<QTemporaryDir>();
        m_home = m_top->filePath("ada");
        m_out = m_top->filePath("srv");
        QVERIFY(QDir().mkpath(m_home + "/work"));
        QVERIFY(QDir().mkpath(m_out + "/claude"));
        // QFile::link takes the target first and the name of the link second: claude-link lies in
        // the home and points out of it, home-link lies outside and points in. The folders that
        // hold the links must exist by now.
        QVERIFY(QFile::link(m_out + "/claude", m_home + "/claude-link"));
        QVERIFY(QFile::link(m_home, m_out + "/home-link"));
    }

    // Qt Test fills this table before it calls init() for the first row, when m_home is still
    // empty. The rows therefore carry placeholders, and locations() expands them once the folders
    // exist.
    void locations_data() {
        QTest::addColumn<QString>("claudeDir");
        QTest::addColumn<QString>("codexHome");
        QTest::addColumn<QString>("config");   // empty: not read
        QTest::addColumn<QString>("projects"); // empty: not read
        QTest::addColumn<QString>("sessions"); // empty: not read

        // With nothing set, the config file lies beside the .claude folder, not in it. A set
        // folder holds both, as the next row shows.
        QTest::newRow("usual places") << ""
                                      << ""
                                      << "$HOME/.claude.json"
                                      << "$HOME/.claude/projects"
                                      << "$HOME/.codex/sessions";
        // The trailing slash and the double slash must be gone from the results:
        // "$HOME/work//codex" gives "$HOME/work/codex/sessions".
        QTest::newRow("set to folders in the home") << "$HOME/.config/claude-work/"
                                                    << "$HOME/work//codex"
                                                    << "$HOME/.config/claude-work/.claude.json"
                                                    << "$HOME/.config/claude-work/projects"
                                                    << "$HOME/work/codex/sessions";
        // The home counts as inside itself. Only the config path equals the usual one here;
        // projects and sessions move up directly below the home.
        QTest::newRow("set to the home itself") << "$HOME"
                                                << "$HOME"
                                                << "$HOME/.claude.json"
                                                << "$HOME/projects"
                                                << "$HOME/sessions";
        QTest::newRow("outside") << "$OUT/claude"
                                 << "$OUT/codex"
                                 << ""
                                 << ""
                                 << "";
        // Both begin with the home as text, yet lead out once ".." is resolved: the first ends at
        // "$OUT/claude", the second at the parent of the home.
        QTest::newRow("climbing out") << "$HOME/work/../../srv/claude"
                                      << "$HOME/.."
                                      << ""
                                      << ""
                                      << "";
        // A bare prefix test would accept these, as "/ada-old" begins with "/ada". The match has
        // to end at a folder boundary.
        QTest::newRow("a sibling sharing the home's name") << "$HOME-old/.claude"
                                                           << "$HOMEx"
                                                           << ""
                                                           << ""
                                                           << "";
        // Relative to a working folder, which differs from program to program.
        QTest::newRow("relative") << ".claude-work"
                                  << "work/codex"
                                  << ""
                                  << ""
                                  << "";
        // A link in the home folder is in it as written, like the usual places, which may be links too.
        QTest::newRow("a link in the home to elsewhere") << "$HOME/claude-link"
                                                         << "$HOME/claude-link/codex"
                                                         << "$HOME/claude-link/.claude.json"
                                                         << "$HOME/claude-link/projects"
                                                         << "$HOME/claude-link/codex/sessions";
        // A path elsewhere that leads into the home folder, also to a folder not made yet.
        QTest::newRow("a link elsewhere to the home") << "$OUT/home-link/work"
                                                      << "$OUT/home-link/new/codex"
                                                      << "$OUT/home-link/work/.claude.json"
                                                      << "$OUT/home-link/work/projects"
                                                      << "$OUT/home-link/new/codex/sessions";
    }
    void locations() {
        QFETCH(QString, claudeDir);
        QFETCH(QString, codexHome);
        QFETCH(QString, config);
        QFETCH(QString, projects);
        QFETCH(QString, sessions);
        const ToolLocations at = ToolLocations::of(m_home, expand(claudeDir), expand(codexHome));
        QCOMPARE(at.claudeConfig, expand(config));
        QCOMPARE(at.claudeProjects, expand(projects));
        QCOMPARE(at.codexSessions, expand(sessions));
        // The expected flag is read from the table: an empty path column means outside the home,
        // so a row cannot state paths and flag that disagree.
        QCOMPARE(at.claude.inHome, !config.isEmpty());
        QCOMPARE(at.codex.inHome, !sessions.isEmpty());
        // The variable is named only when a value was passed in, also when that value is refused
        // for lying outside the home.
        QCOMPARE(at.claude.variable, claudeDir.isEmpty() ? QString() : QStringLiteral("CLAUDE_CONFIG_DIR"));
        QCOMPARE(at.codex.variable, codexHome.isEmpty() ? QString() : QStringLiteral("CODEX_HOME"));
        // The folder is named as set, so that the user recognises it.
        if (!at.claude.inHome)
            QCOMPARE(at.claude.path, claudeDir.startsWith('$') ? QDir::cleanPath(expand(claudeDir)) : claudeDir);
        // The desktop app has no such variable.
        QCOMPARE(at.desktopSamples, m_home + "/.config/Claude/plan-usage-history.json");
    }

    // The environment of the process is what the programs started in the same session see; empty counts as
    // not set.
    void forHomeReadsTheEnvironment() {
        // The guards come before the first qputenv, one for each variable that the test changes.
        EnvGuard claude("CLAUDE_CONFIG_DIR");
        EnvGuard codex("CODEX_HOME");
        qputenv("CLAUDE_CONFIG_DIR", QFile::encodeName(m_home + "/work/claude"));
        qputenv("CODEX_HOME", "");
        // The variables must be set before this call. The folder work/claude was never made, so
        // the result cannot depend on its existence.
        const ToolLocations at = ToolLocations::forHome(m_home);
        QCOMPARE(at.claudeConfig, m_home + "/work/claude/.claude.json");
        QCOMPARE(at.codexSessions, m_home + "/.codex/sessions");
    }
};

// The guiless main makes a QCoreApplication, so no display is needed. The moc include has to
// follow the class, because a Q_OBJECT class in a .cpp file gets its meta-object code that way.
QTEST_GUILESS_MAIN(TestToolLocations)
#include "TestToolLocations.moc"
