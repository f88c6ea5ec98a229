/*
 * Checks the two steps of removing an app: prepareAppUninstall examines a bundle and records it in
 * a plan, and uninstallApp compares the bundle with that plan again before moving it to the trash.
 * The fixture builds small bundles under a temporary home and replaces the list of running apps
 * with a fake one. Tests alter the place, the bundle, the running state or the trash, before or
 * after the plan is made. A refusal has to give its exact message and leave the app and the
 * caller's output values as they were.
 */
#include <engine/install/AppUninstall.h>

#include <platform/ProcessRunner.h>

#include <support/DiskImages.h>
#include <support/FakeRunningApps.h>
#include <support/TempHome.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <optional>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
const char* const appId = "music.quillmark.test.app";
// The expected texts are compared in full. This one covers the wrong place, links, the wrong kind
// of entry and a missing identifier, as well as this program itself.
const char* const notRemovable = "Only an installed app in Applications can be moved to Trash. Tonebay cannot uninstall itself.";
const char* const noLongerMatches = "The installed app no longer matches this product. Refresh and try again.";
const char* const invalidExecutable = "The installed app has an invalid executable.";
const char* const incomplete = "The installed app is incomplete. Nothing was removed.";
// Given when the executable has no digest to compare, which is a different answer from a digest
// that differs.
const char* const notInspected = "The app could not be inspected. Nothing was removed.";
const char* const changed = "The app changed after you reviewed it. Refresh and confirm again. Nothing was removed.";
// Holds the display name that the tests pass to prepareAppUninstall, so the two have to agree.
const char* const quit = "Quit Test Synth before uninstalling it. Nothing was removed.";

// An XML Info.plist with the given members, each value already in its XML form.
juce::String plist (std::initializer_list<std::pair<const char*, const char*>> members)
{
    juce::String text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    // A key left out of the list is absent from the result, which is how the case without an
    // executable name is made.
    for (const auto& [key, value] : members)
        text << "\t<key>" << key << "</key>\n\t" << value << "\n";
    return text + "</dict>\n</plist>\n";
}

// lstat looks at the entry itself, so a link whose target is gone still counts as present.
bool exists (const juce::File& path)
{
    struct stat info {};
    return ::lstat (path.getFullPathName().toRawUTF8(), &info) == 0;
}
} // namespace

class AppUninstall : public TempHome
{
protected:
    void SetUp() override
    {
        // Has to come first, as the paths below are built from the home it sets up.
        TempHome::SetUp();
        ::unsetenv ("XDG_DATA_HOME");
        // From here on the tests see an empty list of running apps, whatever runs on the machine.
        running.emplace();
        app = home.getChildFile ("Applications/quillmarkMusic/Test Synth.app");
        // With XDG_DATA_HOME unset, the data folder falls back to .local/share in the home folder,
        // and the trash lies in it.
        trashFiles = home.getChildFile (".local/share/Trash/files");
    }

    // A small app bundle: Info.plist naming the identifier and executable, and the executable.
    void makeApp (const juce::File& bundle, const juce::String& identifier = appId, const juce::String& executable = "Test Synth")
    {
        writeFile (bundle.getChildFile ("Contents/Info.plist"), infoPlistText (identifier, executable));
        writeFile (bundle.getChildFile ("Contents/MacOS").getChildFile (executable), "binary");
    }

    // Plans the removal of whatever app points to at the time of the call, so a test may reassign
    // app first. It uses EXPECT because ASSERT cannot be used in a function that returns a value;
    // after a failure the caller still gets a plan.
    qmDelivery::AppUninstallPlan prepared()
    {
        qmDelivery::AppUninstallPlan plan;
        juce::String message;
        EXPECT_TRUE (qmDelivery::prepareAppUninstall (app, appId, "Test Synth", plan, message)) << message;
        return plan;
    }

    // Optional so that a test can end the fake early and go back to the system's own process list.
    std::optional<FakeRunningApps> running;
    juce::File app, trashFiles;
};

