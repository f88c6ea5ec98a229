/*
 * Checks how running processes are matched to application bundles and how a bundle's identifier is
 * read from its property list. One test starts a real process and looks it up in the live listing.
 * Two others give listProcessApps a folder of symbolic links laid out like /proc, so process
 * numbers and paths are fixed by the test. The identifier test writes one bundle per case under
 * the home folder and asks bundleIdentifier directly. The last test replaces the listing's source
 * for as long as a FakeRunningApps object lives.
 */
#include <platform/ProcessRunner.h>
#include <platform/RunningApps.h>

#include <support/DiskImages.h>
#include <support/FakeRunningApps.h>
#include <support/TempHome.h>

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

using qmPlatform::RunningApp;

namespace
{
// Keeps all matches rather than the first, so the caller's check for a size of 1 also catches a
// process that is listed twice.
std::vector<RunningApp> appsOf (const std::vector<RunningApp>& all, int pid)
{
    std::vector<RunningApp> found;
    for (const auto& app : all)
        if (app.processId == pid)
            found.push_back (app);
    return found;
}

// Polls up to 1000 times with 10 ms pauses, roughly ten seconds in total. A failed ASSERT leaves
// only this helper, so the calling test carries on after it.
void waitForEnd (qmPlatform::LaunchedProcess& process)
{
    for (int i = 0; i < 1000 && process.isRunning(); ++i)
        juce::Thread::sleep (10);
    ASSERT_FALSE (process.isRunning());
}

// The system reports a program by its resolved path. Without this step the bundle comparison would
// fail wherever the home folder is reached through a link. If the path cannot be resolved, the
// folder comes back unchanged.
juce::File realFolder (const juce::File& folder)
{
    char resolved[PATH_MAX];
    return ::realpath (folder.getFullPathName().toRawUTF8(), resolved) != nullptr
               ? juce::File (juce::CharPointer_UTF8 (resolved)) : folder;
}

// Creates the parent folders too, so linking "101/exe" also makes the process folder. The target
// is stored as plain text and need not exist, which lets the tests name bundles that are not on
// disk.
void link (const juce::File& place, const juce::String& target)
{
    ASSERT_TRUE (place.getParentDirectory().createDirectory().wasOk());
    ASSERT_EQ (::symlink (target.toRawUTF8(), place.getFullPathName().toRawUTF8()), 0);
}
} // namespace

class RunningAppsTest : public TempHome {};

