#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace lumenvane {

class Defaults;
class HomeAccessPrompter;

// The user's grant of read access to their home folder, where Claude Code, the Claude desktop app and
// Codex keep their usage data. The grant survives restarts as the folder's absolute path in UTF-8, kept
// in the user defaults under "homeBookmark", and only the user's real home folder is accepted.
//
// Lives on the main thread for the whole run of the application.
class HomeAccess : public QObject {
    Q_OBJECT
    // The granted folder as an absolute path; empty while nothing is granted.
    Q_PROPERTY(QString home READ home NOTIFY homeChanged)

public:
    // Where the grant is kept in the user defaults.
    static inline const QString grantKey = QStringLiteral("homeBookmark");

    // Restores a stored grant at once. `prompter` may be given later with setPrompter().
    explicit HomeAccess(Defaults& defaults, HomeAccessPrompter* prompter = nullptr, QObject* parent = nullptr);

    QString home() const { return m_home; }

    void setPrompter(HomeAccessPrompter* prompter) { m_prompter = prompter; }

    // Asks the user for their home folder in a chooser and grants it when it is the real home. Returns
    // at once; the grant follows the user's answer.
    void requestAccess();
    // Forgets the grant: removes the stored grant and publishes an empty home, whatever the current state.
    void revoke();

    // True when the process runs in a Flatpak or Snap sandbox (Sandbox::isConfined), where Claude Code
    // is never run and its activity not followed. Any thread.
    static bool isSandboxed();

    // The user's real home folder: the user database entry of the current user id, else the
    // platform's home directory. Not $HOME, which a sandbox may point elsewhere. Any thread.
    static QString realHome();
    // The same for a given user id (the fallback applies when that id has no usable entry).
    static QString realHomeOfUser(unsigned int uid);
    // Replaces the real home for tests; absent restores the lookup.
    static void setRealHomeOverride(const std::optional<QString>& path);

    // Two folders are the same when their cleaned absolute paths, with symbolic links resolved, are equal.
    static bool sameFolder(const QString& a, const QString& b);

signals:
    // Emitted on every assignment, including the empty value published before a new grant.
    void homeChanged(const QString& home);

private:
    void restore();
    void chosen(const QString& folder, const QString& home);
    void open(const QString& path);
    void setHome(const QString& path);

    Defaults& m_defaults;
    HomeAccessPrompter* m_prompter = nullptr;
    QString m_home;
};

} // namespace lumenvane
