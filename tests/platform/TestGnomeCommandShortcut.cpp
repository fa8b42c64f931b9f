// GNOME's custom shortcuts read back with the real gsettings (its key-file back end, in a temporary
// config folder), and followed through dconf's change signal from a stand-in dconf service on a private
// session bus.

#include "platform/GnomeCommandShortcut.h"
#include "common/Stranger.h"
#include "services/HotKey.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace lumenvane;
using State = ShortcutBinding::State;

namespace {

const QString kBinary = QStringLiteral("/opt/Light Vane/bin/lumenvane");
const QString kList = QStringLiteral("custom-keybindings");
// %1 takes the number of the shortcut. The slash at the end belongs to the path: GSettings takes
// only paths that begin and end with one.
const QString kPathOf = QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom%1/");

// Blocks until gsettings has ended. A program that cannot be started or that crashes gives a
// negative result, so it counts as a failure just like a non-zero exit code.
bool gsettings(const QStringList& arguments) {
    return QProcess::execute(QStringLiteral("gsettings"), arguments) == 0;
}

// A text as a GVariant literal, which gsettings takes values as.
QString literal(QString text) {
    // Backslashes are doubled before the quotes are escaped. The other way round, the backslash
    // put before a quote would be doubled in turn and the quote would end the text early: a'b has
    // to become 'a\'b', not 'a\\'b'.
    return u'\'' + text.replace(u'\\', QStringLiteral("\\\\")).replace(u'\'', QStringLiteral("\\'")) + u'\'';
}

// A custom shortcut as GNOME's keyboard settings make one.
bool bindCustom(int n, const QString& command, const QString& accelerator) {
    // The schema of a custom shortcut has no fixed place, so the path follows it after a colon;
    // for n = 0 that path ends in custom0/.
    const QString schema = QString::fromLatin1(GnomeCommandShortcut::kBindingSchema) + u':' + kPathOf.arg(n);
    // Stops at the first write that fails. The command may hold double quotes of its own, as
    // toggleCommand(kBinary) does, so it goes through literal() to arrive as one string. The entry
    // is not in GNOME's list until listCustom() names it.
    return gsettings({QStringLiteral("set"), schema, QStringLiteral("name"), QStringLiteral("Custom")}) &&
           gsettings({QStringLiteral("set"), schema, QStringLiteral("command"), literal(command)}) &&
           gsettings({QStringLiteral("set"), schema, QStringLiteral("binding"), literal(accelerator)});
}

// Replaces the whole list: {0} after {0, 1} takes custom1 out of it, while the name, command and
// keys stored under custom1's path stay as they were.
bool listCustom(const QList<int>& ns) {
    QStringList quoted;
    for (int n : ns)
        quoted << u'\'' + kPathOf.arg(n) + u'\'';
    return gsettings({QStringLiteral("set"), QString::fromLatin1(GnomeCommandShortcut::kSchema), kList,
                      u'[' + quoted.join(QStringLiteral(", ")) + u']'});
}

// dconf's service, telling of a change to the media keys' settings as GNOME's writer does.
class StandInDconf {
public:
    // A named connection of its own, not the shared sessionBus(), so that the notice has another
    // sender than the code that listens for it. The name is static: two instances alive at once
    // would share one connection.
    StandInDconf() : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, kName)) {
        // Fails when the name already has another owner on the bus, hence isValid().
        m_ok = m_bus.registerService(QStringLiteral("ca.desrt.dconf"));
    }
    ~StandInDconf() {
        m_bus.unregisterService(QStringLiteral("ca.desrt.dconf"));
        QDBusConnection::disconnectFromBus(kName);
    }
    bool isValid() const { return m_ok; }
    // Static, so that a test can have the very same message sent by a stranger, leaving the sender
    // as the only difference. It names custom0's binding whatever was really changed, custom1
    // included, so the listener cannot rely on the notice for which entry to read.
    static QDBusMessage notice() {
        QDBusMessage signal =
            QDBusMessage::createSignal(QStringLiteral("/ca/desrt/dconf/Writer/user"),
                                       QStringLiteral("ca.desrt.dconf.Writer"), QStringLiteral("Notify"));
        signal << QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/")
               << QStringList{QStringLiteral("custom-keybindings/custom0/binding")} << QStringLiteral("tag");
        return signal;
    }
    // Queues the signal and returns; what follows from it has to be waited for in the event loop.
    void notify() { m_bus.send(notice()); }

