/*
 * Builds the settings page for starting at login, the taskbar entry, refreshing on open and the
 * shortcuts, leaving out the rows whose setting or login item the context does not supply. The
 * settings switches are bound straight to AppSettings, while the login switch goes through a
 * cached flag that is read again from the login item after every attempt. The shortcut rows start
 * with the default keys; showHotKey then rewrites them from the binding state, once during
 * construction and again on each bindingChanged.
 */
#include "ui/settings/panes/GeneralPane.h"

#include "model/AppSettings.h"
#include "platform/GnomeCommandShortcut.h"
#include "platform/LoginItem.h"
#include "platform/PlatformChoice.h"
#include "services/HotKey.h"
#include "ui/settings/CopyRow.h"
#include "ui/settings/SettingsGroup.h"
#include "ui/settings/ToggleRow.h"
#include "ui/settings/ValueRow.h"

#include <QCoreApplication>
#include <QKeySequence>
#include <QVBoxLayout>

namespace lumenvane {

GeneralPane::GeneralPane(const PaneContext& context, QWidget* parent) : QWidget(parent), m_context(context) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    m_startup = new SettingsGroup(QStringLiteral("Startup"));
    layout->addWidget(m_startup);
    // The context's pointers may be null, so each is tested before use. The Startup group itself
    // is added either way, which keeps m_startup valid for its accessor.
    if (LoginItem* item = m_context.loginItem) {
        m_openAtLogin = item->isEnabled();
        // The switch reads the cached flag, filled just above, and not the login item. The last
        // part of the binding stays empty where the settings rows pass a change signal.
        m_startup->addRow(new ToggleRow(
            QStringLiteral("Open at login"), {},
            Binding<bool>{[this] { return m_openAtLogin; }, [this](const bool& on) { setOpenAtLogin(on); }, {}}));
    }
    if (AppSettings* settings = m_context.settings) {
        m_startup->addRow(new ToggleRow(QStringLiteral("Show in taskbar"),
                                        QStringLiteral("Off keeps it a tray app only."),
                                        bindProperty(*settings, &AppSettings::showInDock, &AppSettings::setShowInDock,
                                                     &AppSettings::showInDockChanged)));

        auto* refresh = new SettingsGroup(QStringLiteral("Refresh"));
        refresh->addRow(
            new ToggleRow(QStringLiteral("Refresh when the menu opens"), {},
                          bindProperty(*settings, &AppSettings::refreshOnOpen, &AppSettings::setRefreshOnOpen,
                                       &AppSettings::refreshOnOpenChanged)));
        layout->addWidget(refresh);
    }

    m_shortcuts = new SettingsGroup(QStringLiteral("Shortcuts"));
    // Ctrl+Alt+U in the platform's own notation. It is what the row keeps showing when there is no
    // hot key service to ask.
    const QString hotKey = QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_U).toString(QKeySequence::NativeText);
    const QString settingsKey = QKeySequence(Qt::CTRL | Qt::Key_Comma).toString(QKeySequence::NativeText);
    m_hotKeyRow = new ValueRow(QStringLiteral("Open the menu"), hotKey);
    m_shortcuts->addRow(m_hotKeyRow);
    // Created hidden, since a command is of use only once the desktop is known to bind no keys;
    // showHotKey decides that.
    m_commandRow = new CopyRow(QStringLiteral("Command"), toggleCommand());
    m_commandRow->setVisible(false);
    m_shortcuts->addRow(m_commandRow);
    m_shortcuts->addRow(new ValueRow(QStringLiteral("Open Settings"), settingsKey + QStringLiteral("  (menu open)")));
    layout->addWidget(m_shortcuts);
    // Has to come after the rows and the group are made, because showHotKey writes to all three
    // without testing them. The direct call covers a binding settled before the connection
    // existed.
    if (m_context.hotKey) {
        connect(m_context.hotKey, &HotKey::bindingChanged, this, &GeneralPane::showHotKey);
        showHotKey();
    }
}

QString GeneralPane::toggleCommand() {
    return GnomeCommandShortcut::toggleCommand(QCoreApplication::applicationFilePath());
}

// Needs a hot key service in the context; the constructor calls and connects it only when there is
// one.
void GeneralPane::showHotKey() {
    // What the desktop really bound: the keys it reports, else those asked for (while it has not
    // answered yet); where it binds none, the command to bind in its own settings instead, worded for
    // the desktop (GNOME binds commands only, whatever portals are installed).
    const ShortcutBinding binding = m_context.hotKey->binding();
    const QString asked = QKeySequence(m_context.hotKey->keys()).toString(QKeySequence::NativeText);
    QString keys = asked;
    QString note;
    switch (binding.state) {
    case ShortcutBinding::State::pending:
        break;
    case ShortcutBinding::State::bound:
        // The desktop's own wording wins over a key sequence. If it reports neither, the keys
        // asked for stay in the row.
        if (!binding.description.isEmpty())
            keys = binding.description;
        else if (binding.keys)
            keys = QKeySequence(*binding.keys).toString(QKeySequence::NativeText);
        break;
    case ShortcutBinding::State::refused:
    case ShortcutBinding::State::unavailable:
        keys = QStringLiteral("None");
        // GNOME is tested before the state, so refused and unavailable read the same there.
        // Without platform information the choice falls to the two general texts.
        if (m_context.platform && m_context.platform->desktop == PlatformChoice::Desktop::gnome)
            note = QStringLiteral("GNOME gives apps no shortcut of their own: bind the command above to a key in "
                                  "Settings › Keyboard › View and Customize Shortcuts › Custom Shortcuts.");
        else if (binding.state == ShortcutBinding::State::refused)
            note = QStringLiteral("The desktop did not bind %1: bind the command above to a key in its keyboard "
                                  "settings.")
                       .arg(asked);
        else
            note = QStringLiteral("This desktop gives apps no shortcut: bind the command above to a key in its "
                                  "keyboard settings.");
        break;
    }
    m_hotKeyRow->setValue(keys);
    // An empty note means the keys work or are still pending, so the note alone drives the command
    // row. A later change to bound hides the command and clears the text again.
    m_commandRow->setVisible(!note.isEmpty());
    m_shortcuts->setNote(note);
}

// Reached only through the login switch, which exists only when the context has a login item,
// hence no null test.
void GeneralPane::setOpenAtLogin(bool on) {
    LoginItem* item = m_context.loginItem;
    // An empty optional means success, and it also wipes the error left by an earlier failed
    // attempt.
    const std::optional<QString> error = on ? item->register_() : item->unregister();
    m_startup->setNote(error ? loginErrorPrefix + *error : QString());
    // Whatever was asked, show what the desktop now holds.
    m_openAtLogin = item->isEnabled();
}

} // namespace lumenvane
