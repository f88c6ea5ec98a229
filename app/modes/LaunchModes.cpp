/*
 * Turns the command line into a mode with its arguments, and holds small helpers for file
 * arguments and output. select() tests the modes in a fixed order, partly on the trimmed line and
 * partly on its tokens, and falls back to the graphical mode when nothing matches. Quotes stay on
 * the tokens throughout, until argumentFile() takes them off.
 */
#include "LaunchModes.h"

#include <cstdio>

namespace qmLaunch
{
namespace
{
    struct CountedMode
    {
        const char* word;
        // The number of tokens on the whole line, mode word included: 2 means the word and one
        // argument.
        int count;
        Mode mode;
    };

    // Steps 5 to 14 of the mode table; "anywhere" modes are marked with a count of 0.
    const CountedMode laterModes[] = {
        { "--install-product", 2, Mode::installProduct },
        { "--check-installed-no-download", 3, Mode::installedNoDownloadCheck },
        { "--check-menu-bar", 0, Mode::menuBarCheck },
        { "--check-layout", 0, Mode::layoutCheck },
        { "--check-install-versions", 3, Mode::installVersionsCheck },
        { "--check-delivery-contents", 3, Mode::deliveryContentsCheck },
        { "--check-delivery-archive", 3, Mode::deliveryArchiveCheck },
        { "--check-archive", 2, Mode::archiveCheck },
        { "--check-release", 2, Mode::releaseCheck },
        { "--inspect-installation", 1, Mode::inspectInstallation },
    };

    // Copies the tokens from index `from` on, so the default of 1 leaves out the mode word.
    // Without a list the arguments stay empty.
    Selection selected (Mode mode, const juce::StringArray& list = {}, int from = 1)
    {
        Selection s;
        s.mode = mode;
        for (int i = from; i < list.size(); ++i)
            s.arguments.add (list[i]);
        return s;
    }
} // namespace

juce::String commandLineOf (const juce::StringArray& arguments)
{
    juce::String line;
    // An argument already in quotes is not wrapped again: the arguments open and my song give open
    // "my song", which tokens() splits back into two.
    for (const auto& argument : arguments)
        line << (argument.containsChar (' ') && ! argument.isQuotedString() ? argument.quoted ('"') : argument) << ' ';
    return line.trim();
}

juce::StringArray tokens (const juce::String& commandLine)
{
    return juce::StringArray::fromTokens (commandLine, true);
}

bool singleInstance (const juce::String& commandLine)
{
    // These are substring tests on the raw line, so a match inside an argument counts too. A mode
    // word outside the three patterns, such as --inspect-installation, yields true.
    return ! (commandLine.contains ("--check-") || commandLine.contains ("--install-product")
              || commandLine.contains ("--assistant-token"));
}

Selection select (const juce::String& commandLine)
{
    const auto wholeLine = commandLine.trim();

    if (wholeLine == "--check-new-release-notification")
        return selected (Mode::releaseNotificationCheck);

    const auto list = tokens (commandLine);

    // The word anywhere on the line settles the mode, so a malformed call never opens the
    // graphical program. Only the exact two-token form passes its argument on; "--assistant-token
    // a b" gives the mode with no arguments.
    if (list.contains ("--assistant-token"))
        return list.size() == 2 && list[0] == "--assistant-token" ? selected (Mode::assistantToken, list)
                                                                   : selected (Mode::assistantToken);

    if (wholeLine == "--check-tonebay-version")
        return selected (Mode::tonebayVersion);

    // Table order decides when two entries fit: "--install-product --check-menu-bar" is an
    // install, but "--check-archive --check-menu-bar" is the menu-bar check, which stands earlier.
    // Empty tokens count as well, so "--check-release  f" with two blanks has three tokens and
    // ends up graphical.
    for (const auto& m : laterModes)
    {
        const bool matches = m.count == 0 ? list.contains (m.word)
                                          : list.size() == m.count && list[0] == m.word;
        if (matches)
            return m.count == 0 ? selected (m.mode) : selected (m.mode, list);
    }

    auto graphical = selected (Mode::graphical);
    graphical.previewSplash = list.contains ("--preview-splash");
    return graphical;
}

bool runsWithLook (Mode mode)
{
    return mode == Mode::menuBarCheck || mode == Mode::layoutCheck || mode == Mode::graphical;
}

juce::File argumentFile (const juce::String& token)
{
    // The length test keeps a lone quote character, which both begins and ends with a quote, from
    // being stripped. For "my file.json", 14 characters with its quotes, substring (1, 13) leaves
    // the 12 between them.
    const bool quoted = token.length() >= 2 && token.startsWithChar ('"') && token.endsWithChar ('"');
    return juce::File::getCurrentWorkingDirectory().getChildFile (quoted ? token.substring (1, token.length() - 1) : token);
}

void writeLine (const juce::String& text)
{
    const auto utf8 = text + "\n";
    // The length is counted in UTF-8 bytes, without the terminating null, so text beyond ASCII is
    // written whole. The flush lets a reader on a pipe see each line as it is written.
    std::fwrite (utf8.toRawUTF8(), 1, utf8.getNumBytesAsUTF8(), stdout);
    std::fflush (stdout);
}
} // namespace qmLaunch
