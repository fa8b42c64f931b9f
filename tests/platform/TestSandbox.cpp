/*
 * Checks which environment variables and which marker file make Sandbox::isConfined report a
 * sandbox. The rows supply the variables and say whether the info file exists; both reach the call
 * as arguments, so the test writes nothing outside its temporary directory.
 */
#include "platform/Sandbox.h"

#include "common/Files.h"

#include <QTemporaryDir>
#include <QTest>

using namespace lumenvane;

// Linux's sandboxes, as they show themselves to the process inside.
class TestSandbox : public QObject {
    Q_OBJECT
private slots:
    void confined_data() {
        QTest::addColumn<QStringList>("variables");
        QTest::addColumn<bool>("infoFile"); // Flatpak's /.flatpak-info
        QTest::addColumn<bool>("confined");
        QTest::newRow("nothing") << QStringList{} << false << false;
        QTest::newRow("Flatpak's info file alone") << QStringList{} << true << true;
        QTest::newRow("Flatpak's id") << QStringList{"FLATPAK_ID=app.lumenvane.Lumenvane"} << false << true;
        // Being set is what counts, not the value: an empty FLATPAK_ID still means confined.
        QTest::newRow("Flatpak's id, empty") << QStringList{"FLATPAK_ID="} << false << true;
        QTest::newRow("Snap") << QStringList{"SNAP=/snap/lumenvane/12"} << false << true;
        QTest::newRow("another platform's sandbox variable")
            << QStringList{"APP_SANDBOX_CONTAINER_ID=x"} << false << false;
        QTest::newRow("a name that merely starts alike")
            << QStringList{"SNAPSHOT=1", "FLATPAK_IDS=1"} << false << false;
    }
    void confined() {
        QFETCH(QStringList, variables);
        QFETCH(bool, infoFile);
        QFETCH(bool, confined);
        QTemporaryDir dir;
        const QString info = dir.filePath(QStringLiteral("flatpak-info"));
        // Otherwise the path is still passed, but names a file that does not exist.
        if (infoFile)
            QVERIFY(testfiles::write(info, "[Application]\nname=app.lumenvane.Lumenvane\n"));
        QProcessEnvironment env;
        // Cut at the first '=' only, so "FLATPAK_ID=" gives that name with an empty value.
        for (const QString& v : variables)
            env.insert(v.section('=', 0, 0), v.section('=', 1));
        QCOMPARE(Sandbox::isConfined(env, info), confined);
    }
};

QTEST_GUILESS_MAIN(TestSandbox)
#include "TestSandbox.moc"
