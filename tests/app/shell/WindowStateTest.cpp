/*
 * Restores real windows from saved states, good, extreme or damaged, and compares each window's
 * state text with the expected one. That text is an optional "fs" followed by x, y, width and
 * height. The windows start at 10 20 1000 700, so in the tables that result means the saved state
 * was refused. The reader is also called directly on bytes, without a window, to check its bounds
 * and what it leaves untouched. The last test covers saving when a folder blocks the file's path.
 */
#include <shell/WindowState.h>

#include <support/page/PageTest.h>

namespace
{
using WindowStateTest = PageTest;
} // namespace

// On the test's 1280 x 800 screen without a window manager the work area is the whole screen.
TEST_F (WindowStateTest, SavedPlaceIsBroughtWithinTheWorkArea)
{
    // The size is cut to the screen first, then the place is moved until the window fits: 1000 700
    // 900 600 becomes x 1280 - 900 = 380 and y 800 - 600 = 200. Numbers too long for an integer
    // still count as very large or very small, and readable words after the fourth number are
    // ignored.
    const struct
    {
        const char* saved;
        const char* restored;   // the window's state afterwards
    } cases[] = {
        { "120 80 900 600", "120 80 900 600" },
        { "2147483600 2147483600 2000 2000", "0 0 1280 800" },
        { "0 0 2147483647 2147483647", "0 0 1280 800" },
        { "-2147483648 -2147483648 900 600", "0 0 900 600" },
        { "1000 700 900 600", "380 200 900 600" },
        { "99999999999999999999 -99999999999999999999 900 600", "380 0 900 600" },
        { "120 80 300 200", "120 80 800 540" },   // the window's own limits still hold
        { "fs 2147483600 0 2000 2000", "fs 0 0 1280 800" },
        { "120 80 900 600 frame 20 1 1 1", "120 80 900 600" },
        // Not a state: the window stays where it was.
        { "120 80 0 600", "10 20 1000 700" },
        { "120 80 900 -600", "10 20 1000 700" },
        { "120 80 900", "10 20 1000 700" },
        { "120 eighty 900 600", "10 20 1000 700" },
        { "1e3 80 900 600", "10 20 1000 700" },
        { "", "10 20 1000 700" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.saved);
        juce::DocumentWindow placed ("Window under test", juce::Colours::black, juce::DocumentWindow::allButtons);
        placed.setUsingNativeTitleBar (true);
        placed.setResizable (true, true);
        // The upper limit is larger than the screen, so a result of 1280 x 800 comes from the work
        // area and not from this limit.
        placed.setResizeLimits (800, 540, 3840, 2160);
        placed.setBounds (10, 20, 1000, 700);
        placed.setVisible (true);
        pumpFor (50);

        ASSERT_TRUE (qmWindowState::file().getParentDirectory().createDirectory().wasOk());
        writeFile (qmWindowState::file(), c.saved);
        qmWindowState::restore (placed);
        pumpFor (50);
        EXPECT_EQ (qmWindowState::stateOf (placed), juce::String (c.restored));
        // Rectangle::toString gives "x y width height", the same form as a windowed state, so the
        // real bounds can be compared with it. A full-screen state has the "fs" prefix and cannot
        // match.
        if (! juce::String (c.restored).startsWith ("fs"))
        {
            EXPECT_EQ (placed.getBounds().toString(), juce::String (c.restored));
        }
    }
}

