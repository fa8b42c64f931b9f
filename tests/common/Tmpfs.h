#pragma once

// A small tmpfs of the test's own, to make a disk run full for real. Mounting needs root (as in CI);
// without it `skipReason()` says why and the test skips. Every mount this helper made is gone when it
// is destroyed, also when a check failed half-way.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

#include <sys/mount.h>
#include <unistd.h>

namespace testfs {

class Tmpfs {
public:
    // Mounts a tmpfs of `kilobytes` at `where` (made if missing), or in a fresh folder of its own.
    explicit Tmpfs(int kilobytes, QString where = {}) {
        if (::geteuid() != 0) {
            m_skipReason = "mounting a small tmpfs needs root (CI runs as root)";
            return;
        }
        m_path = where.isEmpty() ? m_dir.filePath(QStringLiteral("fs")) : where;
        QDir().mkpath(m_path);
        const QByteArray options = "size=" + QByteArray::number(kilobytes) + "k,mode=0700";
        if (::mount("tmpfs", QFile::encodeName(m_path).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    options.constData()) != 0) {
            m_skipReason = "cannot mount a tmpfs: " + QByteArray(std::strerror(errno));
            return;
        }
        m_mounts.append(m_path);
    }
    ~Tmpfs() {
        // The newest first: a bind mount inside the tmpfs keeps it busy.
        for (qsizetype i = m_mounts.size() - 1; i >= 0; --i)
            ::umount2(QFile::encodeName(m_mounts.at(i)).constData(), MNT_DETACH);
    }
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;

    bool isMounted() const { return !m_mounts.isEmpty(); }
    const char* skipReason() const { return m_skipReason.constData(); }
    QString path() const { return m_path; }
    QString filePath(const QString& relative) const { return m_path + QLatin1Char('/') + relative; }

    // Takes every free byte with a filler file; true when the disk is then full.
    bool fill() {
        QFile filler(fillerPath());
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
            return false;
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size()) {
        }
        // A last partial block may still fit.
        while (filler.write("x", 1) == 1) {
        }
        return true;
    }
    // Gives the space back.
    bool free() { return QFile::remove(fillerPath()) || !QFile::exists(fillerPath()); }

    // Makes the whole filesystem read-only, or writable again.
    bool setReadOnly(bool readOnly) {
        const unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
        return ::mount(nullptr, QFile::encodeName(m_path).constData(), nullptr, flags, nullptr) == 0;
    }

    // Binds `file` over itself: it can no longer be replaced by a rename (EBUSY), even by root.
    bool pin(const QString& file) {
        const QByteArray name = QFile::encodeName(file);
        if (::mount(name.constData(), name.constData(), nullptr, MS_BIND, nullptr) != 0)
            return false;
        m_mounts.append(file);
        return true;
    }
    bool unpin(const QString& file) {
        if (!m_mounts.removeOne(file))
            return false;
        return ::umount2(QFile::encodeName(file).constData(), 0) == 0;
    }

private:
    QString fillerPath() const { return filePath(QStringLiteral(".filler")); }

    QTemporaryDir m_dir;
    QString m_path;
    QList<QString> m_mounts;
    QByteArray m_skipReason;
};

} // namespace testfs
