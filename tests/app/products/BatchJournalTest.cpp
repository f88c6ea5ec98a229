/*
 * Tests the record that an installation batch keeps on disk and the jobs built from it. The first
 * test walks one journal through start, record, finish and save, then compares the text and the
 * bytes on disk with JSON spelled out by hand. Others write text of their own to the journal's
 * path and check what read and resumable make of it. The job tests need no file: they hand a
 * catalog with a selection or a journal to CatalogPanel. The last fixture puts the journal's
 * folder on a tiny file system to make a save fail halfway.
 */
#include <products/BatchJournal.h>
#include <products/CatalogPanel.h>

#include <support/PrivateMount.h>
#include <support/TempHome.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

// The batch's journal file, and the two ways a job is built from what the user chose: the
// selection, and the unfinished items of the journal.
namespace
{
// A text that does not parse fails the test here but still returns a void value, since EXPECT does
// not stop the caller. The text goes into the message so that the bad literal can be found.
juce::var json (const juce::String& text)
{
    const auto value = juce::JSON::parse (text);
    EXPECT_FALSE (value.isVoid()) << text;
    return value;
}

// The text must be a JSON array, because getArray gives null for anything else and the result is
// dereferenced. The array is copied out before the temporary value that holds it is destroyed.
juce::Array<juce::var> products (const juce::String& jsonArray)
{
    return *json (jsonArray).getArray();
}

juce::StringArray skus (const juce::Array<juce::var>& list)
{
    juce::StringArray result;
    for (const auto& p : list)
        result.add (p["sku"].toString());
    return result;
}

class BatchJournal : public TempHome
{
};
} // namespace