// The file is read as bytes and only a state that parses is used: a damaged file, such as one
// that is not UTF-8, leaves the window where it was, and the next save replaces it.
TEST_F (WindowStateTest, DamagedFileLeavesTheWindowInPlace)
{
    const struct
    {
        const char* name;
        // Lengths are given explicitly because a NUL would end a C string early; they must be kept
        // in step with the bytes. The byte-order mark is a literal of its own because a hex escape
        // would take in the digits after it.
        juce::MemoryBlock saved;
        const char* restored;
    } cases[] = {
        { "not UTF-8", juce::MemoryBlock ("\xc3\x28\xa0\xa1", 4), "10 20 1000 700" },
        { "a sequence cut off at the end", juce::MemoryBlock ("120 80 900 600 \xe2\x82", 17), "10 20 1000 700" },
        { "not UTF-8 after the numbers", juce::MemoryBlock ("120 80 900 600 \xff", 16), "10 20 1000 700" },
        { "a NUL character", juce::MemoryBlock ("120 80 900 600 \0\xff", 17), "10 20 1000 700" },
        { "digits of another script", juce::MemoryBlock ("120 80 \xd9\xa9\xd9\xa0\xd9\xa0 600", 17), "10 20 1000 700" },
        { "a byte-order mark", juce::MemoryBlock ("\xef\xbb\xbf" "120 80 900 600", 17), "10 20 1000 700" },
        { "a line end", juce::MemoryBlock ("120 80 900 600\r\n", 16), "120 80 900 600" },
        { "tabs and line ends between", juce::MemoryBlock ("fs\t120\n80\r\n900 600", 18), "fs 120 80 900 600" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::DocumentWindow placed ("Window under test", juce::Colours::black, juce::DocumentWindow::allButtons);
        placed.setUsingNativeTitleBar (true);
        placed.setResizable (true, true);
        placed.setResizeLimits (800, 540, 3840, 2160);
        placed.setBounds (10, 20, 1000, 700);
        placed.setVisible (true);
        pumpFor (50);

        ASSERT_TRUE (qmWindowState::file().getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (qmWindowState::file().replaceWithData (c.saved.getData(), c.saved.getSize()));
        qmWindowState::restore (placed);
        pumpFor (50);
        EXPECT_EQ (qmWindowState::stateOf (placed), juce::String (c.restored));
    }
}

TEST (WindowStateReading, TakesFourWholeNumbersWithinTheirBoundAndNothingElse)
{
    // Larger numbers are pulled in to plus or minus 2^40 instead of being refused. That is far
    // beyond 32 bits, yet two such values still add up within int64_t.
    constexpr int64_t bound = (int64_t) 1 << 40;
    const struct
    {
        const char* name;
        std::string bytes;
        bool taken;
        qmWindowState::Saved saved;
    } cases[] = {
        { "a state", "120 80 900 600", true, { false, 120, 80, 900, 600 } },
        { "full screen", "FS -5 0 1 1", true, { true, -5, 0, 1, 1 } },
        { "numbers beyond any screen", "99999999999999999999 -99999999999999999999 900 600", true, { false, bound, -bound, 900, 600 } },
        { "no width", "120 80 0 600", false, {} },
        { "a height below zero", "120 80 900 -600", false, {} },
        { "a sign without digits", "- 80 900 600", false, {} },
        { "a NUL character after the numbers", std::string ("120 80 900 600 \0", 16), false, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // These values differ from those in the table, so a refused read that had already stored
        // its first numbers would show. Starting with full screen on also proves that a windowed
        // state turns it off.
        qmWindowState::Saved saved { true, 1, 2, 3, 4 };
        const qmWindowState::Saved before = saved;
        EXPECT_EQ (qmWindowState::read (c.bytes.data(), c.bytes.size(), saved), c.taken);
        const auto& expected = c.taken ? c.saved : before;
        EXPECT_EQ (saved.fullScreen, expected.fullScreen);
        EXPECT_EQ (std::vector<int64_t> ({ saved.x, saved.y, saved.width, saved.height }),
                   std::vector<int64_t> ({ expected.x, expected.y, expected.width, expected.height }));
    }
}

// A folder in the file's place, which no save could replace, is set aside and the state saved.
TEST_F (WindowStateTest, AFolderInTheFilesPlaceIsSetAsideAndTheStateSaved)
{
    // Creating "sub" makes the file's own path a folder, and gives it content to look for
    // afterwards.
    ASSERT_TRUE (qmWindowState::file().getChildFile ("sub").createDirectory().wasOk());
    juce::DocumentWindow placed ("Window under test", juce::Colours::black, juce::DocumentWindow::allButtons);
    placed.setUsingNativeTitleBar (true);
    placed.setResizable (true, true);
    placed.setBounds (10, 20, 1000, 700);
    placed.setVisible (true);
    pumpFor (50);

    qmWindowState::restore (placed);
    pumpFor (50);
    EXPECT_EQ (qmWindowState::stateOf (placed), "10 20 1000 700");

    qmWindowState::save (placed);
    EXPECT_EQ (qmWindowState::file().loadFileAsString(), "10 20 1000 700");
    // Only folders are searched, so the match must be the old folder under a new name; "sub"
    // inside it shows that its content was kept.
    const auto aside = qmWindowState::file().getParentDirectory().findChildFiles (juce::File::findDirectories, false,
                                                                                   "window-state.damaged-*.txt");
    ASSERT_EQ (aside.size(), 1);
    EXPECT_TRUE (aside[0].getChildFile ("sub").isDirectory());
}
