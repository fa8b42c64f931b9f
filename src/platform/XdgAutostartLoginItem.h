#pragma once

#include "platform/LoginItem.h"

namespace lumenvane {

// The login item as an XDG autostart entry: a desktop file in $XDG_CONFIG_HOME/autostart/ whose Exec
// starts the running binary. Registering writes it, unregistering deletes it. It counts as enabled
// while it exists and the desktop has not switched it off (Hidden=true, X-GNOME-Autostart-enabled=false).
class XdgAutostartLoginItem final : public LoginItem {
public:
    // `executable` empty: the running binary's absolute path.
    explicit XdgAutostartLoginItem(QString desktopFilePath = standardPath(), QString executable = {});

    // $XDG_CONFIG_HOME/autostart/lumenvane.desktop, default ~/.config/autostart/lumenvane.desktop.
    static QString standardPath();
    // `program` as the Exec value of a desktop entry: quoted when it has reserved characters, escaped.
    static QString execValue(const QString& program);

    QString desktopFilePath() const { return m_path; }

    std::optional<QString> register_() override;
    std::optional<QString> unregister() override;
    bool isEnabled() const override;

private:
    QString m_path;
    QString m_executable;
};

} // namespace lumenvane