TEST_F (AppUninstall, MovesTheReviewedAppIntoTheTrash)
{
    makeApp (app);

    const auto plan = prepared();
    EXPECT_EQ (plan.app, app);
    EXPECT_EQ (plan.bundleId, appId);
    EXPECT_EQ (plan.name, "Test Synth");
    juce::MemoryBlock infoPlist;
    ASSERT_TRUE (app.getChildFile ("Contents/Info.plist").loadFileAsData (infoPlist));
    // The plan keeps the raw bytes of Info.plist, not just the values read from it, so a later
    // change of spacing alone is noticed.
    EXPECT_EQ (plan.infoPlist, infoPlist);
    EXPECT_EQ (plan.executableSha256, "9a3a45d01531a20e89ac6ae10b0b0beb0492acd7216a368aa062d1a5fecaf9cd"); // of "binary"
    // The inode tells the reviewed folder from a later copy at the same path with the same
    // contents.
    EXPECT_NE (plan.inode, 0u);

    juce::File place;
    juce::String message;
    ASSERT_TRUE (qmDelivery::uninstallApp (plan, place, message)) << message;
    EXPECT_EQ (place, trashFiles.getChildFile ("Test Synth.app"));
    EXPECT_FALSE (exists (app));
    EXPECT_EQ (place.getChildFile ("Contents/MacOS/Test Synth").loadFileAsString(), "binary");
    // Only the app itself moves; the folder that held it stays, even though it is now empty.
    EXPECT_TRUE (home.getChildFile ("Applications/quillmarkMusic").isDirectory());

    // An app of the same name from the system's Applications, in a folder of its own, lands
    // beside the first one under a new name.
    app = systemRoot.getChildFile ("Applications/quillmarkMusic/Test Synth.app");
    makeApp (app);
    ASSERT_TRUE (qmDelivery::uninstallApp (prepared(), place, message)) << message;
    // The number goes after the whole name, extension included, because "Test Synth.app" is
    // already taken in the trash.
    EXPECT_EQ (place, trashFiles.getChildFile ("Test Synth.app.2"));
    EXPECT_FALSE (exists (app));
}

