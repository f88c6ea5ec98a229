#include "TempHome.h"

#include <platform/FileSystem.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <utility>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
const juce::String folderPrefix ("tonebay-test-");
// Killed processes are gone within milliseconds; the bound only ends a test that cannot tidy up.
constexpr int endLimitMs = 5000;

/** The test process that made a folder "tonebay-test-<pid>-XXXXXX", or 0 for any other name. */
int ownerOf (const juce::String& name)
{
    const auto rest = name.fromFirstOccurrenceOf (folderPrefix, false, false);
    const auto digits = rest.upToFirstOccurrenceOf ("-", false, false);
    if (! name.startsWith (folderPrefix) || digits.isEmpty() || digits.length() == rest.length()
        || ! digits.containsOnly ("0123456789"))
        return 0;
    return digits.getIntValue();
}

/** Folders of test processes that ended without tidying up (a crash, a kill) go. */
void removeStaleFolders (const juce::File& temp)
{
    for (const auto& folder : temp.findChildFiles (juce::File::findDirectories, false, folderPrefix + "*"))
        if (const int owner = ownerOf (folder.getFileName());
            owner > 0 && ::kill (owner, 0) != 0 && errno == ESRCH)
            qmPlatform::removeTree (folder);
}

/* Starts the watcher of this test process: a shell in a session of its own (so that an interrupt
   of the test's group leaves it) that waits on a stream whose only writer is this process. A line
   means the test tore down by itself; the end of the stream without one means the process ended
   otherwise, and the watcher kills every process running with the test's HOME, twice for one
   started meanwhile, and removes the test's folder. -1 when it cannot be started. */
pid_t startWatcher (const juce::File& top, const juce::File& home, qmPlatform::UniqueFd& line)
{
    static const char script[] =
        "if read -r done <&3; then exit 0; fi\n"
        "for round in 1 2; do\n"
        "  for found in $(grep -lsxzF \"HOME=$1\" /proc/[0-9]*/environ); do\n"
        "    found=${found#/proc/}; kill -KILL \"${found%/environ}\" 2>/dev/null\n"
        "  done\n"
        "  sleep 0.2\n"
        "done\n"
        "rm -rf \"$2\"\n";
    const auto homeText = home.getFullPathName().toStdString(), topText = top.getFullPathName().toStdString();
    const char* argv[] = { "/bin/sh", "-c", script, "tonebay-test-watcher", homeText.c_str(), topText.c_str(), nullptr };

    // A socket rather than a pipe: a line sent to a watcher that is gone raises no SIGPIPE.
    int fds[2];
    if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return -1;
    qmPlatform::UniqueFd readEnd (fds[0]), writeEnd (fds[1]);
    qmPlatform::UniqueFd nothing (::open ("/dev/null", O_RDWR | O_CLOEXEC));
    if (! nothing.valid())
        return -1;

    // Only async-signal-safe calls between fork and exec: the test may run threads.
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::setsid();
        ::dup2 (nothing.get(), 0);
        ::dup2 (nothing.get(), 1);
        ::dup2 (nothing.get(), 2);
        // dup2 onto itself would keep close-on-exec.
        if (readEnd.get() == 3)
            ::fcntl (3, F_SETFD, 0);
        else
            ::dup2 (readEnd.get(), 3);
        // Nothing else of the test's: an output pipe held here would keep its reader waiting.
        ::close_range (4, ~0U, 0);
        ::execve (argv[0], const_cast<char**> (argv), environ);
        ::_exit (127);
    }
    if (child < 0)
        return -1;
    line = std::move (writeEnd);
    return child;
}

/** True while a process exists and has not ended (a zombie has). */
bool alive (int pid)
{
    juce::StringArray fields;
    fields.addTokens (juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString()
                          .fromLastOccurrenceOf (")", false, false).trimStart(), true);
    return fields.size() > 0 && fields[0] != "Z";
}
} // namespace

