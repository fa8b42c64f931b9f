#pragma once

// Every benchmark judges its targets the same way: each target's verdict is printed next to its figures as
// "met" or "NOT met", and a benchmark that missed any exits non-zero (its main returns bench::result()), so
// that `make bench` fails on a miss instead of leaving it to whoever reads the figures.
namespace bench {

inline bool& anyMissed() {
    static bool missed = false;
    return missed;
}

// The verdict on one target, to print with it; a miss is remembered.
inline const char* verdict(bool met) {
    if (!met)
        anyMissed() = true;
    return met ? "met" : "NOT met";
}

// What main returns once every target has been judged: 1 when any was missed.
inline int result() {
    return anyMissed() ? 1 : 0;
}

} // namespace bench
