/*
 * Turns command lines into launch choices and checks each answer: which mode a line selects and
 * with which arguments, whether that mode sets the look, and whether the launch is limited to a
 * single instance. The tests call the qmLaunch functions directly on literal text, so no program
 * is started and no state passes from one test to the next. The last two follow an argument's
 * path: commandLineOf joins arguments into a line, tokens splits it again, and argumentFile turns
 * one token into a file.
 */
#include <modes/LaunchModes.h>

#include <gtest/gtest.h>

#include <utility>

using qmLaunch::Mode;

TEST (LaunchModes, PicksTheFirstMatchingModeOfTheTable)
{
    // Modes differ in how strictly they match. A layout flag counts anywhere in the line, so it
    // wins over the notification flag, which needs the line to itself apart from outer blanks. The
    // token flag also counts anywhere, but its argument is kept only when exactly one token
    // follows it: "scope" is kept, "a b" gives an empty list. Modes with fixed arguments fall back
    // to graphical on a wrong count. Quotes stay on the argument here.
    const struct { const char* line; Mode mode; juce::StringArray arguments; } cases[] = {
        { "--check-new-release-notification", Mode::releaseNotificationCheck, {} },
        { "  --check-new-release-notification ", Mode::releaseNotificationCheck, {} },
        { "--check-new-release-notification --check-layout", Mode::layoutCheck, {} },
        { "--assistant-token", Mode::assistantToken, {} },
        { "--assistant-token scope", Mode::assistantToken, { "scope" } },
        { "--assistant-token a b", Mode::assistantToken, {} },
        { "x --assistant-token", Mode::assistantToken, {} },
        { "--check-tonebay-version --assistant-token", Mode::assistantToken, {} },
        { "--check-tonebay-version", Mode::tonebayVersion, {} },
        { "--check-tonebay-version now", Mode::graphical, {} },
        { "--install-product music-x", Mode::installProduct, { "music-x" } },
        { "--install-product", Mode::graphical, {} },
        { "--install-product a b", Mode::graphical, {} },
        { "--check-installed-no-download music-x /tmp/e.json", Mode::installedNoDownloadCheck, { "music-x", "/tmp/e.json" } },
        { "--check-menu-bar", Mode::menuBarCheck, {} },
        { "a b --check-layout c", Mode::layoutCheck, {} },
        { "--check-layouts", Mode::graphical, {} },
        { "--check-install-versions r.json AU", Mode::installVersionsCheck, { "r.json", "AU" } },
        { "--check-delivery-contents p.zip r.json", Mode::deliveryContentsCheck, { "p.zip", "r.json" } },
        { "--check-delivery-archive p.zip r.json", Mode::deliveryArchiveCheck, { "p.zip", "r.json" } },
        { "--check-archive p.zip", Mode::archiveCheck, { "p.zip" } },
        { "x --check-archive", Mode::graphical, {} },
        { "--check-release r.json", Mode::releaseCheck, { "r.json" } },
        { "--inspect-installation", Mode::inspectInstallation, {} },
        { "--inspect-installation x", Mode::graphical, {} },
        { "--INSPECT-INSTALLATION", Mode::graphical, {} },
        { "--check-archive \"/tmp/a b.zip\"", Mode::archiveCheck, { "\"/tmp/a b.zip\"" } },
        { "--check-archive  x", Mode::graphical, {} },   // two blanks leave an empty token
        { "", Mode::graphical, {} },
    };

    for (const auto& c : cases)
    {
        // The expectations are shared by the whole table, so the trace is what tells which line
        // failed.
        SCOPED_TRACE (c.line);
        const auto selection = qmLaunch::select (c.line);
        EXPECT_EQ (selection.mode, c.mode);
        EXPECT_EQ (selection.arguments, c.arguments);
    }
}

