// Buffer descriptions filled with garbage, for checking that a call which
// fails leaves its caller's description byte for byte as it was.
#pragma once
#include <windows.h>
#include <dsound.h>

#include <cstdint>
#include <cstring>

constexpr BYTE GARBAGE_BYTE = 0xA5;
// An out-pointer value no call may leave behind or dereference.
inline IDirectSoundBuffer* untouched_buffer()
{
    return reinterpret_cast<IDirectSoundBuffer*>(uintptr_t{0x1234});
}

inline DSBUFFERDESC garbage_description()
{
    DSBUFFERDESC description;
    std::memset(&description, GARBAGE_BYTE, sizeof(description));
    return description;
}

// Garbage but for the flags a caller asks for.
inline DSBUFFERDESC garbage_description(DWORD flags)
{
    DSBUFFERDESC description = garbage_description();
    description.dwFlags = flags;
    return description;
}

inline bool same_bytes(const DSBUFFERDESC& a, const DSBUFFERDESC& b)
{
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}
