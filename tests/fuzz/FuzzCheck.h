#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <QTimeZone>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// A broken invariant is a crash to libFuzzer: it keeps the input and stops.
#define FUZZ_CHECK(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #condition);                     \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (false)

namespace fuzz {

inline QByteArray bytes(const uint8_t* data, size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// A fixed clock keeps relative times reproducible: 2026-05-05T00:00:00Z, just after the seeds' samples.
inline QDateTime now() {
    return QDateTime::fromSecsSinceEpoch(1777939200LL, QTimeZone::utc());
}

// One temporary home folder for the whole run, emptied by the caller as needed.
inline const QString& home() {
    static QTemporaryDir dir;
    static const QString path = dir.isValid() ? dir.path() : (std::abort(), QString());
    return path;
}

// Writes `bytes` to `relative` under the home folder, creating its folders.
inline QString writeHomeFile(const QString& relative, const QByteArray& bytes) {
    const QString path = QDir(home()).filePath(relative);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        std::abort();
    return path;
}

// Small deterministic generator seeded from the input, so that derived choices (split points) follow the input
// and a saved crash replays exactly.
class Random {
public:
    explicit Random(const QByteArray& seed) {
        for (const char c : seed)
            m_state = (m_state ^ uint8_t(c)) * 0x100000001b3ULL;
    }
    uint64_t next() {
        m_state += 0x9e3779b97f4a7c15ULL;
        uint64_t z = m_state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Uniform enough in [0, bound); bound > 0.
    uint64_t below(uint64_t bound) { return next() % bound; }

private:
    uint64_t m_state = 0xcbf29ce484222325ULL;
};

} // namespace fuzz
