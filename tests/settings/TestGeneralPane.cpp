/*
 * Clicks the rows of the General settings pane and compares what the pane shows with what the
 * login item, the settings and the desktop's shortcut facility report. Each test makes a
 * SettingsFixture, swaps its own login item, hot key or platform into a copy of the fixture's
 * PaneContext where it needs one, and then builds the pane through Shown. Shortcut answers are set
 * in told and reach the pane's row, note and command row by way of HotKey once announce() is
 * called. The context takes plain pointers, so the swapped-in objects are declared before the pane
 * and outlive it.
 */
#include "ui/settings/panes/GeneralPane.h"

#include "platform/GlobalShortcut.h"
#include "platform/PlatformChoice.h"
#include "services/HotKey.h"
#include "settings/SettingsFixture.h"
#include "ui/settings/CopyRow.h"
#include "ui/settings/PushButton.h"
#include "ui/settings/SettingsGroup.h"
#include "ui/settings/ToggleRow.h"
#include "ui/settings/ToggleSwitch.h"
#include "ui/settings/ToneLabel.h"
#include "ui/settings/ValueRow.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTest>

#include <memory>

using namespace lumenvane;

// The data tables carry these types as columns, which needs them known to Qt's meta-type system.
// The macro specializes a template of the global namespace, so it stands outside any other
// namespace.
Q_DECLARE_METATYPE(lumenvane::PlatformChoice::Desktop)
Q_DECLARE_METATYPE(lumenvane::ShortcutBinding::State)

namespace {

// A login item whose outcomes the test sets, for what the desktop does not let a test provoke.
class ScriptedLoginItem final : public LoginItem {
public:
    bool enabled = false;
    // No value means success here and in unregisterError; a text makes the call fail with that
    // text as the reason.
    std::optional<QString> registerError;
    std::optional<QString> unregisterError;
    // What the desktop reports after a successful register (false: held for the user's approval).
    bool enabledAfterRegister = true;

    // A failed call leaves enabled as it was. A successful one sets it to enabledAfterRegister, so
    // success with the item still off is possible too.
    std::optional<QString> register_() override {
        if (!registerError)
            enabled = enabledAfterRegister;
        return registerError;
    }
    std::optional<QString> unregister() override {
        // Unlike registering, a successful unregister has one outcome only: the item is off.
        if (!unregisterError)
            enabled = false;
        return unregisterError;
    }
    bool isEnabled() const override { return enabled; }
};

// A desktop's shortcut facility whose answers the test sets: it registers unless told to refuse, and
// reports `told` as the binding (none: bound as asked) once told to announce it.
class ScriptedShortcuts final : public GlobalShortcut {
public:
    // Looked at only inside grab, so it has to be set before the hot key is handed this facility.
    bool refuse = false;
    // The default-constructed binding stands for a desktop that has not answered yet; an empty
    // optional means bound as asked.
    std::optional<ShortcutBinding> told = ShortcutBinding{};

    // An id of 0 is the refusal, 1 a registration. The keys and the handler are dropped, so the
    // shortcut's action never runs from here.
    Id grab(Qt::Key, Qt::KeyboardModifiers, std::function<void()>) override { return refuse ? 0 : 1; }
    void ungrab(Id) override {}
    // Reads told afresh at each call, whatever the id, so a test can change the answer without a
    // new grab.
    std::optional<ShortcutBinding> binding(Id) const override { return told; }
    // Set told first: this only signals that something changed, and whoever listens then asks
    // binding() for the answer.
    void announce() const { bindingChanged(); }
};

// What the desktop makes of the hot key, in the rows of the table below.
enum class Outcome {
    // Leaves told at its default and announces it, so the row must keep the keys asked for.
    pending,
    boundAsAsked,
    boundKeys,
    boundDescription,
    // Both keys and a description are given, and they differ, which shows which of the two the row
    // prefers.
    boundBoth,
    // grab itself returns 0.
    refusedNow,
    // grab succeeds with 1, and the refusal comes afterwards as an announced binding.
    refusedLater,
    // There is no facility at all: the hot key is given a null pointer.
    unavailable
};

// Builds the pane from a context and shows it at once. The tests check isVisible() on notes and on
// the command row, and that is false for any child of a window that has not been shown.
struct Shown {
    std::unique_ptr<GeneralPane> pane;
    explicit Shown(const PaneContext& context) : pane(std::make_unique<GeneralPane>(context)) {
        pane->resize(472, 400);
        pane->show();
    }
    // Finds a row by its exact label, at any depth in the pane, and gives null where no row has
    // it.
    ToggleRow* row(const QString& label) const {
        for (auto* r : pane->findChildren<ToggleRow*>()) {
            if (r->label() == label)
                return r;
        }
        return nullptr;
    }
    // Clicks the switch inside the row with a real mouse event. The label must exist, as the row
    // is not checked for null.
    void click(const QString& label) const { QTest::mouseClick(row(label)->toggle(), Qt::LeftButton); }
};

} // namespace

