#include "platform/XdgAutostartLoginItem.h"

#include "platform/BoundedFile.h"
#include "platform/FileWriter.h"
#include "platform/XdgDirs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include <algorithm>
#include <optional>
#include <utility>

namespace lumenvane {

namespace {

// Desktop files are a few hundred bytes; do not read a stray huge one.
constexpr qint64 kMaxFileSize = 256 * 1024;

using Entry = std::pair<QByteArray, QByteArray>;

// The key/value lines of a desktop file's main group, in file order; none when the file is missing,
// unreadable or too large to be one. Keys may have spaces around "=".
std::optional<QList<Entry>> mainGroupEntries(const QString& path) {
    const BoundedFile::Contents contents = BoundedFile::read(path, kMaxFileSize);
    if (!contents.ok())
        return std::nullopt;
    QList<Entry> entries;
    bool inEntry = false;
    for (const QByteArray& raw : contents.bytes.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        const qsizetype eq = line.indexOf('=');
        if (!inEntry || eq < 0)
            continue;
        entries.append({line.left(eq).trimmed(), line.mid(eq + 1).trimmed()});
    }
    return entries;
}

// The value of the first `key` in the main group of a desktop file, with the string escapes undone;
// empty when the file is missing, too large or has no such key.
QString desktopEntryValue(const QString& path, const QByteArray& key) {
    const std::optional<QList<Entry>> entries = mainGroupEntries(path);
    if (!entries)
        return {};
    for (const auto& [name, raw] : *entries) {
        if (name != key)
            continue;
        const QString value = QString::fromUtf8(raw);
        QString out;
        for (qsizetype i = 0; i < value.size(); ++i) {
            if (value.at(i) != u'\\' || i + 1 == value.size()) {
                out += value.at(i);
                continue;
            }
            const QChar next = value.at(++i);
            out += next == u's'   ? QChar(u' ')
                   : next == u'n' ? QChar(u'\n')
                   : next == u't' ? QChar(u'\t')
                   : next == u'r' ? QChar(u'\r')
                                  : next;
        }
        return out;
    }
    return {};
}

} // namespace

XdgAutostartLoginItem::XdgAutostartLoginItem(QString desktopFilePath, QString executable)
    : m_path(std::move(desktopFilePath)), m_executable(std::move(executable)) {}

QString XdgAutostartLoginItem::installedExecutable() {
    for (const QString& dir : QStringList{XdgDirs::dataHome()} + XdgDirs::dataDirs()) {
        const QString entry = dir + QStringLiteral("/applications/lumenvane.desktop");
        if (!QFileInfo::exists(entry))
            continue;
        // The first entry found is the one the desktop uses, whatever it holds.
        const QString binary = desktopEntryValue(entry, "TryExec");
        const QFileInfo info(binary);
        if (!binary.isEmpty() && QDir::isAbsolutePath(binary) && info.isFile() && info.isExecutable())
            return QDir::cleanPath(binary);
        return {};
    }
    return {};
}

QString XdgAutostartLoginItem::standardPath() {
    return XdgDirs::configHome() + QStringLiteral("/autostart/lumenvane.desktop");
}

QString XdgAutostartLoginItem::execValue(const QString& program) {
    // Quoting rules of the Exec key: an argument with a reserved character goes in double quotes, inside
    // which ", `, $ and \ take a backslash; % is doubled (it introduces field codes); then the value as a
    // whole is escaped like any string value (\ -> \\, control characters as \n, \t, \r).
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    QString arg = program;
    if (std::any_of(arg.cbegin(), arg.cend(), [](QChar c) { return reserved.contains(c); })) {
        QString quoted;
        for (const QChar c : std::as_const(arg)) {
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
                quoted += u'\\';
            quoted += c;
        }
        arg = u'"' + quoted + u'"';
    }
    arg.replace(u'%', QStringLiteral("%%"));
    QString value;
    for (const QChar c : std::as_const(arg)) {
        if (c == u'\\')
            value += QStringLiteral("\\\\");
        else if (c == u'\n')
            value += QStringLiteral("\\n");
        else if (c == u'\t')
            value += QStringLiteral("\\t");
        else if (c == u'\r')
            value += QStringLiteral("\\r");
        else
            value += c;
    }
    return value;
}

std::optional<QString> XdgAutostartLoginItem::register_() {
    QString executable = m_executable;
    if (executable.isEmpty())
        executable = installedExecutable();
    if (executable.isEmpty())
        executable = QCoreApplication::applicationFilePath();
    if (executable.isEmpty())
        return QStringLiteral("The path of the running program is unknown.");
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!QDir().mkpath(folder))
        return QStringLiteral("Cannot create the folder %1.").arg(folder);
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=Lumenvane\n"
                                         "Exec=%1\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(execValue(executable));
    // Readable by all, as desktop entries are; a failed write leaves an earlier entry whole.
    if (const std::optional<FileWriter::Failure> failure = FileWriter::write(
            m_path, entry.toUtf8(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther))
        return failure->message + QLatin1Char('.');
    return std::nullopt;
}

std::optional<QString> XdgAutostartLoginItem::unregister() {
    QFile file(m_path);
    if (!QFileInfo::exists(m_path) && !QFileInfo(m_path).isSymLink())
        return std::nullopt;
    if (!file.remove())
        return QStringLiteral("Cannot delete %1: %2.").arg(m_path, file.errorString());
    return std::nullopt;
}

bool XdgAutostartLoginItem::isEnabled() const {
    const std::optional<QList<Entry>> entries = mainGroupEntries(m_path);
    if (!entries)
        return false;
    // Only the main group counts; the last line of a key wins.
    bool hidden = false;
    bool switchedOff = false;
    for (const auto& [key, value] : *entries) {
        if (key == "Hidden")
            hidden = value == "true";
        else if (key == "X-GNOME-Autostart-enabled")
            switchedOff = value == "false";
    }
    return !hidden && !switchedOff;
}

} // namespace lumenvane
