// Small platform helpers shared by every subsystem.
//   release            drops a COM reference and nulls the pointer
//   ticks_now          performance-counter reading
//   ticks_per_second   the counter's frequency (read once)
//   ticks_from_ms      a duration in milliseconds as counter ticks
#pragma once
#include <windows.h>
#include <cstdint>

template <typename T>
inline void release(T*& object)
{
    if (object) {
        object->Release();
        object = nullptr;
    }
}

inline int64_t ticks_now()
{
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t.QuadPart;
}

inline int64_t ticks_per_second()
{
    // The frequency is fixed at boot, so one reading serves the process.
    static const int64_t frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f.QuadPart;
    }();
    return frequency;
}

inline int64_t ticks_from_ms(int64_t ms)
{
    return ms * ticks_per_second() / 1000;
}
