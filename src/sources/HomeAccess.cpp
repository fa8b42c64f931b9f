#include "sources/HomeAccess.h"

#include "platform/Defaults.h"
#include "platform/UserDatabase.h"
#include "sources/HomeAccessPrompter.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QPointer>
#include <QStringDecoder>

namespace lumenvane {

namespace {

// Guarded because realHome() may be asked from background tasks.
QMutex& overrideLock() {
    static QMutex lock;
    return lock;
}

std::optional<QString>& realHomeOverride() {
    static std::optional<QString> path;
    return path;
}

// Cleaned first (so "a/.." goes before links are followed), then resolved; a path that does not
// exist stays cleaned, as there is nothing to resolve.
QString resolvedFolder(const QString& path) {
    if (path.isEmpty())
        return {};
    const QString clean = QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QFileInfo(path).absoluteFilePath());
    const QString canonical = QFileInfo(clean).canonicalFilePath();
    return canonical.isEmpty() ? clean : canonical;
}

// Linux has no bookmarks: the bookmark is the folder's absolute path in UTF-8, and it never goes stale.
// Resolving fails for data that is not such a path, or when the folder no longer exists.
std::optional<QString> resolveBookmark(const QByteArray& data) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString path = decoder.decode(data);
    if (decoder.hasError() || path.isEmpty() || path.contains(QChar(0)) || !QDir::isAbsolutePath(path))
        return std::nullopt;
    if (!QFileInfo(path).isDir())
        return std::nullopt;
    return QDir::cleanPath(path);
}

struct BookmarkError {
    QString description;
    QString suggestion;
};

// Creates the bookmark of a folder; like the platform's, it needs the folder to exist.
std::optional<QByteArray> createBookmark(const QString& path, BookmarkError* error) {
    const QFileInfo info(path);
    if (!info.isDir()) {
        *error = {QStringLiteral("The folder “%1” couldn’t be opened.").arg(QDir::toNativeSeparators(path)),
                  QStringLiteral("It does not exist or is not a folder.")};
        return std::nullopt;
    }
    return QDir::cleanPath(info.absoluteFilePath()).toUtf8();
}

} // namespace

HomeAccess::HomeAccess(Defaults& defaults, HomeAccessPrompter* prompter, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_prompter(prompter) {
    restore();
}

bool HomeAccess::isSandboxed() {
    return qEnvironmentVariableIsSet("APP_SANDBOX_CONTAINER_ID");
}

QString HomeAccess::realHome() {
    {
        QMutexLocker locker(&overrideLock());
        if (realHomeOverride())
            return *realHomeOverride();
    }
    return realHomeOfUser(currentUserId());
}

QString HomeAccess::realHomeOfUser(unsigned int uid) {
    if (const auto home = userDatabaseHome(uid))
        return QDir::cleanPath(*home);
    return QDir::homePath();
}

void HomeAccess::setRealHomeOverride(const std::optional<QString>& path) {
    QMutexLocker locker(&overrideLock());
    realHomeOverride() = path;
}

bool HomeAccess::sameFolder(const QString& a, const QString& b) {
    const QString left = resolvedFolder(a);
    return !left.isEmpty() && left == resolvedFolder(b);
}

void HomeAccess::restore() {
    const std::optional<QByteArray> data = m_defaults.data(bookmarkKey);
    if (!data)
        return;
    const std::optional<QString> path = resolveBookmark(*data);
    if (!path || !sameFolder(*path, realHome())) {
        m_defaults.remove(bookmarkKey);
        return;
    }
    open(*path);
}

void HomeAccess::requestAccess() {
    if (!m_prompter) {
        qWarning("HomeAccess: no prompter to ask for the home folder");
        return;
    }
    const QString home = realHome();
    m_prompter->chooseFolder(
        home, QStringLiteral("Allow Access"),
        QStringLiteral("Lumenvane reads Claude Code's and Codex's usage from your home folder (~/.claude.json and "
                       "~/.codex). Choose your home folder to allow it. Lumenvane does not write to the usage files."),
        [self = QPointer<HomeAccess>(this), home](const std::optional<QString>& folder) {
            if (self && folder && !folder->isEmpty())
                self->chosen(*folder, home);
        });
}

void HomeAccess::chosen(const QString& folder, const QString& home) {
    // The prompter that asked may have been replaced while the user was choosing.
    if (!sameFolder(folder, home)) {
        if (m_prompter)
            m_prompter->showAlert(QStringLiteral("Choose your home folder"),
                                  QStringLiteral("Claude Code and Codex keep their usage in your home folder (") +
                                      home + QStringLiteral("). Choose that folder to grant access."));
        return;
    }

    BookmarkError error;
    const std::optional<QByteArray> bookmark = createBookmark(folder, &error);
    if (!bookmark) {
        if (m_prompter)
            m_prompter->showAlert(error.description, error.suggestion);
        return;
    }
    m_defaults.setValue(bookmarkKey, *bookmark);
    open(QString::fromUtf8(*bookmark));
}

void HomeAccess::open(const QString& path) {
    // Security-scoped access has no counterpart here, so opening cannot be refused. The empty value
    // goes out first so that every subscriber reacts even when the same folder is granted again.
    setHome(QString());
    setHome(path);
}

void HomeAccess::revoke() {
    m_defaults.remove(bookmarkKey);
    setHome(QString());
}

void HomeAccess::setHome(const QString& path) {
    m_home = path;
    emit homeChanged(m_home);
}

} // namespace lumenvane
