/*
 * Checks a settings store kept in one JSON file: which types survive, when changes are written,
 * what happens to a file that cannot be read, and how failed saves recover. Tests mostly change
 * values through a Defaults object, then read the JSON directly or open a second store on the same
 * path, so that values held in memory are not taken for saved ones. Cases that need a full disk or
 * a file that cannot be renamed run on a small mounted filesystem and are skipped when it cannot
 * be mounted. The others share one path, whose folder is cleared before each run.
 */
#include "platform/Defaults.h"

#include "common/Files.h"
#include "common/Tmpfs.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPoint>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace lumenvane;

class TestDefaults : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    // init() removes the folder as well, so a store that starts from nothing has to create it when
    // it first saves.
    QString path() const { return m_dir.filePath(QStringLiteral("cfg/lumenvane/defaults.json")); }
    QJsonObject fileObject() const { return testfiles::readObject(path()); }
    // Goes around the store, so a test can start from contents that Defaults itself would not
    // write.
    void writeRaw(const QByteArray& bytes) { QVERIFY(testfiles::write(path(), bytes)); }

private slots:
    void init() {
        QFile::remove(path());
        // Copies kept aside stand next to the file. One left over from an earlier test would turn
        // the expected ".bad" into ".bad.1".
        QDir(QFileInfo(path()).path()).removeRecursively();
    }

    void roundTripsEveryType() {
        // The time has a fraction of 456 milliseconds. The file holds seconds, 1700000123.456, so
        // the fraction must survive the trip through a floating-point number.
        const QDateTime when = QDateTime::fromMSecsSinceEpoch(1'700'000'123'456, QTimeZone::utc());
        {
            Defaults d(path());
            d.setValue("b", true);
            d.setValue("i", 42);
            // 2 to the power of 50 does not fit 32 bits but is below 2 to the power of 53, so even
            // a double holds it exactly.
            d.setValue("big", qint64(1) << 50);
            d.setValue("x", 2.5);
            d.setValue("s", QStringLiteral("héllo"));
            d.setValue("t", when);
            // The length is given because the first byte is zero; without it the array would end
            // there and be empty.
            d.setValue("raw", QByteArray("\x00\x01\xff", 3));
            // The dot is part of the key: the entry must come back under "claude.fiveHour", not as
            // a nested dictionary.
            d.setValue("m", QVariantMap{{"claude.fiveHour", 1.7e9}, {"n", QVariantMap{{"k", true}}}});
        }
        const QJsonObject obj = fileObject();
        QCOMPARE(obj.value("b"), QJsonValue(true));
        QCOMPARE(obj.value("i").toInteger(), 42);
        QCOMPARE(obj.value("t").toObject().value("$date").toDouble(), 1'700'000'123.456);
        // Bytes are stored as base64 under "$data": 00 01 ff becomes "AAH/".
        QCOMPARE(obj.value("raw").toObject().value("$data").toString(), QStringLiteral("AAH/"));

        // The first store is gone by now, so these values can come only from the file.
        Defaults d(path());
        QCOMPARE(d.boolValue("b"), std::optional<bool>(true));
        QCOMPARE(d.integer("i"), std::optional<qint64>(42));
        QCOMPARE(d.integer("big"), std::optional<qint64>(qint64(1) << 50));
        QCOMPARE(d.number("x"), std::optional<double>(2.5));
        QCOMPARE(d.string("s"), std::optional<QString>(QStringLiteral("héllo")));
        QCOMPARE(d.date("t"), std::optional<QDateTime>(when));
        QCOMPARE(d.data("raw"), std::optional<QByteArray>(QByteArray("\x00\x01\xff", 3)));
        const QVariantMap m = d.dictionary("m").value();
        QCOMPARE(m.value("claude.fiveHour").toDouble(), 1.7e9);
        QCOMPARE(m.value("n").toMap().value("k").toBool(), true);
    }

    // Typed reads do not convert: the string "1" is neither true nor 1, and 1.5 is not cut to 1. A
    // wrong type gives the same empty result as a missing key.
    void typedReadsRejectOtherTypes() {
        Defaults d(path());
        d.setValue("s", QStringLiteral("1"));
        d.setValue("f", 1.5);
        QVERIFY(!d.boolValue("s"));
        QVERIFY(!d.integer("s"));
        QVERIFY(!d.integer("f"));
        QVERIFY(!d.date("f"));
        QVERIFY(!d.string("missing"));
    }

    void fileIsPrivate() {
        Defaults d(path());
        d.setValue("k", 1);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(path()).constData(), &st), 0);
        // The mask leaves only the permission bits, since st_mode also carries the file type.
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
    }

    void removeAllEmptiesTheFile() {
        Defaults d(path());
        d.setValue("a", 1);
        d.setValue("b", 2);
        d.remove("a");
        QVERIFY(!fileObject().contains("a"));
        d.removeAll();
        // Removing everything leaves a file with an empty object; the file itself is not deleted.
        QVERIFY(QFile::exists(path()));
        QVERIFY(fileObject().isEmpty());
        QVERIFY(d.keys().isEmpty());
    }

    void batchSavesOnce() {
        Defaults d(path());
        {
            Defaults::Batch batch(d);
            d.setValue("a", 1);
            // init() removed the file, so its absence shows that the first change has not been
            // saved. The save comes when the batch goes out of scope.
            QVERIFY(!QFile::exists(path()));
            d.setValue("b", 2);
        }
        QCOMPARE(fileObject().size(), 2);
    }

    void pacedBurstsAreWrittenTogether() {
        constexpr auto paced = Defaults::Write::paced;
        {
            Defaults d(path());
            // An hour is far longer than the test runs, so no timed write can interfere: after the
            // first change, only flush() or the destructor can write.
            d.setMinimumWriteInterval(std::chrono::hours(1));
            d.setValue("a", 1, paced); // the first change is written at once
            QCOMPARE(fileObject().value("a").toInteger(), 1);
            QVERIFY(!d.isWritePending());
            d.setValue("a", 2, paced);
            d.setValue("b", 3, paced);
            d.remove("a", paced);
            QVERIFY(d.isWritePending());
            QCOMPARE(fileObject().value("a").toInteger(), 1); // the file still holds the last write whole
            d.flush();
            QVERIFY(!d.isWritePending());
            // The pending changes collapse to their outcome: "a" was set to 2 and then removed, so
            // only "b" is left. The removal has to reach the file as well.
            QCOMPARE(fileObject(), (QJsonObject{{"b", 3}}));
            // The flush does not open the way for another immediate write; this paced change has
            // to wait again.
            d.setValue("c", 4, paced);
            QVERIFY(d.isWritePending());
        }
        // Nothing pending is lost when the store goes away.
        QCOMPARE(fileObject().value("c").toInteger(), 4);
    }

    // What the user changes is written before the call returns, whatever is pending, and takes the pending
    // changes along.
    void immediateWritesIgnoreThePace_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("set") << "set";
        QTest::newRow("remove") << "remove";
        QTest::newRow("remove all") << "removeAll";
        QTest::newRow("batch") << "batch";
    }
    void immediateWritesIgnoreThePace() {
        QFETCH(QString, change);
        Defaults d(path());
        d.setMinimumWriteInterval(std::chrono::hours(1));
        d.setValue("kept", true);
        d.setValue("usage", 1, Defaults::Write::paced);
        d.setValue("usage", 2, Defaults::Write::paced);
        // Without a pending change here, the test could not show that the immediate write takes it
        // along.
        QVERIFY(d.isWritePending());

        // Starts with the pending value 2, which the file does not hold yet. Each branch then
        // applies its own change to the same object.
        QJsonObject expected{{"kept", true}, {"usage", 2}};
        if (change == "set") {
            d.setValue("mutedUntil", QDateTime::fromSecsSinceEpoch(1'800'000'000, QTimeZone::utc()));
            expected.insert("mutedUntil", QJsonObject{{"$date", 1'800'000'000.0}});
        } else if (change == "remove") {
            d.remove("kept");
            expected.remove("kept");
        } else if (change == "removeAll") {
            d.removeAll();
            // Pending changes are dropped too: "usage" must not come back after everything was
            // removed.
            expected = {};
        } else {
            // The batch ends with this branch, so its save is done before the file is compared
            // below.
            Defaults::Batch batch(d);
            d.setValue("barStyle", "pie");
            d.setValue("showInDock", true);
            expected.insert("barStyle", "pie");
            expected.insert("showInDock", true);
        }
        QCOMPARE(fileObject(), expected);
        QVERIFY(!d.isWritePending());
    }

    void unreadableFileIsKeptAside_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("garbage") << QByteArray("\x89PNG\r\n\x1a\n garbage");
        QTest::newRow("truncated write") << QByteArray("{\"showInDock\": true, \"barStyle\": \"twi");
        // This is valid JSON, but the store needs an object at the top, so it counts as
        // unreadable.
        QTest::newRow("array") << QByteArray("[1,2,3]");
        QTest::newRow("empty") << QByteArray("");
    }
    void unreadableFileIsKeptAside() {
        QFETCH(QByteArray, bytes);
        writeRaw(bytes);
        Defaults d(path());
        QVERIFY(d.keys().isEmpty());
        QCOMPARE(d.quarantinedPath(), path() + ".bad");
        QFile bad(d.quarantinedPath());
        QVERIFY(bad.open(QIODevice::ReadOnly));
        QCOMPARE(bad.readAll(), bytes);
        // The bad file was moved away when the store was opened, so saving finds the path free.
        d.setValue("k", true);
        QCOMPARE(fileObject().value("k"), QJsonValue(true));
        QFile::remove(d.quarantinedPath());
    }

    void onlyTheThreeNewestBadCopiesAreKept() {
        for (int i = 0; i < 5; ++i) {
            writeRaw("broken " + QByteArray::number(i));
            Defaults d(path());
            // The first copy has no number, the second is ".bad.1" and the fifth ".bad.4". The
            // numbers keep rising, whichever older copies have been removed.
            QCOMPARE(d.quarantinedPath(), path() + (i == 0 ? QString(".bad") : QString(".bad.%1").arg(i)));
        }
        const QDir dir(QFileInfo(path()).path());
        QCOMPARE(dir.entryList({"defaults.json.bad*"}, QDir::Files, QDir::Name),
                 QStringList({"defaults.json.bad.2", "defaults.json.bad.3", "defaults.json.bad.4"}));
        // Checks the contents as well as the names, so that each kept copy is shown to be the one
        // from its own round.
        QCOMPARE(testfiles::read(path() + ".bad.4"), QByteArray("broken 4"));
        QCOMPARE(testfiles::read(path() + ".bad.2"), QByteArray("broken 2"));
    }

    // A folder where the file should be cannot be read either; it is kept aside like a bad file.
    void folderInPlaceOfTheFileIsKeptAside() {
        // The child folder is there to show, at the end, that the folder was moved aside with its
        // contents.
        QVERIFY(QDir().mkpath(path() + "/inside"));
        Defaults d(path());
        QCOMPARE(d.quarantinedPath(), path() + ".bad");
        QVERIFY(!d.readProblem().isEmpty());
        d.setValue("k", true);
        QCOMPARE(fileObject().value("k"), QJsonValue(true));
        QVERIFY(QFileInfo(path() + ".bad/inside").isDir());
    }

    // A FIFO or device where the file belongs is refused without waiting on it: the start goes on with an empty
    // store, the thing at the path is kept aside unread (a FIFO stays a FIFO) and said, and saving works.
    void specialFileInPlaceOfTheFileIsRefusedAtOnce_data() {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("problem");
        QTest::newRow("FIFO") << "fifo"
                              << "a FIFO, not a regular file";
        QTest::newRow("FIFO a writer holds open") << "fifo with writer"
                                                  << "a FIFO, not a regular file";
        QTest::newRow("link to a FIFO") << "link to fifo"
                                        << "a FIFO, not a regular file";
        QTest::newRow("link to an endless device") << "/dev/zero"
                                                   << "a device, not a regular file";
        QTest::newRow("link to an empty device") << "/dev/null"
                                                 << "a device, not a regular file";
    }
    void specialFileInPlaceOfTheFileIsRefusedAtOnce() {
        QFETCH(QString, what);
        QFETCH(QString, problem);
        QVERIFY(QDir().mkpath(QFileInfo(path()).path()));
        // For the link row the FIFO stands outside the settings folder, so moving the link aside
        // and moving its target can be told apart.
        const QString fifo = what == "link to fifo" ? m_dir.filePath("elsewhere.fifo") : path();
        if (what.contains("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        if (what.startsWith('/') || what == "link to fifo")
            QVERIFY(QFile::link(what.startsWith('/') ? what : fifo, path()));
        // A writer that never writes: a blocking open and read would wait for it for good.
        int writer = -1;
        if (what == "fifo with writer") {
            // A non-blocking open for writing fails on a FIFO that has no reader. So a reader is
            // opened first and closed once the writer is there.
            const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
            writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            QVERIFY(reader >= 0 && writer >= 0);
            ::close(reader);
        }
        // Runs also when a check fails and returns early. The FIFO outside the settings folder is
        // not reached by init(), so it has to be removed here.
        const auto cleanUp = qScopeGuard([writer, fifo] {
            if (writer >= 0)
                ::close(writer);
            QFile::remove(fifo);
        });
        // What the link leads to is left as it was: neither read nor made private.
        struct stat target {};
        // stat() follows links, so this records the mode and inode of the target before the store
        // sees the path.
        QCOMPARE(::stat(QFile::encodeName(path()).constData(), &target), 0);

        Defaults d(path());
        QVERIFY(d.keys().isEmpty());
        QCOMPARE(d.readProblem(), problem);
        QCOMPARE(d.quarantinedPath(), path() + ".bad");
        struct stat st {};
        // lstat() does not follow links: it shows that the link itself was moved aside, not
        // replaced by a copy of its target.
        QCOMPARE(::lstat(QFile::encodeName(d.quarantinedPath()).constData(), &st), 0);
        QVERIFY(what == "fifo" || what == "fifo with writer" ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode));
        struct stat after {};
        QCOMPARE(::stat(QFile::encodeName(d.quarantinedPath()).constData(), &after), 0);
        // Making the path private through the link would change the mode of the target, and
        // replacing the target would change its inode.
        QCOMPARE(after.st_mode, target.st_mode);
        QCOMPARE(after.st_ino, target.st_ino);

        d.setValue("k", true);
        // isFile() follows links, so the second check is needed to show that a new file stands
        // here and nothing was saved through the old link.
        QVERIFY(QFileInfo(path()).isFile() && !QFileInfo(path()).isSymLink());
        QCOMPARE(fileObject().value("k"), QJsonValue(true));
        QCOMPARE(Defaults(path()).boolValue("k"), std::optional<bool>(true));
    }

    // Saving must never replace an unreadable file that could not be moved aside.
    void unreadableFileThatCannotMoveAsideIsNotOverwritten() {
        testfs::Tmpfs fs(64);
        if (!fs.isMounted())
            QSKIP(fs.skipReason());
        const QString file = fs.filePath("defaults.json");
        QVERIFY(testfiles::write(file, "not json"));
        // While pinned, the file cannot be renamed, so the store can neither move it aside nor put
        // a new file in its place.
        QVERIFY(fs.pin(file));
        Defaults d(file);
        QVERIFY(d.quarantinedPath().isEmpty());
        QVERIFY(!d.lastError().isEmpty());
        d.setValue("k", 1);
        QCOMPARE(testfiles::read(file), QByteArray("not json"));
        // The value is accepted in memory and marked unsaved, although nothing was written.
        QVERIFY(d.hasUnsavedChanges());

        QVERIFY(fs.unpin(file));
        // The flush has to move the bad file aside before it saves; in the other order the old
        // bytes would be lost.
        d.flush();
        QCOMPARE(d.quarantinedPath(), file + ".bad");
        QCOMPARE(testfiles::read(file + ".bad"), QByteArray("not json"));
        QCOMPARE(testfiles::readObject(file).value("k"), QJsonValue(1));
        QVERIFY(d.lastError().isEmpty());
    }

    // On a disk that runs full: the old file stays whole, the changes stay marked and reach the file by
    // each way a later save comes, with the newest values.
    void failedSaveKeepsTheChangesUntilASaveSucceeds_data() {
        QTest::addColumn<QString>("route");
        QTest::newRow("retry") << "retry";
        QTest::newRow("later change") << "change";
        QTest::newRow("quit") << "quit";
    }
    void failedSaveKeepsTheChangesUntilASaveSucceeds() {
        QFETCH(QString, route);
        testfs::Tmpfs fs(64);
        if (!fs.isMounted())
            QSKIP(fs.skipReason());
        const QString file = fs.filePath("lumenvane/defaults.json");
        // Held by pointer so that the quit route can destroy the store while the filesystem is
        // still mounted and the file can be read.
        auto d = std::make_unique<Defaults>(file);
        QSignalSpy states(d.get(), &Defaults::saveStateChanged);
        d->setValue("webhookPort", 50123);
        // Keeps the exact bytes of the good save; the failed saves below must leave every one of
        // them in place.
        const QByteArray saved = testfiles::read(file);
        QVERIFY(d->lastError().isEmpty());
        QVERIFY(!d->hasUnsavedChanges());

        QVERIFY(fs.fill());
        d->setValue("snapshot", QByteArray(3000, 's'));
        d->setValue("mutedUntil", QDateTime::fromSecsSinceEpoch(1'800'000'000, QTimeZone::utc()));
        QCOMPARE(testfiles::read(file), saved);
        QCOMPARE(d->lastError(), QStringLiteral("No space left on device"));
        QVERIFY(d->hasUnsavedChanges());
        // The count covers the good save and both failed ones.
        QCOMPARE(states.size(), 1); // the same error again is no news
        QVERIFY(d->retryTimer().isActive());
        QCOMPARE(d->retryTimer().interval(), int(std::chrono::milliseconds(Defaults::retryInterval).count()));

        // Still full: a retry fails the same way and keeps everything.
        QVERIFY(QMetaObject::invokeMethod(&d->retryTimer(), "timeout"));
        // The timer's signal was sent by hand, so the retry runs at once instead of after the
        // interval.
        QCOMPARE(testfiles::read(file), saved);
        QVERIFY(d->retryTimer().isActive());

        QVERIFY(fs.free());
        // Each route has to write everything the failed saves left behind: the timer, a new change
        // that saves the rest along with it, or the destructor.
        if (route == "retry")
            QVERIFY(QMetaObject::invokeMethod(&d->retryTimer(), "timeout"));
        else if (route == "change")
            d->setValue("barStyle", QStringLiteral("pie"));
        else
            d.reset();
        const QJsonObject obj = testfiles::readObject(file);
        QCOMPARE(obj.value("webhookPort"), QJsonValue(50123));
        QCOMPARE(obj.value("mutedUntil").toObject().value("$date").toDouble(), 1'800'000'000.0);
        QVERIFY(obj.contains("snapshot"));
        QCOMPARE(obj.contains("barStyle"), route == "change");
        // On the quit route the store is already gone, and only the file can be checked.
        if (d) {
            QVERIFY(!d->hasUnsavedChanges());
            QVERIFY(d->lastError().isEmpty());
            QVERIFY(!d->retryTimer().isActive());
            // One signal for the failure and one for the recovery; the failed retry in between
            // added none.
            QCOMPARE(states.size(), 2);
        }
    }

    void secondBadFileDoesNotOverwriteTheFirst() {
        writeRaw("nope");
        { Defaults d(path()); }
        writeRaw("nope again");
        Defaults d(path());
        // The first store already took ".bad", so the second file gets the next name and both
        // stay.
        QCOMPARE(d.quarantinedPath(), path() + ".bad.1");
        QVERIFY(QFile::exists(path() + ".bad"));
    }

    // Whatever the file holds survives the next save, also values the application never writes itself.
    void arraysInTheFileSurviveASave() {
        // The list mixes a number, a string, a date object and a nested array. Changing only "k"
        // rewrites the whole file, so all of them must survive being loaded and saved.
        writeRaw(R"({"list": [1, "two", {"$date": 10}, [true]], "k": 1})");
        {
            Defaults d(path());
            d.setValue("k", 2);
        }
        const QJsonArray list = fileObject().value("list").toArray();
        QCOMPARE(list.size(), 4);
        QCOMPARE(list.at(1), QJsonValue("two"));
        QCOMPARE(list.at(2).toObject().value("$date").toDouble(), 10.0);
        QCOMPARE(list.at(3).toArray().at(0), QJsonValue(true));
    }

    void everyIntegerTypeIsStoredAsAnInteger_data() {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("quint64") << QVariant::fromValue(quint64(7)) << qint64(7);
        QTest::newRow("ushort") << QVariant::fromValue(ushort(8)) << qint64(8);
        // Four billion is above the signed 32-bit maximum of 2147483647; squeezed into an int it
        // would come back as -294967296.
        QTest::newRow("uint") << QVariant::fromValue(uint(4'000'000'000u)) << qint64(4'000'000'000);
    }
    void everyIntegerTypeIsStoredAsAnInteger() {
        QFETCH(QVariant, value);
        QFETCH(qint64, expected);
        { Defaults(path()).setValue("n", value); }
        // Read by a new store, so the number has passed through the file. integer() gives nothing
        // for a string or a fraction.
        QCOMPARE(Defaults(path()).integer("n"), std::optional<qint64>(expected));
    }

    void valuesTheFileCannotHoldAreRefused() {
        Defaults d(path());
        d.setValue("k", 1);
        // Has to come before the call that warns. The test also fails if this exact message never
        // arrives.
        QTest::ignoreMessage(QtWarningMsg, R"(Defaults: value of type QPoint for "k" cannot be stored)");
        d.setValue("k", QVariant::fromValue(QPoint(1, 2)));
        // A refused value leaves the old one in place, both in memory and in the file.
        QCOMPARE(d.integer("k"), std::optional<qint64>(1));
        QCOMPARE(Defaults(path()).integer("k"), std::optional<qint64>(1));
        d.setValue("names", QStringList{"a", "b"});
        QCOMPARE(Defaults(path()).value("names").toStringList(), QStringList({"a", "b"}));
    }

    void malformedSpecialObjectsStayDictionaries() {
        // "$date" needs a number and "$data" valid base64. Otherwise the object stays an ordinary
        // dictionary and is not dropped, while a null counts as no value at all.
        writeRaw(R"({"d": {"$date": "soon"}, "x": {"$data": "!!"}, "n": null})");
        Defaults d(path());
        QVERIFY(!d.date("d"));
        QVERIFY(!d.data("x"));
        QVERIFY(d.dictionary("d"));
        QVERIFY(!d.contains("n"));
    }
};

QTEST_GUILESS_MAIN(TestDefaults)
#include "TestDefaults.moc"
