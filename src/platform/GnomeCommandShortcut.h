#pragma once

#include "platform/GlobalShortcut.h"

#include <QDBusConnection>
#include <QSet>
#include <QObject>
#include <QStringList>

#include <optional>

class QDBusMessage;

namespace lumenvane {

class ServiceTracker;

// GNOME gives applications no global shortcut of their own: the user binds the toggle command to keys in
// GNOME's keyboard settings (a custom shortcut), and that command reaches the running application. This
// reads those custom shortcuts back, so that the shortcut row shows the keys GNOME really bound to the
// command: none bound is "unavailable", a custom shortcut running the command is "bound" with its keys.
// They are read with `gsettings` (GNOME's own reader of its settings) in a child process, never waiting,
// and again whenever GNOME's settings service (dconf) says they changed.
class GnomeCommandShortcut final : public QObject, public GlobalShortcut {
    Q_OBJECT
public:
    static constexpr char kSchema[] = "org.gnome.settings-daemon.plugins.media-keys";
    static constexpr char kBindingSchema[] = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";

    // `binary` is the application's executable, whose toggle command a custom shortcut runs.
    GnomeCommandShortcut(const QDBusConnection& bus, const QString& binary, QObject* parent = nullptr);
    ~GnomeCommandShortcut() override;

    Id grab(Qt::Key key, Qt::KeyboardModifiers modifiers, std::function<void()> pressed) override;
    void ungrab(Id id) override;
    std::optional<ShortcutBinding> binding(Id id) const override;

    // Reads the custom shortcuts again (also done on every change dconf reports).
    void reread();

    // The command that opens or closes the panel of the running `binary`, quoted as GNOME's settings and
    // shells read it.
    static QString toggleCommand(const QString& binary);
    // Whether `command` runs the toggle: `binary`, or any executable named as ours, with --toggle.
    static bool runsToggle(const QString& command, const QString& binary);

    // What GNOME's settings store, as gsettings prints them.
    static std::optional<QString> parseString(const QString& printed);
    static std::optional<QStringList> parseStringList(const QString& printed);
    // An accelerator as GNOME writes it ("<Control><Alt>u"): the keys, or for a key Qt has no name for
    // their description; none for an empty or disabled one.
    static std::optional<ShortcutBinding> parseAccelerator(const QString& accelerator);

private slots:
    void dconfNotify(const QDBusMessage& message);

private:
    // Runs gsettings with `arguments`; `done` gets its output, none when it failed.
    void gsettings(const QStringList& arguments, std::function<void(std::optional<QString>)> done);
    void readPaths(const QStringList& paths, int next);
    void finishRead();

    QString m_binary;
    QDBusConnection m_bus;
    ServiceTracker* m_dconf = nullptr;
    QSet<Id> m_ids;
    Id m_nextId = 1;
    ShortcutBinding m_binding; // pending until read
    bool m_reading = false;
    bool m_readAgain = false;
    std::optional<ShortcutBinding> m_found;
};

} // namespace lumenvane