// Only the modes that show windows set the look: setting it makes the toolkit's desktop, which
// opens the display and may start a gsettings process, in a command-line mode too.
TEST (LaunchModes, SetsTheLookOnlyForTheModesThatShowWindows)
{
    // The table names the same modes as the selection table above. Nothing walks the enum, so a
    // new mode is covered here once a row is added by hand.
    const std::pair<Mode, bool> cases[] = {
        { Mode::releaseNotificationCheck, false }, { Mode::assistantToken, false }, { Mode::tonebayVersion, false },
        { Mode::installProduct, false },           { Mode::installedNoDownloadCheck, false },
        { Mode::installVersionsCheck, false },     { Mode::deliveryContentsCheck, false },
        { Mode::deliveryArchiveCheck, false },     { Mode::archiveCheck, false },
        { Mode::releaseCheck, false },             { Mode::inspectInstallation, false },
        { Mode::menuBarCheck, true },              { Mode::layoutCheck, true },
        { Mode::graphical, true },
    };
    for (const auto& [mode, withLook] : cases)
        EXPECT_EQ (qmLaunch::runsWithLook (mode), withLook) << static_cast<int> (mode);
}

TEST (LaunchModes, PreviewSplashAnywhereKeepsTheSplash)
{
    // The flag is compared as a whole token: it is found after "x", but a longer word that begins
    // with it does not count.
    EXPECT_TRUE (qmLaunch::select ("x --preview-splash").previewSplash);
    EXPECT_FALSE (qmLaunch::select ("--preview-splashes").previewSplash);
}

TEST (LaunchModes, OnlyChecksInstallsAndTokenRequestsRunBesideAnInstance)
{
    // The test here is coarser than mode selection. "--check-" is found even inside a token, as in
    // "x--check-y", and "--install-product" without a product counts although it selects the
    // graphical mode. Case matters, so "--CHECK-layout" stays single.
    const struct { const char* line; bool single; } cases[] = {
        { "", true },
        { "--preview-splash", true },
        { "--inspect-installation", true },
        { "--check-layoutx", false },
        { "x--check-y", false },
        { "--install-product", false },
        { "--assistant-token", false },
        { "--CHECK-layout", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.line);
        EXPECT_EQ (qmLaunch::singleInstance (c.line), c.single);
    }
}

TEST (LaunchModes, JoinsArgumentsAsTheToolkitDoes)
{
    EXPECT_EQ (qmLaunch::commandLineOf ({ "--check-archive", "/tmp/a b.zip" }), "--check-archive \"/tmp/a b.zip\"");
    // An argument that already carries its quotes is not quoted a second time, although it holds a
    // blank.
    EXPECT_EQ (qmLaunch::commandLineOf ({ "\"quoted already\"", "x" }), "\"quoted already\" x");
    // An empty argument is joined without quotes and shows only as two blanks in a row; splitting
    // that line on the next line gives the empty token back, so the count of arguments survives.
    EXPECT_EQ (qmLaunch::commandLineOf ({ "a", "", "b" }), "a  b");
    EXPECT_EQ (qmLaunch::tokens ("a  b"), juce::StringArray ({ "a", "", "b" }));
    EXPECT_EQ (qmLaunch::tokens ("a\tb\nc"), juce::StringArray ({ "a", "b", "c" }));
}

TEST (LaunchModes, AQuotedFileArgumentNamesTheFileBetweenTheQuotes)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    // Relative names are resolved against the working directory. A lone quote is both first and
    // last character but no pair, so it stays part of the name; two quotes leave an empty name,
    // which resolves to the working directory itself.
    const struct { const char* token; juce::File file; } cases[] = {
        { "\"/tmp/a b.zip\"", juce::File ("/tmp/a b.zip") },
        { "/tmp/a.zip", juce::File ("/tmp/a.zip") },
        { "release.json", cwd.getChildFile ("release.json") },
        { "\"release file.json\"", cwd.getChildFile ("release file.json") },
        { "\"/tmp/a", cwd.getChildFile ("\"/tmp/a") },   // only a pair of quotes is taken away
        { "\"", cwd.getChildFile ("\"") },
        { "\"\"", cwd },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.token);
        EXPECT_EQ (qmLaunch::argumentFile (c.token), c.file);
    }
}