// A Setup gets the bundle path and the identifier by reference, so a case can change what is on
// disk, what is asked for, or both. The loop then passes the changed values to
// prepareAppUninstall.
TEST_F (AppUninstall, RefusesAnAppItMayNotRemove)
{
    using Setup = std::function<void (juce::File& bundle, juce::String& identifier)>;
    const auto installed = [this] (const char* path) -> Setup
    {
        return [this, path] (juce::File& bundle, juce::String&) { bundle = home.getChildFile (path); makeApp (bundle); };
    };
    const auto withInfo = [this] (const juce::String& info) -> Setup
    {
        // Captures info by value, as the returned Setup runs long after withInfo and its parameter
        // are gone.
        return [this, info] (juce::File& bundle, juce::String&)
        {
            makeApp (bundle);
            writeFile (bundle.getChildFile ("Contents/Info.plist"), info);
        };
    };
    const auto withExecutable = [this] (const char* executable) -> Setup
    {
        // Builds a normal bundle first and then renames the executable in Info.plist only. Names
        // such as ".." or "a:b" therefore never become paths on disk here.
        return [this, executable] (juce::File& bundle, juce::String&)
        {
            makeApp (bundle, appId, "Test Synth");
            writeFile (bundle.getChildFile ("Contents/Info.plist"), infoPlistText (appId, executable));
        };
    };
    // An app counts as running by its identifier or by its path. With samePath false, only the
    // identifier can match, since the process sits at Other.app.
    const auto runningApp = [this] (const char* identifier, bool samePath) -> Setup
    {
        return [this, identifier, samePath] (juce::File& bundle, juce::String&)
        {
            makeApp (bundle);
            running->set ({ { identifier, samePath ? bundle : home.getChildFile ("Other.app"), 4242 } });
        };
    };
    // Has to outlive the table's construction, because the plist calls in it read its text through
    // raw pointers.
    const auto idString = juce::String ("<string>") + appId + "</string>";

    // The cases follow the bundle from the outside in: its place and identifier, then Info.plist,
    // the executable's name, the executable itself, and last whether it runs. "Applications2" and
    // "Documents/Applications" show that neither a matching start of the path nor a matching
    // folder name is enough.
    const struct { const char* what; Setup setup; const char* message; } cases[] = {
        { "on the desktop", installed ("Desktop/Test Synth.app"), notRemovable },
        { "in a folder whose name only starts like Applications", installed ("Applications2/Test Synth.app"), notRemovable },
        { "in an Applications folder elsewhere", installed ("Documents/Applications/Test Synth.app"), notRemovable },
        { "this program", [this] (juce::File& bundle, juce::String& id)
          { id = qmDelivery::tonebayIdentifier; makeApp (bundle, id); }, notRemovable },
        { "no identifier", [this] (juce::File& bundle, juce::String& id) { id = ""; makeApp (bundle); }, notRemovable },
        { "a file, not a folder", [] (juce::File& bundle, juce::String&) { writeFile (bundle, "x"); }, notRemovable },
        { "another extension case", [this] (juce::File& bundle, juce::String&)
          { bundle = bundle.withFileExtension ("APP"); makeApp (bundle); }, notRemovable },
        { "the app is a link", [this] (juce::File& bundle, juce::String&)
          { const auto real = bundle.getSiblingFile ("Real.app"); makeApp (real); writeLink (bundle, real.getFullPathName()); }, notRemovable },
        { "a folder on the way is a link", [this] (juce::File& bundle, juce::String&)
          { makeApp (bundle); writeLink (home.getChildFile ("Applications/Linked"), "quillmarkMusic");
            // The path leads to a proper app inside Applications, yet it is refused because one
            // folder on the way is a link.
            bundle = home.getChildFile ("Applications/Linked/Test Synth.app"); }, notRemovable },
        { "no Info.plist", [this] (juce::File& bundle, juce::String&)
          { makeApp (bundle); bundle.getChildFile ("Contents/Info.plist").deleteFile(); }, noLongerMatches },
        { "not a property list", withInfo ("garbage"), noLongerMatches },
        { "another identifier", withInfo (plist ({ { "CFBundleIdentifier", "<string>music.quillmark.other</string>" },
                                                   { "CFBundleExecutable", "<string>Test Synth</string>" } })), noLongerMatches },
        { "identifier not a text", withInfo (plist ({ { "CFBundleIdentifier", "<array/>" },
                                                      { "CFBundleExecutable", "<string>Test Synth</string>" } })), noLongerMatches },
        { "no executable name", withInfo (plist ({ { "CFBundleIdentifier", idString.toRawUTF8() } })), noLongerMatches },
        { "executable name not a text", withInfo (plist ({ { "CFBundleIdentifier", idString.toRawUTF8() },
                                                           { "CFBundleExecutable", "<integer>7</integer>" } })), noLongerMatches },
        { "empty executable name", withExecutable (""), invalidExecutable },
        { "executable name ..", withExecutable (".."), invalidExecutable },
        { "executable name .", withExecutable ("."), invalidExecutable },
        { "executable name with a slash", withExecutable ("../Test Synth"), invalidExecutable },
        { "executable name with a colon", withExecutable ("a:b"), invalidExecutable },
        { "executable name with a backslash", withExecutable ("a\\b"), invalidExecutable },
        { "executable missing", withExecutable ("Other"), incomplete },
        { "executable is a link", [this] (juce::File& bundle, juce::String&)
          { makeApp (bundle, appId, "Real"); writeFile (bundle.getChildFile ("Contents/Info.plist"), infoPlistText (appId, "Test Synth"));
            // The link leads to a real file in the same bundle, so it is refused for being a link
            // and not for a missing target.
            writeLink (bundle.getChildFile ("Contents/MacOS/Test Synth"), "Real"); }, incomplete },
        { "executable is a folder", [this] (juce::File& bundle, juce::String&)
          { makeApp (bundle, appId, "Real"); writeFile (bundle.getChildFile ("Contents/Info.plist"), infoPlistText (appId, "Test Synth"));
            ASSERT_TRUE (bundle.getChildFile ("Contents/MacOS/Test Synth").createDirectory().wasOk()); }, incomplete },
        { "running elsewhere with its identifier", runningApp (appId, false), quit },
        { "running from its path under another identifier", runningApp ("music.quillmark.other", true), quit },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Covers the folders the setups write into, so no bundle or link from an earlier case is
        // left.
        for (const auto* folder : { "Applications", "Applications2", "Desktop", "Documents" })
            ASSERT_TRUE (home.getChildFile (folder).deleteRecursively());
        // Clears the entry that a runningApp case leaves behind.
        running->set ({});

        // A copy, so that a case may point it elsewhere without changing app for the next one.
        auto bundle = app;
        juce::String identifier = appId;
        c.setup (bundle, identifier);

        qmDelivery::AppUninstallPlan plan;
        // A marker: the plan may be filled only when the check succeeds, so the name must still be
        // "held" afterwards.
        plan.name = "held";
        juce::String message;
        EXPECT_FALSE (qmDelivery::prepareAppUninstall (bundle, identifier, "Test Synth", plan, message));
        EXPECT_EQ (message, c.message);
        EXPECT_EQ (plan.name, "held");
        EXPECT_EQ (plan.app, juce::File());
    }
}