TEST_F (BatchJournal, IsOneLineOfJsonThatRecordsEachItemAndTheEnd)
{
    // A name with non-ASCII and control characters stays readable JSON.
    const juce::String odd = juce::CharPointer_UTF8 ("Caf\xc3\xa9 \x07 Synth");
    const auto items = products (R"([{"sku": "music-zelk-tri32", "name": "Zelk Tri32", "owned": true},
                                     {"sku": "music-odd", "name": ")" + juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9 \\u0007 Synth")) + R"("},
                                     {"sku": "music-lumen-verb", "name": "Lumen Verb"}])");
    ASSERT_EQ (items[1]["name"].toString(), odd);

    // Shared by the two expected texts. Its formats are AAX alone, not the batch's AU and VST3,
    // because the last argument of start gives this sku a list of its own.
    const juce::String oddItem = juce::CharPointer_UTF8 ("{\"sku\": \"music-odd\", \"name\": \"Caf\xc3\xa9 \\u0007 Synth\", "
                                                         "\"formats\": [\"AAX\"], ");

    auto journal = qmBatchJournal::start ("install", { "AU", "VST3" }, items, { { "music-odd", { "AAX" } } });
    // The times come from the clock, so they are taken from the journal and pasted into the
    // expected text. JUCE turns a date it cannot parse into time 0, hence the check for more than
    // 0.
    const auto started = journal["started"].toString();
    EXPECT_TRUE (juce::Time::fromISO8601 (started).toMilliseconds() > 0) << started;

    const juce::String pending = juce::String (R"({"version": 1, "action": "install", "formats": ["AU", "VST3"], "started": ")")
        + started + R"(", "items": [)"
        + R"({"sku": "music-zelk-tri32", "name": "Zelk Tri32", "formats": ["AU", "VST3"], "state": "pending", "message": "Waiting"}, )"
        + oddItem + R"("state": "pending", "message": "Waiting"}, )"
        + R"({"sku": "music-lumen-verb", "name": "Lumen Verb", "formats": ["AU", "VST3"], "state": "pending", "message": "Waiting"}]})";
    EXPECT_EQ (qmBatchJournal::text (journal), pending);

    // Items are addressed by their index in the list given to start. The fifth argument, used for
    // the last item alone, shows up as trashed_path after the message.
    qmBatchJournal::record (journal, 0, "complete", "Installed");
    qmBatchJournal::record (journal, 1, "failed", "Installer is not yet qualified for delivery.");
    qmBatchJournal::record (journal, 2, "complete", "Moved to the Trash. Your documents were left in place.",
                            "/home/u/.local/share/Trash/files/Lumen Verb.app");
    // Adds finished and cancelled behind the items. The text expected before this step has
    // neither, so a batch that was cut short can be told from one that ended.
    qmBatchJournal::finish (journal, false);
    const auto finished = journal["finished"].toString();

    const juce::String done = juce::String (R"({"version": 1, "action": "install", "formats": ["AU", "VST3"], "started": ")")
        + started + R"(", "items": [)"
        + R"({"sku": "music-zelk-tri32", "name": "Zelk Tri32", "formats": ["AU", "VST3"], "state": "complete", "message": "Installed"}, )"
        + oddItem + R"("state": "failed", "message": "Installer is not yet qualified for delivery."}, )"
        + R"({"sku": "music-lumen-verb", "name": "Lumen Verb", "formats": ["AU", "VST3"], "state": "complete", "message": "Moved to the Trash. Your documents were left in place.", "trashed_path": "/home/u/.local/share/Trash/files/Lumen Verb.app"}], )"
        + R"("finished": ")" + finished + R"(", "cancelled": false})";
    EXPECT_EQ (qmBatchJournal::text (journal), done);

    ASSERT_TRUE (qmBatchJournal::save (journal));
    const auto file = home.getChildFile ("Library/quillmark/Tonebay/installation-batch.json");
    EXPECT_EQ (qmBatchJournal::file(), file);
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    EXPECT_EQ (bytes.toString(), done) << "UTF-8, no byte-order mark, no line break";
    EXPECT_EQ (qmBatchJournal::read()["items"][1]["name"].toString(), odd);

    EXPECT_EQ (qmBatchJournal::results (journal),
               juce::String ("Zelk Tri32\ncomplete: Installed\n\n") + odd
                   + "\nfailed: Installer is not yet qualified for delivery.\n\n"
                     "Lumen Verb\ncomplete: Moved to the Trash. Your documents were left in place.\n\n");
}

TEST_F (BatchJournal, OffersRetryOnlyForUnfinishedInstallationsOrRepairs)
{
    // A resumable journal needs the right action and a list with at least one item that is not
    // complete. An item without a state counts as unfinished. An empty or missing list has nothing
    // to resume, and an object in place of the list is refused even though it looks like a pending
    // item.
    const struct { const char* text; bool resumable; } cases[] = {
        { R"({"action": "install", "items": [{"state": "complete"}, {"state": "pending"}]})", true },
        { R"({"action": "repair", "items": [{"state": "failed"}]})", true },
        { R"({"action": "install", "items": [{"sku": "a"}]})", true },
        { R"({"action": "install", "items": [{"state": "complete"}, {"state": "complete"}]})", false },
        { R"({"action": "uninstall", "items": [{"state": "failed"}]})", false },
        { R"({"action": "refresh", "items": [{"state": "pending"}]})", false },
        { R"({"items": [{"state": "pending"}]})", false },
        { R"({"action": "install", "items": []})", false },
        { R"({"action": "install"})", false },
        { R"({"action": "install", "items": {"state": "pending"}})", false },
        { R"([{"action": "install"}])", false },
        { "not json", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        writeFile (qmBatchJournal::file(), c.text);
        EXPECT_EQ (qmBatchJournal::resumable (qmBatchJournal::read()), c.resumable);
    }

    // A journal nested too deep for the parser reads as a damaged one.
    writeFile (qmBatchJournal::file(), juce::String::repeatedString ("[", 60000));
    EXPECT_TRUE (qmBatchJournal::read().isVoid());

    // A journal that is not a regular file is never read (a FIFO would block the reader).
    qmBatchJournal::file().deleteFile();
    // mkfifo fails on a name that exists, so the journal written above has to be deleted first.
    ASSERT_EQ (::mkfifo (qmBatchJournal::file().getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_TRUE (qmBatchJournal::read().isVoid());
}

TEST_F (BatchJournal, RefusesAJournalLargerThanAnyBatchWrites)
{
    // 1 MiB, written out here: the bound is part of what the journal promises.
    const juce::String head (R"({"action": "install", "items": [{"state": "pending"}], "pad": ")");
    for (const juce::int64 size : { 1048576, 1048577 })
    {
        SCOPED_TRACE (size);
        // The head is 63 ASCII characters and the closing quote and brace are 2, so for 1048576
        // bytes the padding is 1048511 characters. Both files are valid JSON with a pending item,
        // which leaves the size as the one reason to refuse the second.
        const auto fill = (int) size - head.length() - 2;
        writeFile (qmBatchJournal::file(), head + juce::String::repeatedString ("x", fill) + "\"}");
        ASSERT_EQ (qmBatchJournal::file().getSize(), size);
        EXPECT_EQ (qmBatchJournal::resumable (qmBatchJournal::read()), size == 1048576);
    }
}

TEST_F (BatchJournal, ASelectionJobTakesEveryOwnedSelectedProductInCatalogOrder)
{
    const auto catalog = products (R"([
        {"sku": "a", "owned": true, "installer_available": false},
        {"sku": "b", "owned": false, "installer_available": true},
        {"sku": "c", "owned": true, "bundle_metadata": [{"format": "AAX"}]},
        {"sku": "d", "owned": true, "installer_available": true, "release": {"bundles": [{"format": "AU"}]}}])");

    // The result follows the catalog, so d, c, a comes back as a, c, d. Ownership decides, not the
    // installer: a says it has none and c says nothing about one, yet both are taken. An sku
    // missing from the catalog, such as x, is passed over.
    const struct { std::set<juce::String> selection; juce::StringArray expected; } cases[] = {
        { { "d", "c", "a" }, { "a", "c", "d" } },
        { { "b" }, {} },
        { { "b", "d", "x" }, { "d" } },
        { {}, {} },
        { { "a", "b", "c", "d" }, { "a", "c", "d" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expected.joinIntoString (","));
        EXPECT_EQ (skus (CatalogPanel::selectedProducts (catalog, c.selection)), c.expected);
    }
}

TEST_F (BatchJournal, AResumedJobHoldsTheUnfinishedItemsTheAccountStillOwns)
{
    const auto catalog = products (R"([
        {"sku": "a", "owned": true}, {"sku": "b", "owned": true}, {"sku": "c", "owned": false},
        {"sku": "e", "owned": true}])");
    // Item by item: a is complete, c is in the catalog but not owned, and gone is not in the
    // catalog, which leaves e and b. The catalog lists b before e, so the result e, b shows that
    // the journal's order is kept.
    const auto journal = json (R"({"version": 1, "action": "repair", "formats": ["AU", "AAX"], "items": [
        {"sku": "a", "state": "complete", "formats": ["AU"]},
        {"sku": "e", "state": "pending", "formats": ["AAX"]},
        {"sku": "c", "state": "pending", "formats": ["AU"]},
        {"sku": "gone", "state": "failed"},
        {"sku": "b", "state": "failed"}]})");

    CatalogPanel::Job job;
    ASSERT_TRUE (CatalogPanel::resumeJob (journal, catalog, job));
    EXPECT_EQ (job.action, "repair");
    EXPECT_EQ (job.formats, juce::StringArray ("AU", "AAX"));
    EXPECT_EQ (skus (job.items), juce::StringArray ("e", "b")) << "journal order";
    // The item b names no formats in the journal, and it gets no entry here rather than an empty
    // one.
    ASSERT_EQ (job.formatsBySku.size(), 1u);
    EXPECT_EQ (job.formatsBySku["e"], juce::StringArray ("AAX"));

    // Only an installation or a repair is resumed, whatever else the file says.
    for (const auto* action : { "uninstall", "refresh", "", "Install", "delete" })
    {
        SCOPED_TRACE (action);
        // A deep copy: plain copies of a juce::var share one object, so setting the property on
        // one would change the journal as well.
        auto other = journal.clone();
        other.getDynamicObject()->setProperty ("action", action);
        // Starts with an action of its own so that a refusal which still wrote to the job would be
        // noticed.
        CatalogPanel::Job untouched;
        untouched.action = "install";
        EXPECT_FALSE (CatalogPanel::resumeJob (other, catalog, untouched));
        EXPECT_EQ (untouched.action, "install");
        EXPECT_TRUE (untouched.items.isEmpty());
    }
    CatalogPanel::Job none;
    EXPECT_FALSE (CatalogPanel::resumeJob (json ("[1]"), catalog, none));
    EXPECT_FALSE (CatalogPanel::resumeJob ({}, catalog, none));
}

//==============================================================================
namespace
{
// The journal's folder on a tmpfs of 64 KiB in a mount namespace of this test alone.
class BatchJournalOnAFullDisk : public TempHome
{
protected:
    void SetUp() override
    {
        TempHome::SetUp();
        // Order matters: a mount needs an existing directory, and a mount made before entering the
        // namespace would appear in the system's own mount table.
        folder = qmBatchJournal::file().getParentDirectory();
        ASSERT_TRUE (folder.createDirectory());
        const auto reason = enterOwnMountNamespace();
        if (reason.isNotEmpty())
            GTEST_SKIP() << "needs a mount namespace of its own: " << reason;
        ASSERT_EQ (::mount ("tmpfs", folder.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=64k"), 0)
            << std::strerror (errno);
        mounted = true;
    }

    void TearDown() override
    {
        // TearDown also runs after a skipped or failed SetUp, when nothing may be mounted. The
        // unmount comes before the base class's TearDown, so that the folder is an ordinary one
        // again by then.
        if (mounted)
            ::umount2 (folder.getFullPathName().toRawUTF8(), MNT_DETACH);
        TempHome::TearDown();
    }

    // Fills the file system, then frees one page, so that the next write of more than a page
    // writes only a part.
    void leaveOnePage()
    {
        const auto path = folder.getChildFile ("filler").getFullPathName();
        const int fd = ::open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE (fd, 0);
        char block[4096] = {};
        off_t size = 0;
        // A write may take only part of a block when space runs out, so the bytes are summed
        // instead of the blocks. The loop ends at the write that fails, and errno then tells that
        // the disk is full.
        for (ssize_t n; (n = ::write (fd, block, sizeof (block))) > 0;)
            size += n;
        EXPECT_EQ (errno, ENOSPC);
        // Gives back the last 4096 bytes of the filler. The filler itself stays, and is the second
        // file that the test counts.
        ASSERT_EQ (::ftruncate (fd, size - (off_t) sizeof (block)), 0);
        ::close (fd);
    }

    juce::File folder;
    bool mounted = false;
};
} // namespace

TEST_F (BatchJournalOnAFullDisk, KeepsThePreviousJournalWhole)
{
    const auto first = qmBatchJournal::start ("install", { "AU" }, products (R"([{"sku": "a", "name": "A"}])"), {});
    ASSERT_TRUE (qmBatchJournal::save (first));
    const auto previous = qmBatchJournal::file().loadFileAsString();

    juce::Array<juce::var> many;
    for (int i = 0; i < 40; ++i)
        many.add (json (R"({"sku": "music-product-)" + juce::String (i) + R"(", "name": "A product with a long name"})"));
    const auto next = qmBatchJournal::start ("install", { "AU", "VST3" }, many, {});
    // Guards the test itself: a text of 4096 bytes or less could fit into the one page left, and
    // the save would then succeed.
    ASSERT_GT (qmBatchJournal::text (next).getNumBytesAsUTF8(), 4096u);

    leaveOnePage();
    // The save has room to begin but not to finish. The old journal must come through unchanged,
    // so the new text may not be written over it in place.
    EXPECT_FALSE (qmBatchJournal::save (next));
    EXPECT_EQ (qmBatchJournal::file().loadFileAsString(), previous);
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 2) << "no temporary file left";
}
