/*
 * Works out where the tools' files lie for one home folder. forHome() feeds the two environment
 * variables to of(), which settles each tool's folder first and then derives the file paths from
 * it. Whether a folder named by a variable lies in the home folder is decided once, by isWithin(),
 * and inside() turns a no into an empty path.
 */
#include "sources/ToolLocations.h"

#include "sources/ClaudeConfig.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace lumenvane {

namespace {

bool under(const QString& path, const QString& folder) {
    if (path.isEmpty() || folder.isEmpty())
        return false;
    if (path == folder)
        return true;
    // The slash keeps out a sibling with the same beginning: /home/user2 is not under /home/user.
    // A folder that already ends in one, such as the root, gets no second.
    return path.startsWith(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
}

// The path with the links of its deepest existing ancestor resolved; a folder a program makes later keeps
// the rest of its path as written.
QString resolved(const QString& cleanPath) {
    QString head = cleanPath;
    QStringList tail;
    // Each round that resolves nothing moves the last part of head to the front of tail: with
    // /home/u a link to /data/u, /home/u/new/x becomes /data/u/new/x although new does not exist
    // yet.
    while (!head.isEmpty()) {
        const QString canonical = QFileInfo(head).canonicalFilePath();
        if (!canonical.isEmpty()) {
            tail.prepend(canonical);
            return QDir::cleanPath(tail.join(QLatin1Char('/')));
        }
        const qsizetype slash = head.lastIndexOf(QLatin1Char('/'));
        // Not even the topmost part resolves, so the path goes back as written.
        if (slash <= 0)
            break;
        tail.prepend(head.mid(slash + 1));
        head.truncate(slash);
    }
    return cleanPath;
}

ToolLocations::Folder folderOf(const QString& home, const QString& variable, const QString& value,
                               const QString& usual) {
    if (value.isEmpty())
        return {QDir::cleanPath(home + QLatin1Char('/') + usual), QString(), true};
    // A relative path means a different folder to every program, after its own working folder.
    if (!QDir::isAbsolutePath(value))
        return {value, variable, false};
    const QString path = QDir::cleanPath(value);
    // A folder outside the home folder keeps its path and variable; only inHome tells it apart.
    return {path, variable, ToolLocations::isWithin(path, home)};
}

QString inside(const ToolLocations::Folder& folder, const QString& name) {
    return folder.inHome ? folder.path + QLatin1Char('/') + name : QString();
}

} // namespace

ToolLocations ToolLocations::forHome(const QString& home) {
    return of(home, qEnvironmentVariable(claudeVariable.toLatin1().constData()),
              qEnvironmentVariable(codexVariable.toLatin1().constData()));
}

ToolLocations ToolLocations::of(const QString& home, const QString& claudeConfigDir, const QString& codexHome) {
    ToolLocations at;
    const QString cleanHome = QDir::cleanPath(home);
    at.claude = folderOf(cleanHome, claudeVariable, claudeConfigDir, QStringLiteral(".claude"));
    at.codex = folderOf(cleanHome, codexVariable, codexHome, QStringLiteral(".codex"));
    // Claude Code's usual configuration file lies beside its folder, in the home folder itself.
    at.claudeConfig = at.claude.variable.isEmpty() ? cleanHome + QLatin1Char('/') + ClaudeConfigFile::fileName
                                                   : inside(at.claude, ClaudeConfigFile::fileName);
    at.claudeProjects = inside(at.claude, QStringLiteral("projects"));
    at.codexSessions = inside(at.codex, QStringLiteral("sessions"));
    at.desktopSamples = cleanHome + QLatin1Char('/') + desktopSamplesFile;
    return at;
}

bool ToolLocations::isWithin(const QString& path, const QString& folder) {
    if (!QDir::isAbsolutePath(path) || !QDir::isAbsolutePath(folder))
        return false;
    const QString cleanPath = QDir::cleanPath(path);
    const QString cleanFolder = QDir::cleanPath(folder);
    // The resolved comparison accepts a path that reaches the folder by another name, such as
    // /data/u/x when /home/u links to /data/u. Both sides are resolved, as either may contain the
    // link.
    return under(cleanPath, cleanFolder) || under(resolved(cleanPath), resolved(cleanFolder));
}

} // namespace lumenvane
