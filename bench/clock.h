// The benchmarks' clock: the performance counter, in milliseconds.
#ifndef UNLOADRX_BENCH_CLOCK_H
#define UNLOADRX_BENCH_CLOCK_H

#include <windows.h>

// Scales raw counter ticks by a rate queried once, so only differences between calls mean
// anything.
inline double Now() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    // Floating point keeps fractions: 25,000 ticks at 10,000,000 a second give 2.5.
    return 1000.0 * static_cast<double>(t.QuadPart) / static_cast<double>(frequency.QuadPart);
}

#endif
