#include "platform/FreedesktopNotificationCenter.h"
#include "platform/XdgAutostartLoginItem.h"

#include "common/EnvGuard.h"
#include "common/Files.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace lumenvane;

namespace {

const QList<int> kSizes = {16, 22, 24, 32, 48, 64, 128, 256, 512};

// Every file under `root`, relative to it.
QStringList filesUnder(const QString& root) {
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(root).relativeFilePath(it.next()));
    files.sort();
    return files;
}

struct Run {
    int exitCode = -1;
    QByteArray output;
};

Run run(const QString& program, const QStringList& args) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    Run result;
    if (process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    result.output = process.readAll();
    return result;
}

Run install(const QString& prefix) {
    return run(QStringLiteral(LUMENVANE_SOURCE_DIR "/scripts/install-app"), {LUMENVANE_BUILD_DIR, prefix});
}
Run uninstall(const QString& prefix) {
    return run(QStringLiteral(LUMENVANE_SOURCE_DIR "/scripts/uninstall-app"), {prefix});
}

// One key of a group of a desktop entry, as written.
QString entryValue(const QString& file, const QString& group, const QString& key) {
    bool inGroup = false;
    for (const QByteArray& raw : testfiles::read(file).split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (line.startsWith(u'['))
            inGroup = line == u'[' + group + u']';
        else if (inGroup && line.startsWith(key + u'='))
            return line.mid(key.size() + 1);
    }
    return {};
}

} // namespace

class TestInstall : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // A prefix with a space, which the desktop entry has to quote.
    QString prefix() const { return m_dir.filePath(QStringLiteral("my prefix")); }
    QString entry() const { return prefix() + QStringLiteral("/share/applications/lumenvane.desktop"); }

private slots:
    void initTestCase() {
        QVERIFY(QFileInfo(QStringLiteral(LUMENVANE_BINARY)).isExecutable());
        // Files of other applications already there, which must survive both steps.
        for (const char* other : {"bin/other-tool", "share/applications/other.desktop",
                                  "share/icons/hicolor/48x48/apps/other.png", "share/lumenvane-notes.txt"})
            QVERIFY(testfiles::write(prefix() + u'/' + QString::fromLatin1(other), "theirs\n"));
    }

    // The install puts the binary, a valid desktop entry and the icon at each size under the prefix.
    void installs() {
        const QStringList before = filesUnder(prefix());
        const Run installed = install(prefix());
        QVERIFY2(installed.exitCode == 0, installed.output.constData());

        QVERIFY(QFileInfo(prefix() + "/bin/lumenvane").isExecutable());
        // Stripped: no symbol table and no debug information, which the build keeps for the tests.
        const Run sections = run(QStringLiteral("readelf"), {"--section-headers", "--wide", prefix() + "/bin/lumenvane"});
        QCOMPARE(sections.exitCode, 0);
        QVERIFY2(sections.output.contains(".text"), sections.output.constData());
        QVERIFY2(!sections.output.contains(".debug_") && !sections.output.contains(".symtab"),
                 sections.output.constData());
        const Run valid = run(QStringLiteral("desktop-file-validate"), {entry()});
        QVERIFY2(valid.exitCode == 0 && valid.output.trimmed().isEmpty(), valid.output.constData());

        const QString quoted = u'"' + prefix() + QStringLiteral("/bin/lumenvane\"");
        QCOMPARE(entryValue(entry(), "Desktop Entry", "Exec"), quoted);
        QCOMPARE(entryValue(entry(), "Desktop Entry", "TryExec"), prefix() + "/bin/lumenvane");
        QCOMPARE(entryValue(entry(), "Desktop Entry", "Icon"), QStringLiteral("lumenvane"));
        // The windows' WM_CLASS class, so that docks group them under this entry.
        QCOMPARE(entryValue(entry(), "Desktop Entry", "StartupWMClass"), QStringLiteral("Lumenvane"));
        QCOMPARE(entryValue(entry(), "Desktop Entry", "Actions"), QStringLiteral("settings;"));
        QCOMPARE(entryValue(entry(), "Desktop Action settings", "Name"), QStringLiteral("Settings…"));
        QCOMPARE(entryValue(entry(), "Desktop Action settings", "Exec"), quoted + " --settings");

        for (const int size : kSizes) {
            const QString icon = prefix() + QStringLiteral("/share/icons/hicolor/%1x%1/apps/lumenvane.png").arg(size);
            const QImage image(icon);
            QVERIFY2(!image.isNull(), qPrintable(icon));
            QCOMPARE(image.size(), QSize(size, size));
            // Drawn, not empty: the tile's middle is opaque, its corner clear.
            QCOMPARE(image.pixelColor(size / 2, size / 2).alpha(), 255);
            QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
        }
        QVERIFY(filesUnder(prefix()).size() > before.size());

        // Notices name the icon and the desktop entry this install put in place.
        QVERIFY(QFileInfo::exists(
            prefix() +
            QStringLiteral("/share/icons/hicolor/48x48/apps/%1.png").arg(FreedesktopNotificationCenter::appIcon)));
        QVERIFY(QFileInfo::exists(
            prefix() +
            QStringLiteral("/share/applications/%1.desktop").arg(FreedesktopNotificationCenter::desktopEntry)));

        // The login item, asked while this installation is the user's, starts the installed binary.
        EnvGuard dataHome("XDG_DATA_HOME");
        EnvGuard dataDirs("XDG_DATA_DIRS");
        qputenv("XDG_DATA_HOME", QFile::encodeName(prefix() + "/share"));
        qputenv("XDG_DATA_DIRS", QFile::encodeName(m_dir.filePath("none")));
        QCOMPARE(XdgAutostartLoginItem::installedExecutable(), prefix() + "/bin/lumenvane");
    }

    // Uninstalling removes exactly what was installed, also after installing twice; the record cannot
    // be used to remove anything outside the prefix.
    void uninstallsExactlyWhatItInstalled() {
        const Run cleaned = uninstall(prefix());
        QVERIFY2(cleaned.exitCode == 0, cleaned.output.constData());
        const QStringList theirs = filesUnder(prefix());
        QCOMPARE(theirs, (QStringList{"bin/other-tool", "share/applications/other.desktop",
                                      "share/icons/hicolor/48x48/apps/other.png", "share/lumenvane-notes.txt"}));

        QCOMPARE(install(prefix()).exitCode, 0);
        QCOMPARE(install(prefix()).exitCode, 0);
        // A damaged record naming files elsewhere.
        const QString outside = m_dir.filePath("outside.txt");
        QVERIFY(testfiles::write(outside, "keep\n"));
        const QString record = prefix() + "/share/lumenvane/install-manifest.txt";
        QVERIFY(testfiles::write(record, testfiles::read(record) + outside.toUtf8() + '\n' +
                                             (prefix() + "/../outside.txt").toUtf8() + '\n'));
        QCOMPARE(uninstall(prefix()).exitCode, 0);
        QCOMPARE(filesUnder(prefix()), theirs);
        QVERIFY(QFile::exists(outside));

        // Nothing left to uninstall is not a failure.
        QCOMPARE(uninstall(prefix()).exitCode, 0);
    }
};

QTEST_GUILESS_MAIN(TestInstall)
#include "TestInstall.moc"