TEST_F (AppUninstall, RefusesAnAppThatChangedAfterItWasReviewed)
{
    // The plan is compared in several ways. An added newline keeps the plist's values but not its
    // bytes, and "binarz" is as long as "binary", so only its digest differs. A new identifier
    // gives noLongerMatches instead of changed, as the bundle then no longer belongs to the
    // product at all.
    const struct { const char* what; std::function<void (const juce::File&)> change; const char* message; } cases[] = {
        { "replaced by a copy", [] (const juce::File& bundle)
          { const auto old = bundle.getSiblingFile ("Old.app");
            // Moving the original aside instead of deleting it keeps its inode in use, so the copy
            // is sure to get another one. Path and contents stay equal, and the inode alone gives
            // the copy away.
            ASSERT_TRUE (bundle.moveFileTo (old));
            ASSERT_TRUE (old.copyDirectoryTo (bundle)); }, changed },
        { "Info.plist text only", [] (const juce::File& bundle)
          { writeFile (bundle.getChildFile ("Contents/Info.plist"), infoPlistText (appId, "Test Synth") + "\n"); }, changed },
        { "another executable", [] (const juce::File& bundle)
          { writeFile (bundle.getChildFile ("Contents/MacOS/Test Synth"), "binarz"); }, changed },
        { "another identifier", [] (const juce::File& bundle)
          { writeFile (bundle.getChildFile ("Contents/Info.plist"), infoPlistText ("music.quillmark.other", "Test Synth")); }, noLongerMatches },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (home.getChildFile ("Applications").deleteRecursively());
        makeApp (app);
        // The plan has to exist before the change, as it stands for what the user reviewed.
        const auto plan = prepared();
        c.change (app);

        // A marker that a refused uninstall must not overwrite.
        juce::File place ("/unchanged");
        juce::String message;
        EXPECT_FALSE (qmDelivery::uninstallApp (plan, place, message));
        EXPECT_EQ (message, c.message);
        EXPECT_EQ (place, juce::File ("/unchanged"));
        EXPECT_TRUE (app.getChildFile ("Contents/Info.plist").existsAsFile());
        // Not even the trash folder is made, so the refusal comes before any work on the trash.
        EXPECT_FALSE (exists (trashFiles));
    }
}

TEST_F (AppUninstall, RefusesWhileTheAppRunsAndMovesItOnceItHasEnded)
{
    // A real process run from inside the bundle, seen through the system's process list.
    const auto program = app.getChildFile ("Contents/MacOS/Test Synth");
    makeApp (app);
    ASSERT_TRUE (program.deleteFile());
    // A text file cannot run, so a real program takes its place inside the bundle.
    ASSERT_TRUE (juce::File ("/bin/sleep").copyFileTo (program));
    ASSERT_EQ (::chmod (program.getFullPathName().toRawUTF8(), 0755), 0);
    // Made after the executable is swapped, so that its digest fits, and before the process
    // starts, because a running app is refused at this step too.
    const auto plan = prepared();

    // Ends the fake, which would go on reporting that nothing runs.
    running.reset();
    qmPlatform::LaunchedProcess process;
    // Sixty seconds keeps the process alive well past the check; the test ends it itself.
    ASSERT_TRUE (process.start ({ program.getFullPathName(), "60" }));

    juce::File place;
    juce::String message;
    EXPECT_FALSE (qmDelivery::uninstallApp (plan, place, message));
    EXPECT_EQ (message, quit);
    EXPECT_TRUE (app.isDirectory());

    process.signal (SIGKILL);
    // Waits for the end of the process for at most 1000 * 10 ms = 10 seconds, so a stuck one fails
    // the test instead of hanging it.
    for (int i = 0; i < 1000 && process.isRunning(); ++i)
        juce::Thread::sleep (10);
    ASSERT_FALSE (process.isRunning());

    // The same plan still works: the refusal changed nothing in the app that the plan is compared
    // with.
    EXPECT_TRUE (qmDelivery::uninstallApp (plan, place, message)) << message;
    EXPECT_EQ (place, trashFiles.getChildFile ("Test Synth.app"));
}

