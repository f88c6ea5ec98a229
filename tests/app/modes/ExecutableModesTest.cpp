/*
 * Runs the built application as a child process with many command lines and compares its whole
 * output, error output and exit code. The first tests cover the modes that end by themselves and
 * what happens without a display, the RunningInstance tests keep one graphical instance alive and
 * launch others beside it, and the last test feeds real archives and release descriptions to the
 * delivery checks. DISPLAY and TMPDIR reach the child through the test's own environment, so they
 * are set just before the runs that need them, and DISPLAY is put back afterwards.
 */
#include <support/BundleFixture.h>
#include <support/Executable.h>
#include <support/TempHome.h>
#include <support/ZipFixture.h>

#include <platform/ProcessRunner.h>

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
using ExecutableModes = TempHome;
} // namespace

TEST_F (ExecutableModes, EachModeEndsWithItsLineAndExitCode)
{
    // Outputs are compared whole, line end included. A line with --assistant-token must fail
    // without a word, be the token word first or second and with no, one or two arguments after
    // it, so that a caller reads nothing it could take for a token.
    const struct { juce::StringArray arguments; const char* output; int exitCode; } cases[] = {
        { { "--check-tonebay-version" }, "1.0.11\n", 0 },
        { { "--assistant-token" }, "", 1 },
        { { "--assistant-token", "library" }, "", 1 },
        { { "--assistant-token", "a", "b" }, "", 1 },
        { { "--check-layout", "--assistant-token" }, "", 1 },
        { { "--install-product", "Music-test-synth" }, "FAIL: Invalid product identifier.\n", 1 },
        { { "--check-archive", "/nonexistent.zip" }, "REJECTED: Invalid installer archive\n", 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto r = runTonebay (c.arguments);
        // Without a process the other values mean nothing, so this one ends the test instead of
        // going on to the next case.
        ASSERT_TRUE (r.started);
        EXPECT_FALSE (r.timedOut);
        EXPECT_EQ (r.output, c.output);
        EXPECT_EQ (r.errorOutput, "");
        EXPECT_EQ (r.exitCode, c.exitCode);
    }
}

TEST_F (ExecutableModes, WithoutADisplayTheWindowIsRefusedWithOneLine)
{
    // Command lines that match no mode: a mode word with a missing or extra argument, an empty
    // argument, a misspelled check.
    const juce::StringArray lines[] = { { "--check-archive" }, { "--install-product", "a", "b" }, { "" }, { "--check-layoutx" } };
    const char* const displays[] = { "", ":65000" };   // none set, and one that cannot be opened
    // The value is copied into a string because a later setenv may overwrite or free what getenv
    // pointed to. An unset variable is kept as an empty one.
    const std::string original = std::getenv ("DISPLAY") != nullptr ? std::getenv ("DISPLAY") : "";

    for (const auto* display : displays)
    {
        ::setenv ("DISPLAY", display, 1);
        for (const auto& arguments : lines)
        {
            SCOPED_TRACE (juce::String (display) + " " + arguments.joinIntoString (" "));
            const auto r = runTonebay (arguments, 30000);
            EXPECT_FALSE (r.timedOut);
            EXPECT_EQ (r.output, "Cannot open the Tonebay window: no display is available.\n");
            EXPECT_EQ (r.errorOutput, "");
            EXPECT_EQ (r.exitCode, 1);
        }
    }
    ::setenv ("DISPLAY", original.c_str(), 1);
}

TEST_F (ExecutableModes, AnUnsetDisplayNeverReachesTheFirstServer)
{
    // With DISPLAY unset the toolkit would open ":0"; a server there that ended during the run
    // would end the program with an X error after its result. A server of the test's own on ":0"
    // logs every client that connects.
    if (juce::File ("/tmp/.X0-lock").exists())
        GTEST_SKIP() << "display :0 is in use";
    const auto log = home.getChildFile ("server.log");
    const auto pidFile = home.getChildFile ("server.pid");
    // The shell puts the server in the background and writes its process id, so system() returns
    // at once and its 0 tells only that the id was written, not that the server runs. That is why
    // the socket is awaited next, for up to 500 times 10 ms, or 5 seconds.
    const auto start = "Xvfb :0 -audit 4 -nolisten tcp 2>'" + log.getFullPathName() + "' & echo $! >'"
                       + pidFile.getFullPathName() + "'";
    ASSERT_EQ (std::system (start.toRawUTF8()), 0);
    for (int i = 0; i < 500 && ! juce::File ("/tmp/.X11-unix/X0").exists(); ++i)
        juce::Thread::sleep (10);
    const int server = pidFile.loadFileAsString().getIntValue();
    // The id is later given to kill, where 0 would mean the test's own process group; a missing or
    // empty file reads as 0 and has to stop the test here.
    ASSERT_GT (server, 0);

    const std::string original = std::getenv ("DISPLAY") != nullptr ? std::getenv ("DISPLAY") : "";
    // Each setting gets one mode that needs no display and one line that asks for the window, so
    // both ways through the start-up are tried against the server on ":0".
    for (const auto* display : { "", static_cast<const char*> (nullptr) })
    {
        SCOPED_TRACE (display == nullptr ? "unset" : "empty");
        if (display == nullptr)
            ::unsetenv ("DISPLAY");
        else
            ::setenv ("DISPLAY", display, 1);
        const auto r = runTonebay ({ "--check-archive", "/nonexistent.zip" });
        EXPECT_EQ (r.output, "REJECTED: Invalid installer archive\n");
        EXPECT_EQ (r.exitCode, 1);
        const auto g = runTonebay ({ "--check-layoutx" });
        EXPECT_EQ (g.output, "Cannot open the Tonebay window: no display is available.\n");
    }
    ::setenv ("DISPLAY", original.c_str(), 1);

    ::kill (server, SIGTERM);
    // The lock file goes when the server has ended. Waiting for that leaves ":0" free for whatever
    // runs next and means the log is read when nothing more is written to it.
    for (int i = 0; i < 500 && juce::File ("/tmp/.X0-lock").exists(); ++i)
        juce::Thread::sleep (10);
    EXPECT_FALSE (log.loadFileAsString().contains ("connected")) << log.loadFileAsString();
}

// The modes that show no window never make the toolkit's desktop, which connects to the display
// (and, with no settings service there, waits for a gsettings process to read the theme). A
// listener standing in for a display server on loopback counts the clients that connect; the
// graphical start-up, which asks the display, shows that it is reached.
TEST_F (ExecutableModes, ModesWithoutAWindowNeverConnectToTheDisplay)
{
    int listener = -1, number = 0;
    // Display n is served over TCP on port 6000 + n, so candidate 150 tries port 6150. A port in
    // use fails to bind; its socket is closed and listener goes back to -1, which keeps the loop
    // going up to 249.
    for (int candidate = 150; candidate < 250 && listener < 0; ++candidate)
    {
        listener = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE (listener, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons ((uint16_t) (6000 + candidate));
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        if (::bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0 && ::listen (listener, 8) == 0)
        {
            number = candidate;
        }
        else
        {
            ::close (listener);
            listener = -1;
        }
    }
    ASSERT_GE (listener, 0);

    std::atomic<int> connections { 0 };
    std::atomic<bool> stop { false };
    // From here to the join the test uses only EXPECT checks: an ASSERT would return early and
    // destroy a thread that can still be joined, which ends the whole test program.
    std::thread server ([&]
    {
        while (! stop)
        {
            pollfd ready { listener, POLLIN, 0 };
            // Waiting at most 20 ms at a time lets the loop see stop soon. A bare accept would
            // block until a client came, and the join below would hang with it.
            if (::poll (&ready, 1, 20) == 1)
            {
                const int client = ::accept (listener, nullptr, nullptr);
                if (client >= 0)
                {
                    // Counted before the connection is closed, so a program that has given up on
                    // the display and ended has already been counted when the test reads the
                    // number.
                    ++connections;
                    ::close (client);   // no display here: the client gives up at once
                }
            }
        }
    });

    const std::string original = std::getenv ("DISPLAY") != nullptr ? std::getenv ("DISPLAY") : "";
    ::setenv ("DISPLAY", ("127.0.0.1:" + std::to_string (number)).c_str(), 1);
    // Most of these fail on purpose, on a missing file or a bad identifier. Their results are not
    // compared here, since only the connections matter.
    const juce::StringArray windowless[] = {
        { "--check-tonebay-version" },
        { "--install-product", "Music-test-synth" },
        { "--check-archive", "/nonexistent.zip" },
        { "--check-release", "/nonexistent.json" },
        { "--check-install-versions", "/nonexistent.json", "AU" },
        { "--inspect-installation" },
    };
    for (const auto& arguments : windowless)
    {
        SCOPED_TRACE (arguments.joinIntoString (" "));
        const auto r = runTonebay (arguments, 30000);
        EXPECT_FALSE (r.timedOut);
        EXPECT_EQ (r.errorOutput, "");
        // The count is never reset, so a mode that connects fails here under its own trace, and
        // the modes after it fail too.
        EXPECT_EQ (connections.load(), 0);
    }
    const auto graphical = runTonebay ({ "--check-layoutx" }, 30000);
    EXPECT_EQ (graphical.output, "Cannot open the Tonebay window: no display is available.\n");
    EXPECT_GT (connections.load(), 0);

    ::setenv ("DISPLAY", original.c_str(), 1);
    // The order matters: the thread polls the listener until it sees stop, so the socket is closed
    // only after the join.
    stop = true;
    server.join();
    ::close (listener);
}

// The graphical application needs a display (the tests run under xvfb-run).
class RunningInstance : public TempHome
{
protected:
    void SetUp() override
    {
        TempHome::SetUp();
        // A skip here leaves out the test's body but not TearDown, which then runs without an
        // instance having been started.
        if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
            GTEST_SKIP() << "no display";
    }

    void TearDown() override
    {
        // The application has to be gone before its helpers are ended, or it could start new ones,
        // and both before the base class removes the home folder.
        app.signal (SIGKILL);
        while (app.isRunning())
            juce::Thread::sleep (10);
        // What the instances started (a second instance killed at its time limit leaves its web
        // helper) would still write into the test's folder while it is removed.
        endProcessesInThisHome();
        TempHome::TearDown();
    }

    // Starts the graphical application and waits until it listens for later launches.
    void startApp()
    {
        ASSERT_TRUE (app.start ({ tonebayExecutable().getFullPathName() }));
        const auto socket = home.getChildFile ("Library/Caches/quillmark/Tonebay/instance.sock");
        const auto deadline = juce::Time::getMillisecondCounter() + 60000;
        // The socket file is the sign that the instance can take over later launches. The wait
        // also ends when the application has died, so a failed start does not use up the full 60
        // seconds.
        while (! socket.exists() && app.isRunning() && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (10);
        ASSERT_TRUE (socket.exists());
    }

    // Held by the fixture, so that TearDown ends the instance even when a failed assertion leaves
    // the test early.
    qmPlatform::LaunchedProcess app;
};

TEST_F (RunningInstance, ASecondLaunchHandsOverAndEndsQuietly)
{
    startApp();

    // This mode is not one of the checks: with an instance running it prints nothing and ends with
    // 0, because the launch was handed over. The version check below still prints its own line.
    const auto r = runTonebay ({ "--inspect-installation" });
    EXPECT_EQ (r.output, "");
    EXPECT_EQ (r.errorOutput, "");
    EXPECT_EQ (r.exitCode, 0);
    EXPECT_TRUE (app.isRunning());

    // Checks run beside the running instance.
    const auto version = runTonebay ({ "--check-tonebay-version" });
    EXPECT_EQ (version.output, "1.0.11\n");
}

TEST_F (RunningInstance, AMisspelledCheckStartsAnotherGraphicalInstance)
{
    startApp();

    const auto r = runTonebay ({ "--check-layoutx" }, 3000);
    // Running into the limit is the expected result. A launch that was handed over would have
    // ended by itself, and one refused for want of a display would have printed a line.
    EXPECT_TRUE (r.timedOut);
    EXPECT_EQ (r.output, "");
}

TEST_F (ExecutableModes, DeliveryChecksRunOnTheNamedFiles)
{
    // A sealed bundle with a link inside it, packed with one content folder.
    auto record = qmTestBundle::record ("AU/Synth.component");
    const auto bundle = home.getChildFile ("source/Synth.component");
    // The digest comes from making the bundle and goes into the record, so this has to come before
    // the release description is written from it below.
    record.sha256 = qmTestBundle::make (bundle, record);
    qmTestBundle::seal (bundle);
    auto entries = qmTestBundle::packed (bundle, record.path);
    // The link and the sound file are added in this order after the bundle's own entries; the end
    // of the test removes the link by its place, second from last.
    entries.push_back (qmTestZip::link (record.path + "/Contents/Current", "MacOS/Test"));
    entries.push_back (qmTestZip::file ("Content/Sounds/a.wav", "12345"));
    const auto good = home.getChildFile ("good.zip");
    ASSERT_TRUE (qmTestZip::write (good, entries));

    // The link is not sealed: the contents check must refuse it, the archive check must not.
    const auto evil = home.getChildFile ("evil.zip");
    ASSERT_TRUE (qmTestZip::write (evil, { qmTestZip::file ("../evil") }));

    auto description = [this] (const juce::String& name, const juce::String& sha256)
    {
        const auto file = home.getChildFile (name);
        writeFile (file, "{\"name\": \"Test Synth\", \"bundles\": [{\"format\": \"AU\", \"path\": \"AU/Synth.component\", "
                         "\"identifier\": \"music.quillmark.test.au\", \"version\": \"1.2.3\", \"executable\": \"Test\", "
                         "\"sha256\": \"" + sha256 + "\"}], "
                         "\"content\": [{\"path\": \"Content/Sounds\", \"destination\": \"Quillmark/Test Synth\"}]}");
        return file.getFullPathName();
    };
    const auto matching = description ("release.json", record.sha256);
    // Sixty-four zeros have the form of a SHA-256 digest but not its value, so the description can
    // be read and only the comparison with the bundle can fail.
    const auto otherDigest = description ("other-digest.json", juce::String::repeatedString ("0", 64));
    const auto goodPath = good.getFullPathName(), evilPath = evil.getFullPathName();
    const auto missing = home.getChildFile ("missing").getFullPathName();

    // The same files where a blank is in the path: the arguments arrive quoted.
    const auto blankGood = home.getChildFile ("with blank/good.zip");
    ASSERT_TRUE (blankGood.getParentDirectory().createDirectory().wasOk() && good.copyFileTo (blankGood));
    const auto blankMatching = description ("with blank/release.json", record.sha256);
    const auto blankOtherDigest = description ("with blank/other-digest.json", juce::String::repeatedString ("0", 64));

    // Release descriptions that describe nothing: none may pass for a release without bundles.
    const auto fifo = home.getChildFile ("release.fifo");
    // Nobody writes to this pipe, so a plain open for reading would block. The program has to see
    // what kind of file it is first.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto notJson = home.getChildFile ("not-json.json"), array = home.getChildFile ("array.json");
    writeFile (notJson, "{\"bundles\": [");
    writeFile (array, "[]");
    const auto large = home.getChildFile ("large.json");
    // The JSON text has 15 characters, and 2097152 - 14 blanks bring the file to 2097153 bytes,
    // one more than 2 MiB. It is valid JSON otherwise, so size is the only ground for refusal.
    writeFile (large, "{\"bundles\": []}" + juce::String::repeatedString (" ", 2 * 1024 * 1024 - 14));
    const juce::String notRegular = "REJECTED: The release description file is not a regular file.\n";
    const juce::String invalidArchive = "REJECTED: Invalid installer archive.\n";

    // The archive check accepts the description with the wrong digest, as it does not compare
    // contents; the contents check refuses the same pair. The pipe, /dev/zero and the home folder
    // stand for paths that exist but are no regular files.
    const struct { juce::StringArray arguments; juce::String output; int exitCode; } cases[] = {
        { { "--check-delivery-archive", goodPath, matching }, "VALID: \n", 0 },
        { { "--check-delivery-archive", goodPath, otherDigest }, "VALID: \n", 0 },
        { { "--check-delivery-archive", evilPath, matching }, "REJECTED: Unsafe installer archive. Nothing was installed.\n", 1 },
        { { "--check-delivery-archive", missing, matching }, invalidArchive, 1 },
        { { "--check-delivery-archive", fifo.getFullPathName(), matching }, invalidArchive, 1 },
        { { "--check-delivery-contents", "/dev/zero", matching }, invalidArchive, 1 },
        { { "--check-delivery-contents", goodPath, otherDigest }, "REJECTED: Installer contents differ from the signed release.\n", 1 },
        { { "--check-delivery-contents", evilPath, matching }, "REJECTED: Unsafe installer archive. Nothing was installed.\n", 1 },
        { { "--check-delivery-archive", blankGood.getFullPathName(), blankMatching }, "VALID: \n", 0 },
        { { "--check-delivery-contents", blankGood.getFullPathName(), blankOtherDigest },
          "REJECTED: Installer contents differ from the signed release.\n", 1 },
        { { "--check-delivery-archive", goodPath, missing }, "REJECTED: The release description file does not exist.\n", 1 },
        { { "--check-delivery-contents", goodPath, missing }, "REJECTED: The release description file does not exist.\n", 1 },
        { { "--check-delivery-contents", goodPath, fifo.getFullPathName() }, notRegular, 1 },
        { { "--check-delivery-archive", goodPath, "/dev/zero" }, notRegular, 1 },
        { { "--check-delivery-contents", goodPath, home.getFullPathName() }, notRegular, 1 },
        { { "--check-delivery-contents", goodPath, notJson.getFullPathName() }, "REJECTED: The release description file is not a JSON object.\n", 1 },
        { { "--check-delivery-archive", goodPath, array.getFullPathName() }, "REJECTED: The release description file is not a JSON object.\n", 1 },
        { { "--check-delivery-contents", goodPath, large.getFullPathName() }, "REJECTED: The release description file is larger than 2 MiB.\n", 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        // A run that blocks on the pipe or reads /dev/zero without end is cut off at the limit and
        // fails on its output, so the test itself does not hang.
        const auto r = runTonebay (c.arguments, 30000);
        ASSERT_TRUE (r.started);
        EXPECT_EQ (r.output, c.output.toStdString());
        EXPECT_EQ (r.errorOutput, "");
        EXPECT_EQ (r.exitCode, c.exitCode);
    }

    // The unsealed link is caught by the seal check in the scratch folder; without it the package
    // verifies. No scratch folder is left behind either way.
    const auto sealedOnly = home.getChildFile ("sealed.zip");
    entries.erase (entries.end() - 2);
    ASSERT_TRUE (qmTestZip::write (sealedOnly, entries));

    // A temporary folder of the test's own gives the scratch folder's path a known beginning and
    // lets leftovers be counted at the end.
    const auto tmp = home.getChildFile ("tmp");
    ASSERT_TRUE (tmp.createDirectory().wasOk());
    ::setenv ("TMPDIR", tmp.getFullPathName().toRawUTF8(), 1);

    const auto linked = runTonebay ({ "--check-delivery-contents", goodPath, matching });
    const auto prefix = "REJECTED: Code signature verification failed for AU/Synth.component: " + tmp.getFullPathName()
                      + "/quillmark-content-check-";
    const juce::String suffix = "/AU/Synth.component: file added: Contents/Current\n";
    const auto output = juce::String (linked.output);
    ASSERT_TRUE (output.startsWith (prefix) && output.endsWith (suffix)) << linked.output;
    // What stands between prefix and suffix is the random part of the folder's name. It should be
    // 32 lower-case hex digits; with 32 zeros added it comes to 64, the length of a SHA-256
    // digest, and can be tested as one.
    EXPECT_TRUE (qmDelivery::lowerHexDigest (output.substring (prefix.length(), output.length() - suffix.length())
                                                 + juce::String::repeatedString ("0", 32)));
    EXPECT_EQ (linked.exitCode, 1);

    const auto verified = runTonebay ({ "--check-delivery-contents", sealedOnly.getFullPathName(), matching });
    EXPECT_EQ (verified.output, "VALID: \n");
    EXPECT_EQ (verified.exitCode, 0);
    // Counted after both a refused and an accepted package, so neither way out may leave its
    // scratch folder.
    EXPECT_EQ (tmp.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}