private:
    static inline const QString kName = QStringLiteral("stand-in-dconf");
    QDBusConnection m_bus;
    bool m_ok = false;
};

} // namespace

// Makes the type known to Qt's meta-type system, so that a column of test data can hold it and
// QFETCH can take it out.
Q_DECLARE_METATYPE(std::optional<ShortcutBinding>)

class TestGnomeCommandShortcut : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_config;

private slots:
    void initTestCase() {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "needs a session bus (run under dbus-run-session)");
        // Looks for the program first, so that it is not started where it is missing; listing the
        // keys then fails if the schema is not installed. Skipping here skips every test of the
        // class, whereas a missing session bus above is a failure.
        if (QStandardPaths::findExecutable(QStringLiteral("gsettings")).isEmpty() ||
            !gsettings({QStringLiteral("list-keys"), QString::fromLatin1(GnomeCommandShortcut::kSchema)}))
            QSKIP("needs gsettings and GNOME's media-keys schema");
        // Children inherit these: the settings live in a key file of a folder of our own.
        qputenv("GSETTINGS_BACKEND", "keyfile");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    }
    // Runs before each test and each row of data. Only the list is reset: entries written by
    // bindCustom() stay in the key file, so a test writes an entry before it lists it.
    void init() {
        QVERIFY(gsettings({QStringLiteral("reset"), QString::fromLatin1(GnomeCommandShortcut::kSchema), kList}));
    }

    void acceleratorsAsGnomeWritesThem_data() {
        QTest::addColumn<QString>("accelerator");
        QTest::addColumn<std::optional<ShortcutBinding>>("binding");
        // A parsed accelerator comes out in one of three ways: as keys Qt knows, as a text when Qt
        // has no such key (see words), or as no value at all when nothing usable is bound.
        const auto keys = [](QKeyCombination k) { return std::optional(ShortcutBinding{State::bound, k, {}}); };
        const auto words = [](const QString& d) {
            return std::optional(ShortcutBinding{State::bound, std::nullopt, d});
        };
        QTest::newRow("Ctrl+Alt+U") << "<Control><Alt>u" << keys(Qt::ControlModifier | Qt::AltModifier | Qt::Key_U);
        QTest::newRow("Primary is Control")
            << "<Primary><Shift>F5" << keys(Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_F5);
        QTest::newRow("Super, a named key") << "<Super>space" << keys(Qt::MetaModifier | Qt::Key_Space);
        QTest::newRow("a digit, no modifier") << "7" << keys(QKeyCombination(Qt::Key_7));
        // The modifier is still understood and put in Qt's wording, so <Alt> becomes "Alt+" before
        // the name GNOME gave.
        QTest::newRow("a key Qt has no name for") << "<Alt>XF86Calculator" << words("Alt+XF86Calculator");
        QTest::newRow("empty: none") << "" << std::optional<ShortcutBinding>();
        QTest::newRow("disabled: none") << "disabled" << std::optional<ShortcutBinding>();
        QTest::newRow("a modifier unknown") << "<Hyperdrive>u" << std::optional<ShortcutBinding>();
        QTest::newRow("unclosed") << "<Control" << std::optional<ShortcutBinding>();
    }
    void acceleratorsAsGnomeWritesThem() {
        QFETCH(QString, accelerator);
        QFETCH(std::optional<ShortcutBinding>, binding);
        QCOMPARE(GnomeCommandShortcut::parseAccelerator(accelerator), binding);
    }

    void theCommandAndWhatRunsIt_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("runs");
        const QString ours = GnomeCommandShortcut::toggleCommand(kBinary);
        QTest::newRow("ours, as the row copies it") << ours << true;
        QTest::newRow("the installed name") << "lumenvane --toggle" << true;
        QTest::newRow("another copy of ours") << "/usr/bin/lumenvane --toggle" << true;
        // The space is escaped with a backslash here instead of being quoted; the command still
        // names our binary in full and lacks nothing but the argument.
        QTest::newRow("without --toggle") << QString(kBinary).replace(u' ', QStringLiteral("\\ ")) << false;
        QTest::newRow("another program") << "/usr/bin/other --toggle" << false;
        // The arguments have to be exactly --toggle; having it among others is not enough.
        QTest::newRow("more arguments") << "lumenvane --toggle --settings" << false;
        QTest::newRow("empty") << "" << false;
    }
    void theCommandAndWhatRunsIt() {
        QFETCH(QString, command);
        QFETCH(bool, runs);
        QCOMPARE(GnomeCommandShortcut::runsToggle(command, kBinary), runs);
        // A path with a space is quoted, so that GNOME runs our binary and not /opt/Light.
        QCOMPARE(GnomeCommandShortcut::toggleCommand(kBinary), QStringLiteral("\"%1\" --toggle").arg(kBinary));
        QCOMPARE(GnomeCommandShortcut::toggleCommand(QStringLiteral("/usr/bin/lumenvane")),
                 QStringLiteral("/usr/bin/lumenvane --toggle"));
    }

    // None bound to the command: unavailable. Bound in GNOME's settings, the row shows those keys once
    // dconf says so; rebound, the new keys; a custom shortcut of another command counts for nothing.
    void showsTheKeysGnomeBoundToTheCommand() {
        StandInDconf dconf;
        QVERIFY(dconf.isValid());
        // The same keys the hot key asks for below, but for another command: the hot key must end
        // as unavailable, which shows that entries are matched by command and not by keys.
        QVERIFY(bindCustom(0, QStringLiteral("gnome-calculator"), QStringLiteral("<Control><Alt>u")));
        QVERIFY(listCustom({0}));
        GnomeCommandShortcut shortcuts(QDBusConnection::sessionBus(), kBinary);
        HotKey hotKey(shortcuts, Qt::Key_U, Qt::ControlModifier | Qt::AltModifier, [] {});
        // Being registered says nothing about having keys: it holds here although the state
        // settles at unavailable.
        QVERIFY(hotKey.isRegistered());
        QTRY_COMPARE(hotKey.binding().state, State::unavailable);
        QSignalSpy changed(&hotKey, &HotKey::bindingChanged);

        // The entry is complete and listed before dconf speaks, so a read started by the notice
        // finds all of it.
        QVERIFY(bindCustom(1, GnomeCommandShortcut::toggleCommand(kBinary), QStringLiteral("<Control><Alt>j")));
        QVERIFY(listCustom({0, 1}));
        dconf.notify();
        QTRY_COMPARE(hotKey.binding().state, State::bound);
        QCOMPARE(hotKey.binding().keys,
                 std::optional<QKeyCombination>(Qt::ControlModifier | Qt::AltModifier | Qt::Key_J));

        // A stranger's word that something changed is not dconf's: nothing is read until dconf speaks.
        QVERIFY(bindCustom(1, GnomeCommandShortcut::toggleCommand(kBinary), QStringLiteral("<Super>k")));
        // Waits for the reads of the earlier notice to end. One still running would be taken below
        // for a read the stranger had caused.
        QTRY_VERIFY(shortcuts.findChildren<QProcess*>().isEmpty());
        QVERIFY(sendAsStranger({StandInDconf::notice()}));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QVERIFY(shortcuts.findChildren<QProcess*>().isEmpty()); // a read would have started gsettings
        dconf.notify();
        // Super+K has been in the settings since before the stranger's signal; it shows up only
        // now that dconf has spoken.
        QTRY_COMPARE(hotKey.binding().keys, std::optional<QKeyCombination>(Qt::MetaModifier | Qt::Key_K));

        // Entry 1 still holds our command and its keys, but it is off the list and so no longer
        // counts.
        QVERIFY(listCustom({0}));
        dconf.notify();
        QTRY_COMPARE(hotKey.binding().state, State::unavailable);
        QVERIFY(!changed.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestGnomeCommandShortcut)
#include "TestGnomeCommandShortcut.moc"