TEST_F (AppUninstall, ReportsATrashThatCannotBeUsed)
{
    makeApp (app);
    const auto trash = home.getChildFile (".local/share/Trash");
    // A plain file where the trash folder belongs makes the move fail after the app itself has
    // passed its checks.
    writeFile (trash, "not a folder");

    juce::File place;
    juce::String message;
    EXPECT_FALSE (qmDelivery::uninstallApp (prepared(), place, message));
    // The reason from the trash follows a fixed start and names the path, so the user can find the
    // obstacle.
    EXPECT_EQ (message, "Could not move the app to Trash: The trash folder " + trash.getFullPathName()
                        + " is a link, not a folder, or belongs to another user.");
    EXPECT_TRUE (app.isDirectory());
}

// An executable that cannot be read has no digest; two such digests must not count as the same
// app. Root reads every file, so the check runs in a child process that gave up that power.
TEST_F (AppUninstall, RefusesAnExecutableThatCannotBeRead)
{
    makeApp (app);
    const auto program = app.getChildFile ("Contents/MacOS/Test Synth");
    // Takes the read right even from the owner, while the file's presence and type can still be
    // seen.
    ASSERT_EQ (::chmod (program.getFullPathName().toRawUTF8(), 0), 0);
    // The child must still find its way to the app.
    ASSERT_EQ (::chmod (home.getParentDirectory().getFullPathName().toRawUTF8(), 0755), 0);

    // The child's outcome comes back as text through this pipe, since test failures recorded in
    // the child would not reach the parent.
    int pipeEnds[2];
    ASSERT_EQ (::pipe (pipeEnds), 0);
    const auto child = ::fork();
    ASSERT_GE (child, 0);
    // The child leaves only through _exit, so it neither runs the remaining tests nor cleans up
    // the fixture that the parent still uses.
    if (child == 0)
    {
        ::close (pipeEnds[0]);
        // A new user namespace leaves root without its right to read other users' files.
        if (::geteuid() == 0 && ::unshare (CLONE_NEWUSER) != 0)
            ::_exit (77);

        qmDelivery::AppUninstallPlan plan;
        juce::String message;
        juce::File place;
        // The report carries the digest and the answer of uninstallApp together. Preparing has to
        // succeed with an empty digest, and the refusal has to come from the second step; any
        // other course gives a different text.
        juce::String report = "prepare failed: ";
        if (qmDelivery::prepareAppUninstall (app, appId, "Test Synth", plan, message))
            report = "digest '" + plan.executableSha256 + "': "
                   + (qmDelivery::uninstallApp (plan, place, message) ? "moved" : message);
        else
            report << message;
        // Exit code 0 means the whole report was written and 1 that it was not; 77 is kept for a
        // missing user namespace.
        const auto written = ::write (pipeEnds[1], report.toRawUTF8(), report.getNumBytesAsUTF8());
        ::_exit (written == (ssize_t) report.getNumBytesAsUTF8() ? 0 : 1);
    }

    ::close (pipeEnds[1]);
    juce::MemoryOutputStream received;
    char buffer[512];
    // read gives 0 only when no write end is open any more, which is why the parent closed its own
    // before this loop.
    for (ssize_t n; (n = ::read (pipeEnds[0], buffer, sizeof (buffer))) > 0;)
        received.write (buffer, (size_t) n);
    ::close (pipeEnds[0]);
    int status = 0;
    // Waits only after the pipe is drained, so the child cannot be stuck writing while the parent
    // waits for it.
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    // False if a signal ended the child, in which case its exit code would mean nothing.
    ASSERT_TRUE (WIFEXITED (status));
    if (WEXITSTATUS (status) == 77)
        GTEST_SKIP() << "no user namespace can be made here";
    EXPECT_EQ (WEXITSTATUS (status), 0);

    // The empty digest in the plan equals the empty one read again, and the app is refused all the
    // same.
    EXPECT_EQ (received.toString(), juce::String ("digest '': ") + notInspected);
    EXPECT_TRUE (program.existsAsFile());
}
