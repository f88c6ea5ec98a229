// Fuzzes the reader of the window-state file: whatever the bytes, it returns; what it takes is
// UTF-8 text without a NUL character, with a width and height of at least 1 and every number
// within its saturation bound.

#include <shell/SavedWindowState.h>

#include <platform/Utf8.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto* bytes = reinterpret_cast<const char*> (data);
    qmWindowState::Saved saved;
    if (! qmWindowState::read (bytes, size, saved))
        return 0;

    constexpr int64_t bound = (int64_t) 1 << 40;
    if (std::memchr (bytes, 0, size) != nullptr || ! qmPlatform::isUtf8 (bytes, size))
        __builtin_trap();
    if (saved.width < 1 || saved.height < 1 || saved.width > bound || saved.height > bound || saved.x < -bound
        || saved.x > bound || saved.y < -bound || saved.y > bound)
        __builtin_trap();
    return 0;
}