void TempHome::SetUp()
{
    const auto temp = juce::File::getSpecialLocation (juce::File::tempDirectory);
    removeStaleFolders (temp);
    // mkdtemp, because tests run in parallel processes: probing for a free name would race.
    auto pattern = temp.getChildFile (folderPrefix + juce::String (::getpid()) + "-XXXXXX").getFullPathName().toStdString();
    ASSERT_NE (::mkdtemp (pattern.data()), nullptr);
    top = juce::File (pattern);
    home = top.getChildFile ("home");
    systemRoot = top.getChildFile ("root");
    watcher = startWatcher (top, home, watcherLine);
    ASSERT_GT (watcher, 0);
    ASSERT_TRUE (home.createDirectory().wasOk());
    ASSERT_TRUE (systemRoot.createDirectory().wasOk());
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    ::setenv ("TONEBAY_SYSTEM_ROOT", systemRoot.getFullPathName().toRawUTF8(), 1);
    // Set, not left to their defaults: a library that finds one unset may take the home of the
    // account's entry in the user database instead of HOME (the graphics library's shader cache
    // does), and so write into the real home.
    for (const auto& [name, folder] : { std::pair { "XDG_CONFIG_HOME", ".config" }, { "XDG_DATA_HOME", ".local/share" },
                                        { "XDG_CACHE_HOME", ".cache" }, { "XDG_STATE_HOME", ".local/state" } })
        ::setenv (name, home.getChildFile (folder).getFullPathName().toRawUTF8(), 1);
}

void TempHome::TearDown()
{
    // The toolkit's recursive delete leaves sockets (the instance channel's, the keyring's).
    if (top.isDirectory())
    {
        EXPECT_TRUE (qmPlatform::removeTree (top)) << "Could not remove the test's folder " << top.getFullPathName();
    }
}

TempHome::~TempHome()
{
    // Once the test's own members have stopped what they hold (a display, services, the app):
    // killed earlier, a display would take the toolkit's connection to it down mid-test.
    endProcessesInThisHome();
    if (top.isDirectory())
        qmPlatform::removeTree (top);
    if (watcher > 0)
    {
        [[maybe_unused]] const auto sent = ::send (watcherLine.get(), "\n", 1, MSG_NOSIGNAL);
        watcherLine.reset();
        for (int waited = 0; waited < endLimitMs && ::waitpid (watcher, nullptr, WNOHANG) == 0; waited += 10)
            ::usleep (10 * 1000);
        if (::waitpid (watcher, nullptr, WNOHANG) == 0)
        {
            ::kill (watcher, SIGKILL);
            ::waitpid (watcher, nullptr, 0);
        }
        watcher = -1;
    }
}

bool TempHome::runsInThisHome (int pid) const
{
    // Read with plain reads: the toolkit's streams stop at the size /proc gives, 0, and so read
    // nothing of any process's environment.
    if (home == juce::File())
        return false;
    const qmPlatform::UniqueFd fd (::open (("/proc/" + juce::String (pid) + "/environ").toRawUTF8(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return false;
    std::string environment;
    char buffer[4096];
    for (ssize_t n; (n = ::read (fd.get(), buffer, sizeof buffer)) > 0;)
        environment.append (buffer, (size_t) n);
    // Variables end with a zero byte each (a toolkit string would end at the first).
    const auto wanted = "HOME=" + home.getFullPathName().toStdString();
    for (size_t at = 0; at < environment.size();)
    {
        const auto end = std::min (environment.find ('\0', at), environment.size());
        if (environment.compare (at, end - at, wanted) == 0)
            return true;
        at = end + 1;
    }
    return false;
}

void TempHome::endProcessesInThisHome() const
{
    // Every process the test started inherited its HOME: daemons, the program, whatever those
    // started. Two rounds, for a child started just before its parent was killed.
    for (int round = 0; round < 2; ++round)
    {
        juce::Array<int> killed;
        for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
        {
            const auto name = entry.getFileName();
            const int pid = name.getIntValue();
            if (name.containsOnly ("0123456789") && pid > 0 && pid != ::getpid() && runsInThisHome (pid)
                && ::kill (pid, SIGKILL) == 0)
                killed.add (pid);
        }
        for (int waited = 0; waited < endLimitMs; waited += 10)
        {
            bool any = false;
            for (const int pid : killed)
                any = any || alive (pid);
            if (! any)
                break;
            ::usleep (10 * 1000);
        }
    }
}

void writeFile (const juce::File& file, const juce::String& text)
{
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    out.setPosition (0);
    out.truncate();
    ASSERT_TRUE (out.writeText (text, false, false, nullptr));
    out.flush();
    ASSERT_TRUE (out.getStatus().wasOk());
}

void writeLink (const juce::File& link, const juce::String& target)
{
    ASSERT_TRUE (link.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (juce::File::createSymbolicLink (link, target, false));
}
