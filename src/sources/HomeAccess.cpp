#include "sources/HomeAccess.h"

#include "platform/Defaults.h"
#include "platform/Sandbox.h"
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

// The stored grant is the folder's absolute path in UTF-8, which never goes stale. Reading it fails for
// data that is not such a path, or when the folder no longer exists.
std::optional<QString> grantedFolder(const QByteArray& data) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString path = decoder.decode(data);
    if (decoder.hasError() || path.isEmpty() || path.contains(QChar(0)) || !QDir::isAbsolutePath(path))
        return std::nullopt;
    if (!QFileInfo(path).isDir())
        return std::nullopt;
    return QDir::cleanPath(path);
}

struct GrantError {
    QString description;
    QString suggestion;
};

// The grant to store for a folder, which must exist.
std::optional<QByteArray> grantOf(const QString& path, GrantError* error) {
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
    return Sandbox::isConfined();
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
    const std::optional<QByteArray> data = m_defaults.data(grantKey);
    if (!data)
        return;
    const std::optional<QString> path = grantedFolder(*data);
    if (!path || !sameFolder(*path, realHome())) {
        m_defaults.remove(grantKey);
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

    GrantError error;
    const std::optional<QByteArray> grant = grantOf(folder, &error);
    if (!grant) {
        if (m_prompter)
            m_prompter->showAlert(error.description, error.suggestion);
        return;
    }
    m_defaults.setValue(grantKey, *grant);
    open(QString::fromUtf8(*grant));
}

void HomeAccess::open(const QString& path) {
    // Security-scoped access has no counterpart here, so opening cannot be refused. The empty value
    // goes out first so that every subscriber reacts even when the same folder is granted again.
    setHome(QString());
    setHome(path);
}

void HomeAccess::revoke() {
    m_defaults.remove(grantKey);
    setHome(QString());
}

void HomeAccess::setHome(const QString& path) {
    m_home = path;
    emit homeChanged(m_home);
}

} // namespace lumenvane
