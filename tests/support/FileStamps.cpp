/*
 * Helps tests of digest caching: one helper waits until a file's change time is past, one alters
 * the content while keeping the stat fields a cache might compare, and one reports the thread's
 * read count. Taking that count before and after an operation shows whether the file was read
 * again.
 */
#include "FileStamps.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace qmTestStamps
{
void waitUntilStampedInThePast (const juce::File& file)
{
    const auto path = file.getFullPathName();
    for (int i = 0; i < 1000; ++i)
    {
        struct stat info {};
        // The coarse clock advances in ticks. A finer clock could already be past a stamp that
        // another change in the same tick would receive again.
        struct timespec now {};
        ASSERT_EQ (::stat (path.toRawUTF8(), &info), 0) << path;
        ::clock_gettime (CLOCK_REALTIME_COARSE, &now);
        // Equal times do not count as past, for the same reason.
        if (info.st_ctim.tv_sec < now.tv_sec || (info.st_ctim.tv_sec == now.tv_sec && info.st_ctim.tv_nsec < now.tv_nsec))
            return;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    FAIL() << "the change time of " << path << " stays ahead of the clock";
}

void changeKeepingSizeAndTimes (const juce::File& file)
{
    const auto path = file.getFullPathName();
    struct stat before {};
    ASSERT_EQ (::stat (path.toRawUTF8(), &before), 0) << path;
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes)) << path;
    // Inverting makes each byte differ from before, 0x00 becoming 0xff; an empty file stays as it
    // is.
    for (size_t i = 0; i < bytes.getSize(); ++i)
        bytes[i] = (char) ~bytes[i];
    // Written in place: the same inode, so that the device, inode and size stay as they were.
    const int fd = ::open (path.toRawUTF8(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE (fd, 0) << path;
    const auto written = ::pwrite (fd, bytes.getData(), bytes.getSize(), 0);
    ::close (fd);
    ASSERT_EQ (written, (ssize_t) bytes.getSize()) << path;

    // Restoring these two times itself moves the change time, which utimensat cannot set.
    const struct timespec times[] = { before.st_atim, before.st_mtim };
    ASSERT_EQ (::utimensat (AT_FDCWD, path.toRawUTF8(), times, 0), 0) << path;
    struct stat after {};
    ASSERT_EQ (::stat (path.toRawUTF8(), &after), 0);
    ASSERT_EQ (after.st_ino, before.st_ino);
    ASSERT_EQ (after.st_size, before.st_size);
    ASSERT_EQ (after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    ASSERT_EQ (after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

juce::int64 bytesRead()
{
    const auto lines = juce::StringArray::fromLines (juce::File ("/proc/thread-self/io").loadFileAsString());
    for (const auto& line : lines)
        if (line.startsWith ("rchar:"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
    ADD_FAILURE() << "no rchar in /proc/thread-self/io";
    return 0;
}
} // namespace qmTestStamps
