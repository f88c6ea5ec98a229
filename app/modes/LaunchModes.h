#pragma once

#include <juce_core/juce_core.h>

/** How the program's command line picks one mode and names files. Any thread. */
namespace qmLaunch
{
enum class Mode
{
    releaseNotificationCheck,
    assistantToken,
    tonebayVersion,
    installProduct,
    installedNoDownloadCheck,
    menuBarCheck,
    layoutCheck,
    installVersionsCheck,
    deliveryContentsCheck,
    deliveryArchiveCheck,
    archiveCheck,
    releaseCheck,
    inspectInstallation,
    graphical
};

struct Selection
{
    Mode mode = Mode::graphical;
    juce::StringArray arguments;   ///< the tokens after the mode word
    bool previewSplash = false;    ///< graphical only: keep the splash, no timer
};

/** The toolkit's parameter string: the arguments joined by single blanks, each argument that holds
    a blank wrapped in double quotes unless already quoted, the whole trimmed. */
juce::String commandLineOf (const juce::StringArray& arguments);

/** The command line split at blanks, tabs, CR and LF; every separator ends a token, so two in a
    row leave an empty token; text between double quotes stays one token with its quotes. */
juce::StringArray tokens (const juce::String& commandLine);

/** True when only one instance may run: the line holds none of "--check-", "--install-product"
    and "--assistant-token" anywhere, case-sensitively. */
bool singleInstance (const juce::String& commandLine);

/** The mode of the command line; the first match in the mode table wins. */
Selection select (const juce::String& commandLine);

/** Whether the mode runs after the default look-and-feel is set: the modes that show windows (the
    menu-bar and layout checks, the graphical start-up). Setting it makes the toolkit's desktop,
    which connects to the display and, with no desktop settings service there, reads the theme
    through a gsettings child process; the modes that show no window (the release-notification
    check builds pages but shows none) do without all three. */
bool runsWithLook (Mode mode);

/** The file that a mode's file argument names. A token that begins and ends with a double quote
    (how the command line carries an argument holding a blank) names the file between the quotes;
    a relative name is taken from the working directory. Any thread. */
juce::File argumentFile (const juce::String& token);

/** Writes one line and a line feed to standard output and flushes it. */
void writeLine (const juce::String& text);
} // namespace qmLaunch
