// Timing helpers shared by the benchmark programs.
//   bench_timing_init   read the performance counter's frequency once
//   ms_between / percentile   (ticks_now comes from app/win_helpers.h)
#pragma once
#include <windows.h>

#include "app/win_helpers.h"

#include <algorithm>
#include <cstdint>
#include <vector>

inline double g_ticks_per_ms = 1.0;

inline void bench_timing_init()
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    g_ticks_per_ms = static_cast<double>(frequency.QuadPart) / 1000.0;
}

inline double ms_between(int64_t from, int64_t to)
{
    return static_cast<double>(to - from) / g_ticks_per_ms;
}

// Nearest-rank percentile; fraction 0.5 is the median, 1.0 the maximum.
inline double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    size_t index = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}
