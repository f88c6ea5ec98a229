#pragma once

#include <cstddef>

/** The one check of UTF-8 that the readers of outside text share: text that fails it is a
    damaged file or answer, refused before anything parses it. */
namespace qmPlatform
{
/** Whether `size` bytes are well-formed UTF-8: no stray or missing continuation byte, no overlong
    form, no surrogate, nothing above U+10FFFF. A NUL character is well-formed; readers for which
    it cannot occur refuse it themselves. Any thread. */
bool isUtf8 (const void* data, size_t size);
} // namespace qmPlatform
