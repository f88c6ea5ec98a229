/*
 * Runs command-line tools to their end with the output captured, and starts programs that live on
 * without this process. Both ways build argument and environment blocks, set up spawn actions and
 * attributes, and call posix_spawn. runProcess() then loops: collect the exit status, check the
 * deadline or the grace period, poll, read; runTool() wraps it with fixed options and texts for
 * failures. LaunchedProcess keeps the child's number, whether it has ended and its exit code, and
 * isRunning() is where its end gets recorded, for waitWhileRunning() too.
 */
#include "ProcessRunner.h"

#include "UniqueFd.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace qmPlatform
{
namespace
{
    // Output a finished tool's leftover children still hold open is read this long, then dropped.
    constexpr int graceAfterExitMs = 500;

    // A closed end is -1, so closing twice does nothing. runProcess() also reads meaning into it:
    // a read end at -1 is a stream that has finished or was never opened.
    struct Pipe
    {
        int read = -1, write = -1;
        // Close-on-exec keeps both ends out of programs other threads start meanwhile, which would
        // otherwise hold the pipe open. The copies adddup2 makes in the child do not carry the
        // flag.
        bool open() { int fds[2]; if (::pipe2 (fds, O_CLOEXEC) != 0) return false; read = fds[0]; write = fds[1]; return true; }
        void closeRead() { if (read >= 0) ::close (read); read = -1; }
        void closeWrite() { if (write >= 0) ::close (write); write = -1; }
        ~Pipe() { closeRead(); closeWrite(); }
    };

    // Keeps the inherited order and, for a key that occurs twice, its first value. Removal comes
    // last, so it wins over an addition of the same key: from A=1, B=2, with A=3 added and B
    // removed, the result is just A=3.
    std::vector<std::string> environmentFor (const ProcessOptions& options)
    {
        std::map<std::string, std::string> values;
        std::vector<std::string> order;
        for (char** e = environ; e != nullptr && *e != nullptr; ++e)
        {
            const std::string entry (*e);
            const auto equals = entry.find ('=');
            if (equals == std::string::npos)
                continue;
            const auto key = entry.substr (0, equals);
            if (values.emplace (key, entry.substr (equals + 1)).second)
                order.push_back (key);
        }
        for (const auto& [key, value] : options.environment)
        {
            if (values.count (key) == 0)
                order.push_back (key);
            values[key] = value;
        }
        for (const auto& key : options.removeFromEnvironment)
            values.erase (key);

        std::vector<std::string> result;
        for (const auto& key : order)
            if (auto it = values.find (key); it != values.end())
                result.push_back (key + "=" + it->second);
        return result;
    }

    double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

    // A null-terminated vector of C strings that owns its text.
    struct CStrings
    {
        explicit CStrings (const juce::StringArray& from) { for (const auto& s : from) text.push_back (s.toStdString()); point(); }
        explicit CStrings (std::vector<std::string> from) : text (std::move (from)) { point(); }
        // Runs once `text` is complete, because the pointers lead into its strings: adding a
        // string later, or copying the object, would leave them pointing at the wrong storage.
        void point() { for (auto& s : text) pointers.push_back (s.data()); pointers.push_back (nullptr); }
        std::vector<std::string> text;
        std::vector<char*> pointers;
    };

    // Setting the flags replaces the whole set, so a caller's own flag (process group or session)
    // has to be passed in here rather than set separately.
    void resetSignals (posix_spawnattr_t& attributes, short flags)
    {
        sigset_t defaults, none;
        sigfillset (&defaults);
        sigemptyset (&none);
        posix_spawnattr_setsigdefault (&attributes, &defaults);
        posix_spawnattr_setsigmask (&attributes, &none);
        posix_spawnattr_setflags (&attributes, (short) (flags | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
    }
} // namespace

ProcessResult runProcess (const juce::StringArray& commandLine, const ProcessOptions& options)
{
    ProcessResult result;
    if (commandLine.isEmpty() || ! commandLine[0].startsWithChar ('/'))
        return result;

    CStrings arguments (commandLine);
    CStrings environment (environmentFor (options));
    auto& argv = arguments.pointers;
    auto& envp = environment.pointers;

    // With merged output `err` is never opened and stays at -1, which the loop below takes for a
    // stream already finished.
    Pipe out, err;
    if (! out.open() || (! options.mergeErrorOutput && ! err.open()))
        return result;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init (&actions);
    posix_spawnattr_init (&attributes);

    // The child carries these out in the order added: the pipe ends must be copied to 1 and 2
    // before everything from 3 upwards is closed.
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2 (&actions, out.write, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, options.mergeErrorOutput ? out.write : err.write, STDERR_FILENO);
    // Nothing else of this process reaches the tool: descriptors made without close-on-exec,
    // by the toolkit or a library, stay here.
    posix_spawn_file_actions_addclosefrom_np (&actions, STDERR_FILENO + 1);

    // A group of its own, so that a time-out reaches every process the tool started; default
    // signal handling, so that the tool does not inherit an ignored SIGPIPE or SIGTERM.
    posix_spawnattr_setpgroup (&attributes, 0);
    resetSignals (attributes, POSIX_SPAWN_SETPGROUP);

    pid_t pid = -1;
    const int spawned = ::posix_spawn (&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);

    // Our own copies of the write ends must go, or the reads below would never see the end of the
    // output.
    out.closeWrite();
    err.closeWrite();

    if (spawned != 0)
        return result;

    result.started = true;
    // Readable once the tool has ended, so that its end is noticed at once.
    UniqueFd ending ((int) ::syscall (SYS_pidfd_open, pid, 0));

    const double deadline = nowMs() + options.timeoutMs;
    double graceEnd = 0;
    bool exited = false;
    int status = 0;
    char buffer[65536];

    // Does one read and keeps what fits; the rest is dropped but still read, so that the tool does
    // not block on a full pipe. With a limit of 10 and 8 bytes held, 5 arriving bytes leave room
    // for 2: two are kept and `truncated` is set. End of stream or a real error closes the
    // descriptor, and the -1 left behind takes it out of the loop.
    auto take = [&] (int& fd, std::string& into)
    {
        const auto n = ::read (fd, buffer, sizeof (buffer));
        if (n > 0)
        {
            const auto room = options.outputLimit > into.size() ? options.outputLimit - into.size() : 0;
            into.append (buffer, std::min ((size_t) n, room));
            result.truncated = result.truncated || (size_t) n > room;
        }
        else if (n == 0 || (errno != EINTR && errno != EAGAIN))
        {
            ::close (fd);
            fd = -1;
        }
    };

    for (;;)
    {
        if (! exited)
        {
            const auto waited = ::waitpid (pid, &status, WNOHANG);
            if (waited == pid)
            {
                exited = true;
                graceEnd = nowMs() + graceAfterExitMs;
            }
        }

        if (exited && out.read < 0 && err.read < 0)
            break;

        const double now = nowMs();
        // The deadline counts only until the exit status is collected; after that the grace period
        // takes over. The blocking wait is short, since SIGKILL cannot be caught, and it reaps the
        // tool.
        if (! exited && now >= deadline)
        {
            ::kill (-pid, SIGKILL);
            ::waitpid (pid, &status, 0);
            result.timedOut = true;
            break;
        }
        if (exited && now >= graceEnd)
        {
            ::kill (-pid, SIGKILL); // leftover children of the finished tool
            break;
        }

        pollfd fds[3];
        int count = 0;
        if (out.read >= 0) fds[count++] = { out.read, POLLIN, 0 };
        if (err.read >= 0) fds[count++] = { err.read, POLLIN, 0 };
        const int streams = count;
        const bool watchEnd = ! exited && ending.valid();
        if (watchEnd)
            fds[count++] = { ending.get(), POLLIN, 0 };

        // Without a descriptor for the tool's end, wake at least every 50 ms to notice it while
        // its children keep the pipes open.
        const double left = std::min ((exited ? graceEnd : deadline) - now, 86400000.0);
        // With 5000 ms left and no descriptor for the end this waits 50 ms, with 30 ms left it
        // waits 30.
        const int wait = (int) std::max (0.0, watchEnd ? left : std::min (50.0, left));
        // Reached when the tool has closed its streams but still runs and its end cannot be
        // watched: the poll is then a plain sleep.
        if (count == 0)
        {
            ::poll (nullptr, 0, wait);
            continue;
        }
        if (::poll (fds, (nfds_t) count, wait) <= 0)
            continue;

        for (int i = 0; i < streams; ++i)
        {
            // Tests for any event, not just POLLIN: a pipe whose writers are all gone may report
            // only a hang-up, and the read that follows is what closes it.
            if (fds[i].revents == 0)
                continue;
            if (fds[i].fd == out.read)
                take (out.read, result.output);
            else
                take (err.read, result.errorOutput);
        }
    }

    if (WIFEXITED (status))
        result.exitCode = WEXITSTATUS (status);
    else if (WIFSIGNALED (status))
        result.signal = WTERMSIG (status);

    return result;
}
//==============================================================================
bool runTool (const juce::StringArray& commandLine, juce::String& output, int limitMs)
{
    ProcessOptions options;
    // The limit of 1 MiB below also keeps the output size well within the int that fromUTF8()
    // takes.
    options.timeoutMs = limitMs;
    options.outputLimit = 1024 * 1024;
    options.environment = { { "LC_ALL", "C.UTF-8" } };

    const auto result = runProcess (commandLine, options);
    if (! result.started)
        output = "Could not start verification";
    else if (result.timedOut)
        output = "Verification timed out";
    else
        output = juce::String::fromUTF8 (result.output.data(), (int) result.output.size());
    return result.succeeded();
}

//==============================================================================
bool LaunchedProcess::start (const juce::StringArray& commandLine,
                             const std::vector<std::pair<std::string, std::string>>& environment)
{
    // One object starts one program: after a success `pid` stays set, so a second call fails even
    // when the program has ended.
    if (pid > 0 || commandLine.isEmpty() || ! commandLine[0].startsWithChar ('/'))
        return false;

    ProcessOptions options;
    options.environment = environment;
    CStrings arguments (commandLine);
    CStrings env (environmentFor (options));

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init (&actions);
    posix_spawnattr_init (&attributes);
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np (&actions, STDERR_FILENO + 1);
    // As leader of a new session the program also leads a process group with its own number, which
    // is what signal() addresses.
    resetSignals (attributes, POSIX_SPAWN_SETSID);

    pid_t child = -1;
    const int spawned = ::posix_spawn (&child, arguments.pointers[0], &actions, &attributes,
                                       arguments.pointers.data(), env.pointers.data());
    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);

    if (spawned != 0)
        return false;
    pid = child;
    ended = false;
    return true;
}

LaunchedProcess::~LaunchedProcess()
{
    if (pid > 0 && ! ended)
        std::thread ([child = pid] { int status = 0; ::waitpid (child, &status, 0); }).detach();
}

bool LaunchedProcess::isRunning()
{
    if (pid <= 0 || ended)
        return false;
    int status = 0;
    const auto waited = ::waitpid (pid, &status, WNOHANG);
    // ECHILD means there is no such child left to wait for, its status having been collected
    // elsewhere: the program counts as ended and `code` stays -1.
    if (waited == pid || (waited < 0 && errno == ECHILD))
        ended = true;
    if (waited == pid && WIFEXITED (status))
        code = WEXITSTATUS (status);
    return ! ended;
}

LaunchedProcess::WaitEnd LaunchedProcess::waitWhileRunning (const std::function<bool()>& met,
                                                             const std::function<bool()>& cancel, int limitMs, int pollMs)
{
    // A descriptor that becomes readable when the program ends, so a pass need not wait out its
    // pause once there is nothing more to wait for; without one, each pause is waited out.
    UniqueFd ending (pid > 0 && ! ended ? (int) ::syscall (SYS_pidfd_open, pid, 0) : -1);

    const double started = nowMs();
    for (;;)
    {
        // Comes before the first question to `met`, so a limit of 0 gives timedOut even if the
        // condition already holds.
        if (nowMs() - started >= limitMs)
            return WaitEnd::timedOut;
        if (cancel && cancel())
            return WaitEnd::cancelled;
        if (met())
            return WaitEnd::met;
        if (! isRunning())
            return met() ? WaitEnd::met : WaitEnd::ended;

        pollfd end { ending.get(), POLLIN, 0 };
        ::poll (ending.valid() ? &end : nullptr, ending.valid() ? 1 : 0, pollMs);
    }
}

void LaunchedProcess::signal (int signalNumber)
{
    // Once the exit status is collected the system may give the number to another process, so
    // nothing is sent from then on, not even to children the program left behind.
    if (pid > 0 && ! ended)
        ::kill (-pid, signalNumber);
}

void killThisProcess()
{
    for (;;)
        ::kill (::getpid(), SIGKILL);
}
} // namespace qmPlatform
