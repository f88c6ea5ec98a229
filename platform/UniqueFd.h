#pragma once

#include <cerrno>
#include <cstddef>
#include <unistd.h>
#include <utility>

namespace qmPlatform
{
/** Owns one file descriptor and closes it. */
class UniqueFd
{
public:
    explicit UniqueFd (int descriptor = -1) noexcept : fd (descriptor) {}
    ~UniqueFd() { reset(); }

    UniqueFd (UniqueFd&& other) noexcept : fd (std::exchange (other.fd, -1)) {}
    UniqueFd& operator= (UniqueFd&& other) noexcept
    {
        if (this != &other)
            reset (std::exchange (other.fd, -1));
        return *this;
    }
    UniqueFd (const UniqueFd&) = delete;
    UniqueFd& operator= (const UniqueFd&) = delete;

    int get() const noexcept { return fd; }
    bool valid() const noexcept { return fd >= 0; }
    int release() noexcept { return std::exchange (fd, -1); }

    void reset (int descriptor = -1) noexcept
    {
        if (fd >= 0)
            ::close (fd);
        fd = descriptor;
    }

private:
    int fd;
};

/** Writes all `size` bytes to the descriptor, again after an interrupted or partial write; false
    when a write fails or writes nothing. */
inline bool writeAll (int fd, const void* data, size_t size)
{
    auto* next = static_cast<const char*> (data);
    while (size > 0)
    {
        const auto n = ::write (fd, next, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        next += n;
        size -= (size_t) n;
    }
    return true;
}
} // namespace qmPlatform
