#pragma once

#include <QString>

namespace lumenvane {

// Where Claude Code, the Claude desktop app and Codex keep the files Lumenvane reads. Claude Code keeps
// .claude.json and its projects folder in $CLAUDE_CONFIG_DIR when that is set (else .claude.json in the home
// folder and the projects in ~/.claude), Codex its sessions in $CODEX_HOME (else ~/.codex); the programs
// started from the same session see the same environment as Lumenvane. Only what lies in the granted home
// folder is read: the paths of a folder outside it are empty.
//
// Built anew when needed (the environment does not change while the process runs); any thread.
struct ToolLocations {
    static inline const QString claudeVariable = QStringLiteral("CLAUDE_CONFIG_DIR");
    static inline const QString codexVariable = QStringLiteral("CODEX_HOME");
    // Where the Claude desktop app keeps its usage history, relative to the home folder.
    static inline const QString desktopSamplesFile = QStringLiteral(".config/Claude/plan-usage-history.json");

    struct Folder {
        QString path;        // cleaned; the variable's text as it is when that is no absolute path
        QString variable;    // the environment variable that named the folder; empty for the usual place
        bool inHome = false; // lies in the home folder, which the grant covers
    };

    Folder claude; // Claude Code's configuration folder
    Folder codex;  // Codex's home

    QString claudeConfig;   // .claude.json
    QString claudeProjects; // Claude Code's transcripts, one folder per project
    QString codexSessions;  // Codex's session logs, searched at any depth
    QString desktopSamples; // the Claude desktop app's usage history

    // For `home` and this process's environment.
    static ToolLocations forHome(const QString& home);
    // For `home` and the two variables' values (empty: not set).
    static ToolLocations of(const QString& home, const QString& claudeConfigDir, const QString& codexHome);

    // Whether `path` is `folder` or lies below it, as written (cleaned) or with symbolic links resolved.
    static bool isWithin(const QString& path, const QString& folder);
};

} // namespace lumenvane
