#pragma once

#include <QByteArray>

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