TEST_F (RunningAppsTest, FindsAnAppWhileItRunsAndNotAfterItEnds)
{
    const auto app = realFolder (home).getChildFile ("Fake.app");
    const auto program = app.getChildFile ("Contents/MacOS/fake");
    ASSERT_TRUE (program.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (juce::File ("/bin/sleep").copyFileTo (program));
    // Sets the execute permission explicitly, so that starting the program does not depend on what
    // the copy preserved.
    ASSERT_EQ (::chmod (program.getFullPathName().toRawUTF8(), 0755), 0);
    writeFile (app.getChildFile ("Contents/Info.plist"), infoPlistText ("com.example.fake", "fake"));

    qmPlatform::LaunchedProcess process;
    ASSERT_TRUE (process.start ({ program.getFullPathName(), "60" }));

    // The live listing also covers whatever else runs on the machine, so only the entry with this
    // process number is examined.
    const auto running = appsOf (qmPlatform::runningApplications(), process.processId());
    ASSERT_EQ (running.size(), 1u);
    EXPECT_EQ (running[0].bundleId, "com.example.fake");
    EXPECT_EQ (running[0].bundle, app);

    process.signal (SIGKILL);
    waitForEnd (process);
    // Compares the bundle and not the process number, because the system may give a freed number
    // to another process.
    for (const auto& other : qmPlatform::runningApplications())
        EXPECT_NE (other.bundle, app);
}

TEST_F (RunningAppsTest, ListsOnlyProcessesRunFromAnAppBundle)
{
    // A stand-in for /proc: one folder per process with its "exe" link.
    const auto proc = home.getChildFile ("proc");
    link (proc.getChildFile ("101/exe"), "/Apps/One.app/Contents/MacOS/one");
    // A helper bundle nested in another: the innermost ".app" folder counts, so 102 is expected as
    // Two.app and not One.app.
    link (proc.getChildFile ("102/exe"), "/Apps/One.app/Contents/Helpers/Two.app/Contents/MacOS/two");
    link (proc.getChildFile ("103/exe"), "/usr/bin/sleep");
    ASSERT_TRUE (proc.getChildFile ("104").createDirectory().wasOk()); // a kernel thread: no exe
    // Linux appends " (deleted)" to the link target once the program file is gone. The bundle is
    // still taken from the path before it, so 105 stays in the listing.
    link (proc.getChildFile ("105/exe"), "/Apps/Gone.app/Contents/MacOS/gone (deleted)");
    // Left out of the expected list: the target is not an absolute path. The next entry is left
    // out as well, as its folder has an extension but no name.
    link (proc.getChildFile ("106/exe"), "Relative.app/Contents/MacOS/x");
    link (proc.getChildFile ("107/exe"), "/Apps/.app/Contents/MacOS/hidden");
    // Fixes the order as numeric: sorted as text, "1001" would come before "101", yet it is
    // expected last. It also gives One.app a second process.
    link (proc.getChildFile ("1001/exe"), "/Apps/One.app/Contents/MacOS/one");
    // Neither "self" nor "12x" is a process number. Following "self" would report process 101 a
    // second time.
    link (proc.getChildFile ("self"), "101");
    link (proc.getChildFile ("12x/exe"), "/Apps/Odd.app/Contents/MacOS/odd");

    juce::StringArray read;
    const auto apps = qmPlatform::listProcessApps ([&read] (const juce::File& bundle)
    {
        // Records each request for an identifier, so the test can check below how often a bundle
        // was read.
        read.add (bundle.getFullPathName());
        return bundle.getFileName() == "Gone.app" ? juce::String() : "id." + bundle.getFileNameWithoutExtension();
    }, proc);

    struct Expected { int pid; const char* bundle; const char* id; };
    const Expected expected[] = {
        { 101, "/Apps/One.app", "id.One" },
        { 102, "/Apps/One.app/Contents/Helpers/Two.app", "id.Two" },
        { 105, "/Apps/Gone.app", "" },
        { 1001, "/Apps/One.app", "id.One" },
    };
    // Stops here on a different size, since the loop indexes both lists with the same counter.
    ASSERT_EQ (apps.size(), std::size (expected));
    for (size_t i = 0; i < apps.size(); ++i)
    {
        SCOPED_TRACE (expected[i].pid);
        EXPECT_EQ (apps[i].processId, expected[i].pid);
        EXPECT_EQ (apps[i].bundle.getFullPathName(), expected[i].bundle);
        EXPECT_EQ (apps[i].bundleId, expected[i].id);
    }
    // Four entries but three reads: 1001 reuses the identifier already found for One.app through
    // 101. The empty answer for Gone.app does not remove it from the listing.
    EXPECT_EQ (read, juce::StringArray ({ "/Apps/One.app", "/Apps/One.app/Contents/Helpers/Two.app", "/Apps/Gone.app" }));
}

TEST_F (RunningAppsTest, SkipsProcessesOfOtherUsers)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a folder to another user needs root";

    const auto proc = home.getChildFile ("proc");
    link (proc.getChildFile ("201/exe"), "/Apps/Mine.app/Contents/MacOS/mine");
    link (proc.getChildFile ("202/exe"), "/Apps/Theirs.app/Contents/MacOS/theirs");
    // Only the process folder changes owner, while the link inside it stays with the test's user.
    // The folder's owner therefore decides whether 202 is listed.
    ASSERT_EQ (::chown (proc.getChildFile ("202").getFullPathName().toRawUTF8(), 4242, 4242), 0);

    // With no identifier reader given, the app is still listed and its identifier stays empty.
    const auto apps = qmPlatform::listProcessApps ({}, proc);
    ASSERT_EQ (apps.size(), 1u);
    EXPECT_EQ (apps[0].bundle.getFullPathName(), "/Apps/Mine.app");
    EXPECT_EQ (apps[0].bundleId, "");
}

