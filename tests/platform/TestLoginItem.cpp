#include "platform/XdgAutostartLoginItem.h"

#include "common/EnvGuard.h"
#include "common/Files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace lumenvane;

class TestLoginItem : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    QString path() const { return m_dir.filePath(QStringLiteral("config/autostart/lumenvane.desktop")); }
    QByteArray fileContent() const { return testfiles::read(path()); }
    void writeRaw(const QByteArray& bytes) { QVERIFY(testfiles::write(path(), bytes)); }

private slots:
    void init() { QDir(m_dir.filePath(QStringLiteral("config"))).removeRecursively(); }

    void registerWritesTheEntryAndUnregisterDeletesIt() {
        XdgAutostartLoginItem item(path(), QStringLiteral("/usr/bin/lumenvane"));
        QVERIFY(!item.isEnabled());
        QCOMPARE(item.register_(), std::nullopt);
        QVERIFY(item.isEnabled());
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
        XdgAutostartLoginItem item = [&] {
            EnvGuard saved("XDG_CONFIG_HOME");
            qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("config"))));
            return XdgAutostartLoginItem();
        }();
        QCOMPARE(item.desktopFilePath(), path());
        QCOMPARE(item.register_(), std::nullopt);
        const QString exe = QCoreApplication::applicationFilePath();
        QVERIFY(QDir::isAbsolutePath(exe));
        QVERIFY(fileContent().contains("\nExec=" + XdgAutostartLoginItem::execValue(exe).toUtf8() + "\n"));
    }

    void statusFollowsTheDesktopsSwitches_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("enabled");
        const QByteArray head = "[Desktop Entry]\nType=Application\nName=Lumenvane\nExec=/usr/bin/lumenvane\n";
        QTest::newRow("plain") << head << true;
        QTest::newRow("hidden") << head + "Hidden=true\n" << false;
        QTest::newRow("hidden with spaces") << head + "Hidden = true\n" << false;
        QTest::newRow("not hidden") << head + "Hidden=false\n" << true;
        QTest::newRow("switched off") << head + "X-GNOME-Autostart-enabled=false\n" << false;
        QTest::newRow("switched on") << head + "X-GNOME-Autostart-enabled=true\n" << true;
        QTest::newRow("other group") << head + "[Desktop Action x]\nHidden=true\n" << true;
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
        QTest::newRow("backslash") << "/opt/a\\b/lv"
                                   << "\"/opt/a\\\\\\\\b/lv\"";
        QTest::newRow("percent") << "/opt/100%/lv"
                                 << "/opt/100%%/lv";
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
        QVERIFY(QFile::remove(blocker.fileName()));

        // Something that cannot be deleted where the entry should be (a folder with content).
        QDir().mkpath(path() + QStringLiteral("/inside"));
        XdgAutostartLoginItem stuck(path(), QStringLiteral("/usr/bin/lumenvane"));
        const auto removeError = stuck.unregister();
        QVERIFY(removeError && removeError->contains(path()));
        QVERIFY(!stuck.isEnabled());
    }
};

QTEST_GUILESS_MAIN(TestLoginItem)
#include "TestLoginItem.moc"
