/*
 * Walks small trees with qmPlatform::forEachFile and collects the names it reports, to pin down
 * which links are followed, where a walk must stay and when it ends. The names are sorted before
 * they are compared, because the order of a folder's listing is not fixed.
 */
#include <platform/FileTree.h>

#include <support/TempHome.h>

#include <gtest/gtest.h>

using FileTree = TempHome;

TEST_F (FileTree, VisitsEachFileOnceFollowingLinksWithoutLooping)
{
    const auto tree = home.getChildFile ("tree");
    writeFile (tree.getChildFile ("a.txt"), "");
    writeFile (tree.getChildFile (".hidden"), "");
    writeFile (tree.getChildFile ("sub/b.txt"), "");
    writeFile (tree.getChildFile ("sub/deeper/c.txt"), "");
    writeFile (home.getChildFile ("outside/d.txt"), "");
    writeLink (tree.getChildFile ("to-a"), "a.txt");
    // Leads back to `tree` itself, so a walk that did not remember its folders would go round for
    // ever. The next link is a second way into sub/deeper, whose c.txt must still be reported
    // once.
    writeLink (tree.getChildFile ("sub/up"), "..");
    writeLink (tree.getChildFile ("sub/again"), "deeper");
    writeLink (tree.getChildFile ("elsewhere"), "../outside");
    writeLink (tree.getChildFile ("dangling"), "missing");
    // Names that begin with "~" are names, not the home folder.
    writeFile (juce::File (tree.getFullPathName() + "/~note.txt"), "");
    writeFile (juce::File (tree.getFullPathName() + "/~/e.txt"), "");

    // File names only: which of two paths to one folder is walked depends on the listing's order.
    const auto visited = [&] (bool recursive)
    {
        juce::StringArray names;
        qmPlatform::forEachFile (tree, recursive, [&] (const juce::File& file) { names.add (file.getFileName()); });
        names.sort (false);
        return names.joinIntoString (",");
    };
    // The once-only rule is for folders: to-a leads to a.txt, yet both are reported, each under
    // its own name. The dangling link is left out.
    EXPECT_EQ (visited (true), ".hidden,a.txt,b.txt,c.txt,d.txt,e.txt,to-a,~note.txt");
    EXPECT_EQ (visited (false), ".hidden,a.txt,to-a,~note.txt");

    // Kept inside the tree: the link out of it is not followed, nor a start that leads out.
    juce::StringArray inside, started;
    // The last argument is the folder that the walk may not leave, so d.txt, reached through
    // `elsewhere`, drops out.
    qmPlatform::forEachFile (tree, true, [&] (const juce::File& file) { inside.add (file.getFileName()); }, {}, tree);
    qmPlatform::forEachFile (tree.getChildFile ("elsewhere"), true, [&] (const juce::File& file) { started.add (file.getFileName()); },
                             {}, tree);
    inside.sort (false);
    EXPECT_EQ (inside.joinIntoString (","), ".hidden,a.txt,b.txt,c.txt,e.txt,to-a,~note.txt");
    EXPECT_TRUE (started.isEmpty());

    juce::StringArray none;
    // A start that is a file or is missing gives no calls at all, not even for the file itself.
    qmPlatform::forEachFile (tree.getChildFile ("a.txt"), true, [&] (const juce::File& file) { none.add (file.getFileName()); });
    qmPlatform::forEachFile (tree.getChildFile ("missing"), true, [&] (const juce::File& file) { none.add (file.getFileName()); });
    EXPECT_TRUE (none.isEmpty());
}

TEST_F (FileTree, EndsTheWalkWhenAskedToStop)
{
    const auto tree = home.getChildFile ("tree");
    for (int i = 0; i < 5; ++i)
        writeFile (tree.getChildFile ("sub/f" + juce::String (i)), "");

    int visited = 0;
    // The condition has to be asked after each file: asked only once the folder was done, the
    // count would already be 5, and `== 2` would never hold.
    qmPlatform::forEachFile (tree, true, [&] (const juce::File&) { ++visited; }, [&] { return visited == 2; });
    EXPECT_EQ (visited, 2);
}
