/*
 * Tries two one-step moves on real files: a rename that must refuse a taken destination, and an
 * exchange that swaps two existing items. Each test builds its items in the fixture's home folder,
 * makes the call, then looks at both ends, because a refused call has to leave source and
 * destination as they were. Steps share their items, so the later ones rest on what the earlier
 * ones left behind.
 */
#include <support/TempHome.h>

#include <platform/AtomicRename.h>
#include <platform/FileSystem.h>

using qmPlatform::PathKind;

namespace
{
using AtomicRename = TempHome;
}

TEST_F (AtomicRename, MovesOnlyIntoAFreePlaceAndNeverReplaces)
{
    const auto source = home.getChildFile ("Synth.component");
    writeFile (source.getChildFile ("Contents/Info.plist"), "new");

    // Whatever lies at the destination stays, even an empty folder or a link to nowhere.
    const struct { const char* name; std::function<void (const juce::File&)> make; } occupied[] = {
        { "file", [] (const juce::File& f) { writeFile (f, "old"); } },
        { "empty folder", [] (const juce::File& f) { ASSERT_TRUE (f.createDirectory().wasOk()); } },
        { "dangling link", [] (const juce::File& f) { writeLink (f, "nowhere"); } },
    };
    for (const auto& o : occupied)
    {
        SCOPED_TRACE (o.name);
        const auto destination = home.getChildFile (juce::String ("taken ") + o.name);
        o.make (destination);
        // Taken before the call, so that one expectation serves a file, an empty folder and a
        // dangling link.
        const auto kind = qmPlatform::pathKind (destination);
        EXPECT_FALSE (qmPlatform::renameWithoutReplacing (source, destination));
        EXPECT_EQ (qmPlatform::pathKind (destination), kind);
        // The same source goes through every round and the successful rename after the loop, so a
        // refusal must leave it whole.
        EXPECT_EQ (source.getChildFile ("Contents/Info.plist").loadFileAsString(), "new");
    }

    const auto free = home.getChildFile ("Components/Synth.component");
    ASSERT_TRUE (free.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (qmPlatform::renameWithoutReplacing (source, free));
    EXPECT_EQ (qmPlatform::pathKind (source), PathKind::missing);
    EXPECT_EQ (free.getChildFile ("Contents/Info.plist").loadFileAsString(), "new");

    // A link is moved as a link; a missing source moves nothing.
    writeLink (home.getChildFile ("link"), "Components");
    ASSERT_TRUE (qmPlatform::renameWithoutReplacing (home.getChildFile ("link"), home.getChildFile ("moved link")));
    // The link's own text is compared. Had the rename followed the link, the Components folder
    // would have moved instead.
    EXPECT_EQ (qmPlatform::linkTarget (home.getChildFile ("moved link")), "Components");
    EXPECT_FALSE (qmPlatform::renameWithoutReplacing (home.getChildFile ("missing"), home.getChildFile ("anywhere")));
}

TEST_F (AtomicRename, ExchangesTwoItemsOrChangesNothing)
{
    const auto installed = home.getChildFile ("Synth.component");
    const auto staged = home.getChildFile ("Synth.component.quillmark-pending-1");
    writeFile (installed.getChildFile ("Contents/Info.plist"), "old");
    // A file against a folder: the exchange must not depend on both items being of one kind.
    writeFile (staged, "new, and a file where a folder was");

    ASSERT_TRUE (qmPlatform::exchangeItems (staged, installed));
    EXPECT_EQ (installed.loadFileAsString(), "new, and a file where a folder was");
    EXPECT_EQ (staged.getChildFile ("Contents/Info.plist").loadFileAsString(), "old");

    EXPECT_FALSE (qmPlatform::exchangeItems (staged, home.getChildFile ("missing")));
    // Still a folder, because the successful exchange above put the old installed folder here.
    EXPECT_EQ (qmPlatform::pathKind (staged), PathKind::folder);
    EXPECT_EQ (qmPlatform::pathKind (home.getChildFile ("missing")), PathKind::missing);
}
