/*
 * Runs XdgAutostartLoginItem against real files in a temporary folder and checks both what it
 * writes and what it reports. register_ and unregister return an optional error text, where
 * nullopt means success, and isEnabled judges the entry found on disk. The tests share one folder,
 * and its config part is emptied before each test and data row, so no entry carries over from one
 * to the next. Tests of the default program and path also redirect the XDG variables, which must
 * be set before the item is built or the installed program is looked up.
 */
#include "platform/XdgAutostartLoginItem.h"

#include "common/EnvGuard.h"
#include "common/Files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace lumenvane;

class TestLoginItem : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    // Neither config nor autostart exists after init, so a test that makes something here without
    // register_ or testfiles::write has to create the parent folder first.
    QString path() const { return m_dir.filePath(QStringLiteral("config/autostart/lumenvane.desktop")); }
    QByteArray fileContent() const { return testfiles::read(path()); }
    void writeRaw(const QByteArray& bytes) { QVERIFY(testfiles::write(path(), bytes)); }

private slots:
    // Only config is removed. The binaries that prefersTheInstalledBinary writes elsewhere under
    // m_dir stay in place between its rows.
    void init() { QDir(m_dir.filePath(QStringLiteral("config"))).removeRecursively(); }

    void registerWritesTheEntryAndUnregisterDeletesIt() {
        XdgAutostartLoginItem item(path(), QStringLiteral("/usr/bin/lumenvane"));
        QVERIFY(!item.isEnabled());
        QCOMPARE(item.register_(), std::nullopt);
        QVERIFY(item.isEnabled());
        // The whole file is compared, so the order of the keys and the final newline count too.
        QCOMPARE(fileContent(), QByteArray("[Desktop Entry]\n"
                                           "Type=Application\n"
                                           "Name=Lumenvane\n"
                                           "Exec=/usr/bin/lumenvane\n"
                                           "X-GNOME-Autostart-enabled=true\n"));
        QCOMPARE(item.register_(), std::nullopt); // again: still one valid entry
        QVERIFY(item.isEnabled());

        QCOMPARE(item.unregister(), std::nullopt);
        QVERIFY(!QFile::exists(path()));
        QVERIFY(!item.isEnabled());
        QCOMPARE(item.unregister(), std::nullopt); // nothing to delete is no failure
    }

    void defaultsToTheRunningBinaryUnderXdgConfigHome() {
        // No installed application to prefer.
        EnvGuard dataHome("XDG_DATA_HOME");
        EnvGuard dataDirs("XDG_DATA_DIRS");
        // Nothing creates this folder, so the lookup finds no lumenvane.desktop, even on a machine
        // where the application is installed.
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("empty"))));
        qputenv("XDG_DATA_DIRS", QFile::encodeName(m_dir.filePath(QStringLiteral("empty"))));
        // The guard on XDG_CONFIG_HOME lives only inside the lambda. The checks below run after it
        // is gone, so they pass only if the item settled its path while it was being built.
        XdgAutostartLoginItem item = [&] {
            EnvGuard saved("XDG_CONFIG_HOME");
            qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("config"))));
            return XdgAutostartLoginItem();
        }();
        QCOMPARE(item.desktopFilePath(), path());
        QCOMPARE(item.register_(), std::nullopt);
        const QString exe = QCoreApplication::applicationFilePath();
        QVERIFY(QDir::isAbsolutePath(exe));
        // The expected value goes through execValue because the build folder may hold characters
        // that need quoting. The newlines on both sides make the match cover the full line.
        QVERIFY(fileContent().contains("\nExec=" + XdgAutostartLoginItem::execValue(exe).toUtf8() + "\n"));
    }

    // An installed application (its desktop entry in the data folders names its binary) is what starts at
    // login, rather than the copy that happens to run; anything unusable falls back to the running one.
    void prefersTheInstalledBinary_data() {
        QTest::addColumn<QByteArray>("homeEntry"); // in $XDG_DATA_HOME/applications, empty: none
        QTest::addColumn<QByteArray>("dirsEntry"); // in the second folder of $XDG_DATA_DIRS
        QTest::addColumn<QString>("expected");     // relative to the test folder; empty: the running binary
        const QByteArray head = "[Desktop Entry]\nType=Application\nName=Lumenvane\n";
        // A space is written as \s, the escape for it in desktop entry strings: "my
        // apps/lumenvane" ends up in the file as "my\sapps/lumenvane" and has to come back with
        // its space.
        const auto tryExec = [&](const QString& relative) {
            return head + "TryExec=" + QFile::encodeName(m_dir.filePath(relative)).replace(" ", "\\s") + "\n";
        };
        QTest::newRow("not installed") << QByteArray() << QByteArray() << QString();
        QTest::newRow("in the data home") << tryExec("home/bin/lumenvane") << QByteArray() << "home/bin/lumenvane";
        QTest::newRow("in the data dirs") << QByteArray() << tryExec("usr/bin/lumenvane") << "usr/bin/lumenvane";
        // Both entries name a runnable binary, so only the order of the folders decides.
        QTest::newRow("data home first") << tryExec("home/bin/lumenvane") << tryExec("usr/bin/lumenvane")
                                         << "home/bin/lumenvane";
        QTest::newRow("escaped space") << tryExec("my apps/lumenvane") << QByteArray() << "my apps/lumenvane";
        QTest::newRow("not executable") << tryExec("plain/lumenvane") << QByteArray() << QString();
        QTest::newRow("missing binary") << tryExec("gone/lumenvane") << QByteArray() << QString();
        // A folder usually carries the execute permission as well, so that bit alone must not make
        // it a program.
        QTest::newRow("a folder") << tryExec("home/bin") << QByteArray() << QString();
        QTest::newRow("relative") << head + "TryExec=bin/lumenvane\n" << QByteArray() << QString();
        // An Exec line does not stand in for TryExec, even when it names a real program.
        QTest::newRow("no TryExec") << head + "Exec=/usr/bin/true\n" << QByteArray() << QString();
        // The path is that of a runnable binary. It is turned down only because the key stands
        // below the header of another group.
        QTest::newRow("in another group")
            << head + "[Desktop Action settings]\nTryExec=" + QFile::encodeName(m_dir.filePath("home/bin/lumenvane"))
            << QByteArray() << QString();
    }
    void prefersTheInstalledBinary() {
        QFETCH(QByteArray, homeEntry);
        QFETCH(QByteArray, dirsEntry);
        QFETCH(QString, expected);
        // A new folder for each row, so that the desktop entries of an earlier row are not found
        // again.
        QTemporaryDir data;
        const auto executable = [&](const QString& relative, bool runnable) {
            QVERIFY(testfiles::write(m_dir.filePath(relative), "#!/bin/sh\n"));
            if (runnable)
                QVERIFY(QFile::setPermissions(m_dir.filePath(relative), QFile::ReadOwner | QFile::ExeOwner));
        };
        executable("home/bin/lumenvane", true);
        executable("usr/bin/lumenvane", true);
        executable("my apps/lumenvane", true);
        // This one gets no execute permission, which is what the "not executable" row relies on.
        executable("plain/lumenvane", false);
        if (!homeEntry.isEmpty())
            QVERIFY(testfiles::write(data.filePath("home/applications/lumenvane.desktop"), homeEntry));
        if (!dirsEntry.isEmpty())
            QVERIFY(testfiles::write(data.filePath("usr/applications/lumenvane.desktop"), dirsEntry));
        EnvGuard dataHome("XDG_DATA_HOME");
        EnvGuard dataDirs("XDG_DATA_DIRS");
        qputenv("XDG_DATA_HOME", QFile::encodeName(data.filePath("home")));
        // The first folder, local, is never created: the search has to pass over it to reach usr.
        qputenv("XDG_DATA_DIRS", QFile::encodeName(data.filePath("local") + ':' + data.filePath("usr")));

        const QString binary = expected.isEmpty() ? QString() : m_dir.filePath(expected);
        // Where nothing usable is installed, the answer is an empty string and not the running
        // binary. The fallback belongs to the item, and the Exec line below checks it.
        QCOMPARE(XdgAutostartLoginItem::installedExecutable(), binary);
        // No program is given here, so the item has to choose one by itself.
        XdgAutostartLoginItem item(path());
        QCOMPARE(item.register_(), std::nullopt);
        const QString exec =
            XdgAutostartLoginItem::execValue(binary.isEmpty() ? QCoreApplication::applicationFilePath() : binary);
        QVERIFY2(fileContent().contains("\nExec=" + exec.toUtf8() + "\n"), fileContent().constData());
    }

    void statusFollowsTheDesktopsSwitches_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("enabled");
        // Each row but the last starts from this same valid entry, so the lines added after it are
        // what changes the status.
        const QByteArray head = "[Desktop Entry]\nType=Application\nName=Lumenvane\nExec=/usr/bin/lumenvane\n";
        QTest::newRow("plain") << head << true;
        QTest::newRow("hidden") << head + "Hidden=true\n" << false;
        QTest::newRow("hidden with spaces") << head + "Hidden = true\n" << false;
        QTest::newRow("not hidden") << head + "Hidden=false\n" << true;
        QTest::newRow("switched off") << head + "X-GNOME-Autostart-enabled=false\n" << false;
        QTest::newRow("switched on") << head + "X-GNOME-Autostart-enabled=true\n" << true;
        // Hidden counts only in the [Desktop Entry] group. Here it belongs to an action and leaves
        // the entry on.
        QTest::newRow("other group") << head + "[Desktop Action x]\nHidden=true\n" << true;
        // A regular file with no switch in it counts as enabled, even with nothing else in it.
        QTest::newRow("empty file") << QByteArray() << true;
    }
    void statusFollowsTheDesktopsSwitches() {
        QFETCH(QByteArray, content);
        QFETCH(bool, enabled);
        writeRaw(content);
        XdgAutostartLoginItem item(path(), QStringLiteral("/usr/bin/lumenvane"));
        QCOMPARE(item.isEnabled(), enabled);
        // Registering again switches it on, whatever the desktop had done to the entry.
        QCOMPARE(item.register_(), std::nullopt);
        QVERIFY(item.isEnabled());
    }

    // What is not a regular file is no entry, and is never waited on: a FIFO nobody writes to, a device.
    void specialFileIsNoEntry_data() {
        QTest::addColumn<QString>("what");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("link to an endless device") << "/dev/zero";
    }
    void specialFileIsNoEntry() {
        QFETCH(QString, what);
        // Neither mkfifo nor link creates missing folders, and init has just removed them.
        QVERIFY(QDir().mkpath(QFileInfo(path()).path()));
        if (what == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(path()).constData(), 0600), 0);
        else
            QVERIFY(QFile::link(what, path()));
        XdgAutostartLoginItem item(path(), QStringLiteral("/usr/bin/lumenvane"));
        QVERIFY(!item.isEnabled());
        // The FIFO or the link itself has to go, although isEnabled does not take it for an entry.
        QCOMPARE(item.unregister(), std::nullopt);
        // exists follows a link to its target, so isSymLink is asked as well to see that the link
        // is gone.
        QVERIFY(!QFileInfo(path()).isSymLink() && !QFileInfo::exists(path()));
    }

    void execIsQuoted_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << "/usr/bin/lumenvane"
                               << "/usr/bin/lumenvane";
        QTest::newRow("space") << "/opt/My Apps/lumenvane"
                               << "\"/opt/My Apps/lumenvane\"";
        // In quotes " $ ` \ get a backslash, which the string escaping doubles.
        QTest::newRow("quote and dollar") << "/opt/a\"b$c/lv"
                                          << "\"/opt/a\\\\\"b\\\\$c/lv\"";
        // One backslash in the path becomes two through the quoting and four through the string
        // escaping. The C++ literal doubles them once more, hence eight here.
        QTest::newRow("backslash") << "/opt/a\\b/lv"
                                   << "\"/opt/a\\\\\\\\b/lv\"";
        // A single % starts a field code in an Exec line, so a literal one is doubled. It does not
        // call for quotes.
        QTest::newRow("percent") << "/opt/100%/lv"
                                 << "/opt/100%%/lv";
        // The tilde needs the quotes but, unlike the characters above, no backslash inside them.
        QTest::newRow("tilde") << "/opt/~x/lv"
                               << "\"/opt/~x/lv\"";
    }
    void execIsQuoted() {
        QFETCH(QString, program);
        QFETCH(QString, exec);
        QCOMPARE(XdgAutostartLoginItem::execValue(program), exec);
    }

    void failuresAreDescribed() {
        // A regular file where the autostart folder should be: no one can create the entry.
        QDir().mkpath(m_dir.filePath(QStringLiteral("config")));
        QFile blocker(m_dir.filePath(QStringLiteral("config/autostart")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        XdgAutostartLoginItem blocked(path(), QStringLiteral("/usr/bin/lumenvane"));
        const auto error = blocked.register_();
        QVERIFY(error && !error->isEmpty());
        QVERIFY(!blocked.isEnabled());
        // The blocker has to go first, because the next step needs a folder of the same name.
        QVERIFY(QFile::remove(blocker.fileName()));

        // Something that cannot be deleted where the entry should be (a folder with content).
        QDir().mkpath(path() + QStringLiteral("/inside"));
        XdgAutostartLoginItem stuck(path(), QStringLiteral("/usr/bin/lumenvane"));
        const auto removeError = stuck.unregister();
        // The error has to name the path, so that the user can tell what could not be deleted.
        QVERIFY(removeError && removeError->contains(path()));
        QVERIFY(!stuck.isEnabled());
    }
};

// The QCoreApplication made here is what applicationFilePath relies on in the tests above. No
// display is needed.
QTEST_GUILESS_MAIN(TestLoginItem)
#include "TestLoginItem.moc"
