#pragma once

#include "ui/settings/PaneContext.h"

#include <QWidget>

namespace lumenvane {

class CopyRow;
class SettingsGroup;
class ValueRow;

// The General pane: starting at login, the taskbar entry, refreshing when the panel opens, and the two
// keyboard shortcuts. The login item is not a setting: its truth is the autostart entry, read when the
// pane is built and again after every change, so the switch always ends showing what the desktop holds.
class GeneralPane : public QWidget {
    Q_OBJECT

public:
    static inline const QString loginErrorPrefix = QStringLiteral("Couldn’t change the login item: ");

    explicit GeneralPane(const PaneContext& context, QWidget* parent = nullptr);

    SettingsGroup* startupGroup() const { return m_startup; }
    SettingsGroup* shortcutsGroup() const { return m_shortcuts; }
    ValueRow* hotKeyRow() const { return m_hotKeyRow; }
    // The command to bind, with its Copy button; shown while the desktop binds no keys for the menu.
    CopyRow* commandRow() const { return m_commandRow; }

    // The command that opens or closes the panel of the running application, for desktops that give
    // applications no global shortcut: the user binds it to a key in the desktop's own settings.
    static QString toggleCommand();

private:
    void setOpenAtLogin(bool on);
    void showHotKey();

    PaneContext m_context;
    bool m_openAtLogin = false;
    SettingsGroup* m_startup = nullptr;
    SettingsGroup* m_shortcuts = nullptr;
    ValueRow* m_hotKeyRow = nullptr;
    CopyRow* m_commandRow = nullptr;
};

} // namespace lumenvane