TEST_F (RunningAppsTest, ReadsOnlyATextIdentifierFromAnInfoPlist)
{
    // Leaves the outer dict open, so each case adds its own keys and the closing tags.
    const juce::String head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    struct Case { const char* name; juce::String plist; const char* expected; };
    // An empty expectation means the file is refused or holds no usable identifier. The key counts
    // only directly in the outer dict and only with a string value. In the "too large" case the
    // identifier is well formed, but the padding alone is 1024 * 1024 = 1048576 characters, so the
    // size decides.
    const Case cases[] = {
        { "plain", infoPlistText ("com.example.app", "app"), "com.example.app" },
        { "escaped text", head + "<key>CFBundleIdentifier</key><string>a&amp;b</string></dict></plist>", "a&b" },
        { "not a string", head + "<key>CFBundleIdentifier</key><integer>7</integer></dict></plist>", "" },
        { "only in a nested dict", head + "<key>X</key><dict><key>CFBundleIdentifier</key><string>n</string></dict></dict></plist>", "" },
        { "declared entity", "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [<!ENTITY a \"x\">]>\n<plist><dict>"
                             "<key>CFBundleIdentifier</key><string>&a;</string></dict></plist>", "" },
        { "binary property list", "bplist00\xd1\x01\x02", "" },
        { "not a property list", "<html><dict><key>CFBundleIdentifier</key><string>h</string></dict></html>", "" },
        { "too large", head + "<key>CFBundleIdentifier</key><string>big</string>" + juce::String::repeatedString (" ", 1024 * 1024) + "</dict></plist>", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto bundle = home.getChildFile (juce::String (c.name) + ".app");
        writeFile (bundle.getChildFile ("Contents/Info.plist"), c.plist);
        EXPECT_EQ (qmPlatform::bundleIdentifier (bundle), c.expected);
    }

    EXPECT_EQ (qmPlatform::bundleIdentifier (home.getChildFile ("Missing.app")), "");

    // A FIFO in place of the file must not block the listing.
    const auto fifoBundle = home.getChildFile ("Fifo.app");
    ASSERT_TRUE (fifoBundle.getChildFile ("Contents").createDirectory().wasOk());
    // Nothing ever opens this FIFO for writing, so an ordinary blocking open for reading would
    // wait for ever and the test would hang instead of failing.
    ASSERT_EQ (::mkfifo (fifoBundle.getChildFile ("Contents/Info.plist").getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_EQ (qmPlatform::bundleIdentifier (fifoBundle), "");
}

TEST_F (RunningAppsTest, AnInstalledSourceReplacesTheListingUntilRemoved)
{
    const RunningApp proTools { "com.avid.ProTools", juce::File ("/Applications/Pro Tools.app"), 4242 };
    {
        // Installing the fake already replaces the listing with an empty one, before set is
        // called. The inner braces end its life, and with it the replacement.
        FakeRunningApps fake;
        EXPECT_TRUE (qmPlatform::runningApplications().empty());
        fake.set ({ proTools });
        const auto apps = qmPlatform::runningApplications();
        ASSERT_EQ (apps.size(), 1u);
        EXPECT_EQ (apps[0].bundleId, "com.avid.ProTools");
        EXPECT_EQ (apps[0].bundle, proTools.bundle);
        EXPECT_EQ (apps[0].processId, 4242);
    }
    // The real listing is back and its content depends on the machine, so the test can only check
    // that the fake entry is gone.
    for (const auto& app : qmPlatform::runningApplications())
        EXPECT_NE (app.bundle, proTools.bundle);
}
