#include "Relaunch.h"

#include "FileSystem.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace qmPlatform
{
namespace
{
    // The descriptor that the waiter keeps: it becomes readable once this process has ended.
    constexpr int waitDescriptor = 3;

    // Runs in a child forked from a process with many threads: only async-signal-safe calls
    // until the program is executed, and never a return.
    [[noreturn]] void waitThenExecute (int processFd, char* const* argv)
    {
        // A session of its own, and a second fork, so the waiter is nobody's child but init's and
        // survives this process and its terminal.
        if (::setsid() < 0)
            ::_exit (1);
        const pid_t waiter = ::fork();
        if (waiter != 0)
            ::_exit (waiter < 0 ? 1 : 0);

        const int null = ::open ("/dev/null", O_RDWR);
        if (null < 0 || ::dup2 (null, 0) < 0 || ::dup2 (null, 1) < 0 || ::dup2 (null, 2) < 0)
            ::_exit (1);
        if (processFd != waitDescriptor && ::dup2 (processFd, waitDescriptor) < 0)
            ::_exit (1);
        // Every other inherited file goes, lock files included: the relaunched program must find
        // the locks of this process free once it has ended.
        ::close_range (waitDescriptor + 1, ~0U, 0);

        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber)
            ::sigaction (signalNumber, &standard, nullptr);
        sigset_t none;
        ::sigemptyset (&none);
        ::sigprocmask (SIG_SETMASK, &none, nullptr);

        pollfd ended { waitDescriptor, POLLIN, 0 };
        while (::poll (&ended, 1, -1) < 0 && errno == EINTR)
        {
        }
        ::close (waitDescriptor);

        ::execv (argv[0], argv);
        ::_exit (127);
    }
} // namespace

juce::File runningExecutable()
{
    const auto path = linkTarget (juce::File ("/proc/self/exe"));
    if (! juce::File::isAbsolutePath (path) || path.endsWith (" (deleted)"))
        return {};
    return juce::File (path);
}

bool relaunchAfterExit (const juce::StringArray& commandLine)
{
    if (commandLine.isEmpty() || ! juce::File::isAbsolutePath (commandLine[0]))
        return false;

    // Everything the child needs is made before the fork: it may not allocate.
    std::vector<std::string> arguments;
    for (const auto& argument : commandLine)
        arguments.push_back (argument.toStdString());
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back (argument.data());
    argv.push_back (nullptr);

    struct stat info {};
    if (::stat (argv[0], &info) != 0 || ! S_ISREG (info.st_mode) || ::access (argv[0], X_OK) != 0)
        return false;

    const int processFd = (int) ::syscall (SYS_pidfd_open, ::getpid(), 0);
    if (processFd < 0)
        return false;

    const pid_t child = ::fork();
    if (child == 0)
        waitThenExecute (processFd, argv.data());
    ::close (processFd);
    if (child < 0)
        return false;

    int status = 0;
    pid_t reaped = -1;
    do
        reaped = ::waitpid (child, &status, 0);
    while (reaped < 0 && errno == EINTR);
    return reaped == child && WIFEXITED (status) && WEXITSTATUS (status) == 0;
}
} // namespace qmPlatform
