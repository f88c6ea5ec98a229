#pragma once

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
} // namespace qmPlatform
