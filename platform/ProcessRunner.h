#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qmPlatform
{
/** What became of one run of a command-line tool. */
struct ProcessResult
{
    bool started = false;    ///< the program was found and executed
    bool timedOut = false;   ///< the deadline passed; the whole process group was killed
    int exitCode = -1;       ///< the exit status when the program ended normally
    int signal = 0;          ///< the signal that ended it, or 0
    std::string output;      ///< standard output (and standard error when merged), at most the limit
    std::string errorOutput; ///< standard error when kept apart
    bool truncated = false;  ///< more output arrived than the limit allowed

    /** Ended normally, in time, with exit code 0. */
    bool succeeded() const { return started && ! timedOut && signal == 0 && exitCode == 0; }
};

struct ProcessOptions
{
    int timeoutMs = 120000;                     ///< the tool is killed when it runs longer
    size_t outputLimit = 16 * 1024 * 1024;      ///< bytes kept per stream; the rest is read and dropped
    bool mergeErrorOutput = true;               ///< standard error goes into `output`
    std::vector<std::pair<std::string, std::string>> environment; ///< added to (or replacing in) the inherited environment
    std::vector<std::string> removeFromEnvironment;
};

/** Runs a program with an argument vector (never through a shell) in a process group of its own,
    standard input from /dev/null and no other descriptor of this process, and waits for it. Empty arguments are passed as they are.
    At the deadline the whole group is killed. Once the program has ended, output still held open
    by a leftover child of it is read for a short grace period, then that group is killed too.
    The first element is the program's absolute path. Blocks the calling thread; any thread. */
ProcessResult runProcess (const juce::StringArray& commandLine, const ProcessOptions& options = {});

/** How long one tool of the installer may run before it is killed: a seal check, a mount or an
    unmount that takes longer will not finish. */
inline constexpr int toolLimitMs = 120000;

/** Runs one tool of the installer with runProcess(): in a UTF-8 C locale (so that names are
    written as they are and messages read alike everywhere), both streams merged and at most 1 MiB
    of them kept (messages quote a few hundred characters), killed with its whole process group
    after `limitMs`. True when it ended by itself in time with exit code 0; a tool ended by a
    signal counts as failed. `output` holds what it printed, or "Could not start verification"
    when it could not be started, or "Verification timed out" when it ran too long. Blocks the
    calling thread; any thread. */
bool runTool (const juce::StringArray& commandLine, juce::String& output, int limitMs = toolLimitMs);

/** A program started to run on its own: a session of its own, standard input and output on
    /dev/null and no other descriptor of this process, nobody reading from it. It keeps running when this object goes away. */
class LaunchedProcess
{
public:
    LaunchedProcess() = default;

    /** Leaves the program running; a short-lived thread collects its exit status when it ends,
        so that it does not linger as a zombie until this process exits. */
    ~LaunchedProcess();

    /** Starts the program (absolute path first) with the inherited environment plus `environment`.
        False when it could not be executed. */
    bool start (const juce::StringArray& commandLine,
                const std::vector<std::pair<std::string, std::string>>& environment = {});

    /** True while the program has not ended. Collects its exit status once it has. Any thread. */
    bool isRunning();

    /** How waitWhileRunning() ended. */
    enum class WaitEnd
    {
        met,        ///< `met` returned true
        ended,      ///< the program ended and `met` still returned false
        timedOut,   ///< `limitMs` passed first
        cancelled   ///< `cancel` returned true first
    };

    /** Waits for what the program is to bring about. Each pass checks, in this order: whether
        `limitMs` have passed since the call, `cancel` (may be empty), `met`, and whether the program
        has ended (then `met` once more, for what it did just before it ended). Passes are `pollMs`
        apart, or less when the program ends in between. Blocks the calling thread. */
    WaitEnd waitWhileRunning (const std::function<bool()>& met, const std::function<bool()>& cancel,
                              int limitMs, int pollMs);

    /** Sends a signal to the program's whole session group. */
    void signal (int signalNumber);

    /** The program's process identifier, or -1 before a successful start. */
    int processId() const noexcept { return pid; }

    /** The program's exit code once isRunning() has seen it end by exiting; -1 before that and
        when a signal ended it. */
    int exitCode() const noexcept { return code; }

private:
    int pid = -1;
    bool ended = false;
    int code = -1;

    JUCE_DECLARE_NON_COPYABLE (LaunchedProcess)
};

/** Ends this process at once with SIGKILL, as a force quit or a power cut would end it: no
    destructor, handler or buffered output runs. For the development builds' crash tests. */
[[noreturn]] void killThisProcess();
} // namespace qmPlatform
