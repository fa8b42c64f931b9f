#pragma once

#include "platform/LoginItem.h"

namespace lumenvane {

// The login item as an XDG autostart entry: a desktop file in $XDG_CONFIG_HOME/autostart/ whose Exec
// starts the running binary. Registering writes it, unregistering deletes it. It counts as enabled
// while it exists and the desktop has not switched it off (Hidden=true, X-GNOME-Autostart-enabled=false).
class XdgAutostartLoginItem final : public LoginItem {
public:
    // `executable` empty: the installed application's binary when there is one (installedExecutable()),
    // else the running binary's absolute path; decided afresh on every registration.
    explicit XdgAutostartLoginItem(QString desktopFilePath = standardPath(), QString executable = {});

    // $XDG_CONFIG_HOME/autostart/lumenvane.desktop, default ~/.config/autostart/lumenvane.desktop.
    static QString standardPath();
    // `program` as the Exec value of a desktop entry: quoted when it has reserved characters, escaped.
    static QString execValue(const QString& program);
    // The binary of the installed application: the TryExec of the first lumenvane.desktop among the
    // applications folders of $XDG_DATA_HOME and $XDG_DATA_DIRS, when it names an executable file by
    // its absolute path. Empty when the application is not installed.
    static QString installedExecutable();

    QString desktopFilePath() const { return m_path; }

    std::optional<QString> register_() override;
    std::optional<QString> unregister() override;
    bool isEnabled() const override;

private:
    QString m_path;
    QString m_executable;
};

} // namespace lumenvane