// Outcome has to be declared before this, and the macro cannot stand inside the unnamed namespace,
// so it follows directly after it.
Q_DECLARE_METATYPE(Outcome)

class TestGeneralPane : public QObject {
    Q_OBJECT

private slots:
    void loginSwitchOnARealAutostartFolder_data() {
        QTest::addColumn<QString>("folder"); // what stands where the autostart folder goes
        QTest::addColumn<bool>("registers");
        QTest::newRow("writable") << "writable" << true;
        QTest::newRow("read-only") << "read-only" << false;
        QTest::newRow("a file in its place") << "file" << false;
    }
    // Uses the fixture's own login item on real files, so the failures come from the file system
    // and not from a script.
    void loginSwitchOnARealAutostartFolder() {
        QFETCH(QString, folder);
        QFETCH(bool, registers);
        SettingsFixture f;
        const QString autostart = QFileInfo(f.autostartPath()).absolutePath();
        // Makes only the parent of the autostart folder. In the writable row the folder itself is
        // still missing, so registering has to succeed from there.
        QVERIFY(QDir().mkpath(QFileInfo(autostart).absolutePath()));
        if (folder == "read-only") {
            QVERIFY(QDir().mkpath(autostart));
            // Read and execute without write: the folder can be entered and listed, but no file
            // can be created in it.
            QVERIFY(QFile::setPermissions(autostart, QFile::ReadOwner | QFile::ExeOwner));
            // Root is not held back by the permission bits, so a trial file shows whether the
            // folder really refuses writes. If it can be created, the row is skipped, since
            // registering would succeed where a failure is expected.
            QFile probe(autostart + QStringLiteral("/probe"));
            if (probe.open(QIODevice::WriteOnly)) {
                probe.remove();
                QFile::setPermissions(autostart, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
                QSKIP("This user can write into a read-only folder (root); the file case covers the failure.");
            }
        } else if (folder == "file") {
            // Opening for writing creates an empty file at the folder's path, so no folder can be
            // made there.
            QFile blocker(autostart);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }

        Shown shown(f.context());
        ToggleRow* login = shown.row(QStringLiteral("Open at login"));
        QVERIFY(login);
        QVERIFY(!login->isOn());
        shown.click(QStringLiteral("Open at login"));
        // The switch, the login item and the file on disk must agree, on success and on failure
        // alike. After a failure the switch is back at off although it was clicked.
        QCOMPARE(login->isOn(), registers);
        QCOMPARE(f.loginItem->isEnabled(), registers);
        QCOMPARE(QFileInfo(f.autostartPath()).isFile(), registers);
        const QString note = shown.pane->startupGroup()->note();
        if (registers) {
            QCOMPARE(note, QString());
            QVERIFY(!shown.pane->startupGroup()->noteWidget()->isVisible());
            // The second click goes the other way: it unregisters, and the autostart file must be
            // gone, not merely changed.
            shown.click(QStringLiteral("Open at login"));
            QVERIFY(!login->isOn());
            QVERIFY(!QFileInfo::exists(f.autostartPath()));
        } else {
            QVERIFY2(note.startsWith(QStringLiteral("Couldn’t change the login item: ")), qPrintable(note));
            // The reason comes from the system and its wording is not fixed here, so the test asks
            // only that some text follows the prefix.
            QVERIFY(note.size() > GeneralPane::loginErrorPrefix.size());
            QVERIFY(shown.pane->startupGroup()->noteWidget()->isVisible());
        }
        // Gives the write permission back, so the folder is not left read-only when the fixture
        // goes.
        QFile::setPermissions(autostart, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Each row is one click from startEnabled. An off switch leads to register_() and an on switch
    // to unregister(), so the error and the approval flag of the other direction play no part in a
    // row.
    void switchEndsOnWhatTheDesktopReports_data() {
        QTest::addColumn<bool>("startEnabled");
        QTest::addColumn<std::optional<QString>>("registerError");
        QTest::addColumn<std::optional<QString>>("unregisterError");
        QTest::addColumn<bool>("enabledAfterRegister");
        QTest::addColumn<bool>("expectedOn");
        QTest::addColumn<QString>("expectedNote");
        const std::optional<QString> none;
        QTest::newRow("registered") << false << none << none << true << true << "";
        // Registering returns no error but leaves enabled false. The switch therefore falls back
        // to off, and no note appears because nothing failed.
        QTest::newRow("held for approval") << false << none << none << false << false << "";
        QTest::newRow("register fails") << false << std::optional<QString>(QStringLiteral("No autostart here.")) << none
                                        << true << false << "Couldn’t change the login item: No autostart here.";
        QTest::newRow("unregistered") << true << none << none << true << false << "";
        // The item starts enabled and the failing unregister() leaves it so. The switch must
        // return to on, with the reason after the prefix.
        QTest::newRow("unregister fails")
            << true << none << std::optional<QString>(QStringLiteral("Permission denied.")) << true << true
            << "Couldn’t change the login item: Permission denied.";
    }
    void switchEndsOnWhatTheDesktopReports() {
        QFETCH(bool, startEnabled);
        QFETCH(std::optional<QString>, registerError);
        QFETCH(std::optional<QString>, unregisterError);
        QFETCH(bool, enabledAfterRegister);
        QFETCH(bool, expectedOn);
        QFETCH(QString, expectedNote);
        SettingsFixture f;
        ScriptedLoginItem item;
        item.enabled = startEnabled;
        item.registerError = registerError;
        item.unregisterError = unregisterError;
        item.enabledAfterRegister = enabledAfterRegister;
        PaneContext context = f.context();
        // Replaces the fixture's login item in this copy of the context only. The item must
        // outlive the pane, which the order of declaration sees to.
        context.loginItem = &item;
        Shown shown(context);
        QCOMPARE(shown.row(QStringLiteral("Open at login"))->isOn(), startEnabled);
        shown.click(QStringLiteral("Open at login"));
        QCOMPARE(shown.row(QStringLiteral("Open at login"))->isOn(), expectedOn);
        QCOMPARE(shown.pane->startupGroup()->note(), expectedNote);
    }

    void aSuccessClearsTheEarlierNote() {
        SettingsFixture f;
        ScriptedLoginItem item;
        item.registerError = QStringLiteral("Busy.");
        PaneContext context = f.context();
        context.loginItem = &item;
        Shown shown(context);
        shown.click(QStringLiteral("Open at login"));
        QVERIFY(!shown.pane->startupGroup()->note().isEmpty());
        // The failed click left the item disabled, so the next click registers again instead of
        // unregistering, and this time it succeeds.
        item.registerError.reset();
        shown.click(QStringLiteral("Open at login"));
        QVERIFY(shown.row(QStringLiteral("Open at login"))->isOn());
        QCOMPARE(shown.pane->startupGroup()->note(), QString());
    }

    void otherRowsWriteTheirSettingsAndListTheShortcuts() {
        SettingsFixture f;
        // register_() returns the error, so no value means that it worked. It runs before the pane
        // is built, which must then show the switch on.
        QVERIFY(!f.loginItem->register_());
        Shown shown(f.context());
        // Read from the desktop when the pane is built.
        QVERIFY(shown.row(QStringLiteral("Open at login"))->isOn());

        shown.click(QStringLiteral("Show in taskbar"));
        QVERIFY(f.settings.showInDock());
        QCOMPARE(shown.row(QStringLiteral("Show in taskbar"))->sub(), QStringLiteral("Off keeps it a tray app only."));
        // This setting starts on, so one click turns it off. Setting it back in the settings
        // afterwards checks the other direction: the row follows a change it did not make.
        shown.click(QStringLiteral("Refresh when the menu opens"));
        QVERIFY(!f.settings.refreshOnOpen());
        f.settings.setRefreshOnOpen(true);
        QVERIFY(shown.row(QStringLiteral("Refresh when the menu opens"))->isOn());

        QStringList shortcuts;
        for (auto* r : shown.pane->findChildren<ValueRow*>())
            shortcuts.append(r->label() + QStringLiteral(" = ") + r->value());
        // The order counts as well as the texts: the menu's shortcut comes first and the fixed
        // Settings one last.
        QCOMPARE(shortcuts, (QStringList{QStringLiteral("Open the menu = Ctrl+Alt+U"),
                                         QStringLiteral("Open Settings = Ctrl+,  (menu open)")}));
    }

    // The "Open the menu" row shows what the desktop made of the hot key, kept up as it answers; where it
    // bound nothing, the group's note names the command to bind in the desktop's own settings instead.
    void hotKeyRowShowsTheBinding_data() {
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("fallback"); // the note names the command
        QTest::newRow("no answer yet: the keys asked") << Outcome::pending << QStringLiteral("Ctrl+Alt+U") << false;
        QTest::newRow("bound as asked") << Outcome::boundAsAsked << QStringLiteral("Ctrl+Alt+U") << false;
        QTest::newRow("bound to other keys") << Outcome::boundKeys << QStringLiteral("Meta+Shift+K") << false;
        QTest::newRow("bound, in the desktop's words")
            << Outcome::boundDescription << QStringLiteral("Super+M") << false;
        // The facility reports Ctrl+M together with the words Super+M, and the words win.
        QTest::newRow("a description before keys") << Outcome::boundBoth << QStringLiteral("Super+M") << false;
        QTest::newRow("refused at registration") << Outcome::refusedNow << QStringLiteral("None") << true;
        QTest::newRow("refused later") << Outcome::refusedLater << QStringLiteral("None") << true;
        QTest::newRow("no facility on this desktop") << Outcome::unavailable << QStringLiteral("None") << true;
    }
    void hotKeyRowShowsTheBinding() {
        QFETCH(Outcome, outcome);
        QFETCH(QString, value);
        QFETCH(bool, fallback);
        using State = ShortcutBinding::State;
        SettingsFixture f;
        ScriptedShortcuts shortcuts;
        // Here told stays at its default, just as in the pending row, so the None expected in the
        // row can come only from the grab that returned 0.
        shortcuts.refuse = outcome == Outcome::refusedNow;
        // The pane is built while the desktop has not answered, and follows what it answers later.
        HotKey hotKey(Qt::Key_U, Qt::ControlModifier | Qt::AltModifier, [] {});
        PaneContext context = f.context();
        context.hotKey = &hotKey;
        Shown shown(context);
        ValueRow* row = shown.pane->hotKeyRow();
        QCOMPARE(row->label(), QStringLiteral("Open the menu"));
        // With no facility handed over yet, the row shows the keys asked for and the note is
        // empty. Silence is not taken for a refusal.
        QCOMPARE(row->value(), QStringLiteral("Ctrl+Alt+U"));
        QCOMPARE(shown.pane->shortcutsGroup()->note(), QString());

        if (outcome == Outcome::unavailable) {
            // Nothing is announced on this path: the pane has to change on being told that there
            // is no facility.
            hotKey.useShortcuts(nullptr);
        } else {
            // The grab comes before told is changed, so the answers below arrive late, as a
            // desktop's would, and reach the pane through announce().
            hotKey.useShortcuts(&shortcuts);
            if (outcome == Outcome::boundAsAsked)
                shortcuts.told.reset();
            else if (outcome == Outcome::boundKeys)
                shortcuts.told = ShortcutBinding{State::bound, Qt::MetaModifier | Qt::ShiftModifier | Qt::Key_K, {}};
            else if (outcome == Outcome::boundDescription)
                shortcuts.told = ShortcutBinding{State::bound, std::nullopt, QStringLiteral("Super+M")};
            else if (outcome == Outcome::boundBoth)
                shortcuts.told =
                    ShortcutBinding{State::bound, Qt::ControlModifier | Qt::Key_M, QStringLiteral("Super+M")};
            else if (outcome == Outcome::refusedLater)
                shortcuts.told = ShortcutBinding{State::refused, std::nullopt, {}};
            shortcuts.announce();
        }
        QCOMPARE(row->value(), value);
        const QString note = shown.pane->shortcutsGroup()->note();
        CopyRow* command = shown.pane->commandRow();
        if (fallback) {
            QVERIFY2(note.contains(QStringLiteral("bind the command above")), qPrintable(note));
            // A note's text and its visibility are checked separately, since a text set on a
            // hidden widget would tell the person nothing.
            QVERIFY(shown.pane->shortcutsGroup()->noteWidget()->isVisible());
            QVERIFY(command->isVisible());
            QCOMPARE(command->value(), GeneralPane::toggleCommand());
            QVERIFY(command->value().endsWith(QStringLiteral(" --toggle")));
        } else {
            QCOMPARE(note, QString());
            QVERIFY(!shown.pane->shortcutsGroup()->noteWidget()->isVisible());
            QVERIFY(!command->isVisible());
        }
        // The other shortcut stays as it is.
        QStringList labels;
        for (auto* r : shown.pane->findChildren<ValueRow*>())
            labels.append(r->label() + QStringLiteral(" = ") + r->value());
        // Relies on the Settings row being the last ValueRow found, as the test of the other rows
        // also expects.
        QCOMPARE(labels.constLast(), QStringLiteral("Open Settings = Ctrl+,  (menu open)"));
    }

    // A desktop that binds the keys after refusing them (the other application quit) takes the note away.
    void aLaterBindingClearsTheNote() {
        SettingsFixture f;
        ScriptedShortcuts shortcuts;
        // Set before the HotKey is made, which takes the facility in its constructor, so the pane
        // is already built with the refusal showing.
        shortcuts.told = ShortcutBinding{ShortcutBinding::State::refused, std::nullopt, {}};
        HotKey hotKey(shortcuts, Qt::Key_U, Qt::ControlModifier | Qt::AltModifier, [] {});
        PaneContext context = f.context();
        context.hotKey = &hotKey;
        Shown shown(context);
        QCOMPARE(shown.pane->hotKeyRow()->value(), QStringLiteral("None"));
        QVERIFY(!shown.pane->shortcutsGroup()->note().isEmpty());

        // An empty optional now means bound as asked. The original grab still stands; only the
        // answer to it has changed.
        shortcuts.told.reset();
        shortcuts.announce();
        QCOMPARE(shown.pane->hotKeyRow()->value(), QStringLiteral("Ctrl+Alt+U"));
        QCOMPARE(shown.pane->shortcutsGroup()->note(), QString());
        QVERIFY(!shown.pane->commandRow()->isVisible());
    }

    // The note names the desktop's own place to bind the command: on GNOME the same words whether a
    // portal refused the keys or none offered any, so installed portal back ends change nothing.
    void theNoteIsWordedForTheDesktop_data() {
        QTest::addColumn<PlatformChoice::Desktop>("desktop");
        QTest::addColumn<ShortcutBinding::State>("state");
        // Only a fragment of the note, looked for with contains, so the rest of the sentence may
        // change without breaking the rows.
        QTest::addColumn<QString>("words");
        using D = PlatformChoice::Desktop;
        using S = ShortcutBinding::State;
        const QString gnome = QStringLiteral("Settings › Keyboard › View and Customize Shortcuts › Custom Shortcuts");
        QTest::newRow("GNOME, none offered") << D::gnome << S::unavailable << gnome;
        QTest::newRow("GNOME, a portal refused") << D::gnome << S::refused << gnome;
        QTest::newRow("Plasma, refused") << D::kde << S::refused
                                         << QStringLiteral("The desktop did not bind Ctrl+Alt+U");
        QTest::newRow("another desktop, none offered")
            << D::other << S::unavailable << QStringLiteral("This desktop gives apps no shortcut");
    }
    void theNoteIsWordedForTheDesktop() {
        QFETCH(PlatformChoice::Desktop, desktop);
        QFETCH(ShortcutBinding::State, state);
        QFETCH(QString, words);
        SettingsFixture f;
        ScriptedShortcuts shortcuts;
        shortcuts.told = ShortcutBinding{state, std::nullopt, {}};
        HotKey hotKey(shortcuts, Qt::Key_U, Qt::ControlModifier | Qt::AltModifier, [] {});
        PlatformChoice platform;
        // The desktop is set by hand and passed in the context, so the wording does not depend on
        // the desktop the test runs under.
        platform.desktop = desktop;
        PaneContext context = f.context();
        context.hotKey = &hotKey;
        context.platform = &platform;
        Shown shown(context);
        QCOMPARE(shown.pane->hotKeyRow()->value(), QStringLiteral("None"));
        const QString note = shown.pane->shortcutsGroup()->note();
        QVERIFY2(note.contains(words), qPrintable(note));
        // Whatever the desktop, the note must point to the command row that stands above it.
        QVERIFY2(note.contains(QStringLiteral("the command above")), qPrintable(note));
    }

    // One click copies the whole command, and the button says so; once GNOME binds it, the row shows the
    // keys and the command goes.
    void theCommandIsCopiedWithOneClick() {
        SettingsFixture f;
        ScriptedShortcuts shortcuts;
        shortcuts.told = ShortcutBinding{ShortcutBinding::State::unavailable, std::nullopt, {}};
        HotKey hotKey(shortcuts, Qt::Key_U, Qt::ControlModifier | Qt::AltModifier, [] {});
        PlatformChoice platform;
        platform.desktop = PlatformChoice::Desktop::gnome;
        PaneContext context = f.context();
        context.hotKey = &hotKey;
        context.platform = &platform;
        Shown shown(context);
        CopyRow* command = shown.pane->commandRow();
        QVERIFY(command->isVisible());
        // Empties the clipboard first, so a command left there by an earlier copy cannot pass for
        // this one.
        QGuiApplication::clipboard()->clear();
        QTest::mouseClick(command->copyButton(), Qt::LeftButton);
        // Compares with the whole command, whatever part of it the row has room to show.
        QCOMPARE(QGuiApplication::clipboard()->text(), GeneralPane::toggleCommand());
        QCOMPARE(command->copyButton()->text(), QStringLiteral("Copied"));

        // J is not the U that was asked for, so Ctrl+Alt+J in the row can only have come from the
        // announced binding.
        shortcuts.told =
            ShortcutBinding{ShortcutBinding::State::bound, Qt::ControlModifier | Qt::AltModifier | Qt::Key_J, {}};
        shortcuts.announce();
        QCOMPARE(shown.pane->hotKeyRow()->value(), QStringLiteral("Ctrl+Alt+J"));
        QVERIFY(!command->isVisible());
        QCOMPARE(shown.pane->shortcutsGroup()->note(), QString());
    }
};

// QTEST_MAIN supplies main() and the application object that widgets need. The test class is
// declared in a .cpp file, so its moc output is included here, after the class.
QTEST_MAIN(TestGeneralPane)
#include "TestGeneralPane.moc"
