/*
 * Lists installed plug-ins with their presets and hands a chosen instrument on to another app,
 * keeping slow disk work off the message thread. A refresh raises `generation` and passes it to
 * the worker, which scans twice and posts each result back tagged with that number. Results whose
 * number is still current replace `entries` and the plug-in list, and display() then derives the
 * preset list, summary and button states from `entries`, the selection and the search text. Item
 * ids tie the lists to the data, so `entries` and the plug-in list must change together.
 */
#include "VantryLibraryPanel.h"

#include "VantryCatalog.h"
#include "VantryScoreBridge.h"

#include <common/PageWorker.h>
#include <engine/storage/InstallPlaces.h>

#include <platform/Opener.h>

#include <atomic>
#include <functional>
#include <utility>

namespace
{
// The non-ASCII bytes go through CharPointer_UTF8 because juce::String's plain `const char*`
// constructor expects ASCII.
const juce::String separator (juce::CharPointer_UTF8 ("  \xc2\xb7  "));
const juce::String scanningText (juce::CharPointer_UTF8 ("Scanning installed plug-ins\xe2\x80\xa6"));
const juce::String lowlandWah (juce::CharPointer_UTF8 (" \xe2\x80\x94 LOWLAND WAH"));
const juce::String tidalWah (juce::CharPointer_UTF8 (" \xe2\x80\x94 TIDAL WAH"));

// The id of the last item whose text is `text`, or `otherwise`.
int lastItemWithText (const juce::ComboBox& box, const juce::String& text, int otherwise)
{
    // Keeps going after a match, so for equal texts the later one wins: with "Foo (AU)" at ids 1
    // and 3, the answer is 3.
    int id = otherwise;
    for (int i = 0; i < box.getNumItems(); ++i)
        if (box.getItemText (i) == text)
            id = box.getItemId (i);
    return id;
}
} // namespace

//==============================================================================
// The page's one scan worker. A refresh names the generation to scan; a newer request, or the
// page's end, makes the scan under way give up at its next check (before each bundle and each
// preset file, and every 256 KiB of an executable being hashed), so that the page never waits
// for stale work and its destructor waits only for one such step.
class VantryLibraryPanel::Scanner : private juce::Thread
{
public:
    using Deliver = std::function<void (juce::Array<Entry>, juce::uint64)>;

    explicit Scanner (Deliver deliverResult) : juce::Thread ("Library scan"), deliver (std::move (deliverResult)) {}

    ~Scanner() override
    {
        // The exit flag must be set before the wake-up, or a worker idle in wait (-1) could look
        // at the flag too early and sleep again. The join has to finish here because run() uses
        // `requested` and `deliver`, which are destroyed right after this body.
        signalThreadShouldExit();
        notify();
        waitForThreadToExit (-1);
    }

    // Asks for a scan of generation `g`; false when the worker cannot be started. Message thread.
    bool scan (juce::uint64 g)
    {
        // Stored before the thread is started or woken, so the worker finds the new number when it
        // looks. This store alone also makes a running scan stale.
        requested = g;
        if (! isThreadRunning() && ! startThread())
            return false;
        // A notify that arrives while the worker is busy is remembered, so its next wait returns
        // at once and no request is lost.
        notify();
        return true;
    }

private:
    void run() override
    {
        // Generations start at 1 because the page increments before asking, so 0 means that
        // nothing has been requested yet.
        juce::uint64 done = 0;
        while (! threadShouldExit())
        {
            const juce::uint64 g = requested;
            if (g == done)
            {
                // Sleeps until scan() or the destructor notifies. A leftover notify does no harm,
                // since the loop compares the numbers again.
                wait (-1);
                continue;
            }
            // Marked before the work, so an abandoned scan is not repeated; the loop goes on only
            // to a different number.
            done = g;

            const auto stale = [this, g] { return threadShouldExit() || requested != g; };
            // The first pass leaves out the preset-file walk, so the list shows as early as possible.
            for (const bool withPresetFiles : { false, true })
            {
                auto result = qmVantry::scanLibrary (withPresetFiles, qmVantry::presetCatalog(), stale);
                // A cancelled scan returns the entries gathered so far, so this check keeps a
                // partial list from being delivered.
                if (stale())
                    break;
                deliver (std::move (result), g);
            }
        }
    }

    std::atomic<juce::uint64> requested { 0 };
    Deliver deliver;
};

//==============================================================================
VantryLibraryPanel::VantryLibraryPanel()
{
    presetSearch.setTextToShowWhenEmpty ("Search presets", juce::Colour (0xff808080));
    presetSearch.setJustification (juce::Justification::centredLeft);
    presetDetails.setMultiLine (true);
    presetDetails.setReadOnly (true);
    presetDetails.setScrollbarsShown (true);
    presetDetails.setFont (juce::Font (15.0f));
    summaryLabel.setFont (juce::Font (15.0f, juce::Font::bold));
    descriptionLabel.setJustificationType (juce::Justification::topLeft);
    descriptionLabel.setText ("Browse installed Quillmark plug-ins and verified presets. Send an Audio Unit instrument "
                              "to an qmScore part or a selected qmStudio MIDI clip.",
                              juce::dontSendNotification);
    hintLabel.setJustificationType (juce::Justification::topLeft);
    // Long sentences wrap onto the next line instead of being squeezed.
    descriptionLabel.setMinimumHorizontalScale (1.0f);
    hintLabel.setMinimumHorizontalScale (1.0f);

    const std::pair<juce::Component*, const char*> controls[] = {
        { &pluginList, "plugins" },          { &presetList, "presets" },
        { &presetSearch, "search" },         { &presetDetails, "details" },
        { &summaryLabel, "summary" },        { &descriptionLabel, "description" },
        { &hintLabel, "hint" },              { &refreshLibraryButton, "refresh-library" },
        { &openScoreButton, "open-score" },  { &openStudioButton, "open-studio" },
        { &openProToolsButton, "open-pro-tools" }, { &loadScoreButton, "load-score" },
        { &loadStudioButton, "load-studio" },
    };
    for (const auto& [control, id] : controls)
    {
        control->setComponentID (id);
        addAndMakeVisible (control);
    }

    // These handlers run display(), which itself refills the preset list; it does so with
    // dontSendNotification, as the preset list's own handler would otherwise call it again without
    // end.
    presetSearch.onTextChange = [this] { display(); };
    pluginList.onChange = [this] { display(); };
    presetList.onChange = [this] { display(); };
    refreshLibraryButton.onClick = [this] { refreshLibrary(); };
    openScoreButton.onClick = [this] { openApp ("qmScore"); };
    openStudioButton.onClick = [this] { openApp ("qmStudio"); };
    openProToolsButton.onClick = [this] { openApp ("Pro Tools"); };
    loadScoreButton.onClick = [this] { load (false); };
    loadStudioButton.onClick = [this] { load (true); };

    // The callback runs on the worker thread, so it touches no control and only posts the result
    // to the page. It copies the safe pointer `self` instead of capturing `this`. The inner lambda
    // is mutable so that the array can be moved on rather than copied.
    scanner = std::make_unique<Scanner> ([page = self] (juce::Array<Entry> result, juce::uint64 g)
    {
        postToPage (page, [result = std::move (result), g] (VantryLibraryPanel& p) mutable
        {
            p.scanResult (std::move (result), g);
        });
    });

    refreshLibrary();
}

VantryLibraryPanel::~VantryLibraryPanel()
{
    // Joins the worker while the page's other members still exist.
    scanner.reset();
}

juce::Array<VantryLibraryPanel::Entry> VantryLibraryPanel::scanLibrary (bool withPresetFiles)
{
    // Runs on the caller's thread with no cancel check, unlike the scans that the worker makes.
    return qmVantry::scanLibrary (withPresetFiles);
}

juce::String VantryLibraryPanel::auIdentifier (const juce::XmlElement& propertyList)
{
    return qmVantry::auIdentifier (propertyList);
}

juce::File VantryLibraryPanel::app (const juce::String& name)
{
    return qmDelivery::installedApp (name);
}

void VantryLibraryPanel::refreshLibrary()
{
    // The flag falls when the first pass is shown, so a refresh during the slower preset-file pass
    // is accepted and replaces that pass.
    if (scanning)
        return;

    scanning = true;
    refreshLibraryButton.setEnabled (false);
    summaryLabel.setText (scanningText, juce::dontSendNotification);

    if (! scanner->scan (++generation))
    {
        // No result will arrive to end the scanning state, so it is undone here; otherwise the
        // button would stay disabled and later refreshes would return early.
        scanning = false;
        refreshLibraryButton.setEnabled (true);
        summaryLabel.setText ("The library scan could not start. Choose Refresh library to try again.",
                              juce::dontSendNotification);
    }
}

void VantryLibraryPanel::scanResult (juce::Array<Entry> result, juce::uint64 scanGeneration)
{
    // A result may have been posted just before a newer refresh, so the number is checked again on
    // the message thread. Both passes of one refresh carry the same number, so showLibrary()
    // normally runs twice.
    if (scanGeneration == generation)
        showLibrary (std::move (result));
}

void VantryLibraryPanel::showLibrary (juce::Array<Entry> result)
{
    // Read before the list is cleared. The text is kept rather than the id, because ids are
    // positions and shift when a plug-in is added or removed.
    const auto selectedPlugin = pluginList.getText();
    entries = std::move (result);

    pluginList.clear (juce::dontSendNotification);
    // Ids are the entry's index plus 1, since a ComboBox uses 0 for "nothing selected"; display()
    // and load() subtract 1 to get back to the entry.
    for (int i = 0; i < entries.size(); ++i)
        pluginList.addItem (entries[i].name + " (" + entries[i].format + ")", i + 1);
    if (! entries.isEmpty())
        pluginList.setSelectedId (lastItemWithText (pluginList, selectedPlugin, 1), juce::dontSendNotification);

    openScoreButton.setEnabled (app ("qmScore") != juce::File());
    openStudioButton.setEnabled (app ("qmStudio") != juce::File());
    openProToolsButton.setEnabled (app ("Pro Tools") != juce::File());

    scanning = false;
    refreshLibraryButton.setEnabled (true);
    hintLabel.setText ("Open your installed quillmarkMusic apps with the buttons below. "
                       "To install or update them, use the Products page.",
                       juce::dontSendNotification);
    // Called directly because the list was changed without notifications.
    display();
}

void VantryLibraryPanel::display()
{
    const auto query = presetSearch.getText().trim();
    const auto selectedPreset = presetList.getText();
    presetList.clear (juce::dontSendNotification);
    // Id 1 is reserved for the default and built-in presets start at 2; load() relies on this
    // split.
    presetList.addItem ("Default preset", 1);

    // With nothing selected the id is 0 and the index -1, which the range check turns away.
    const int index = pluginList.getSelectedId() - 1;
    const bool selected = index >= 0 && index < entries.size();
    juce::String details;
    juce::String summary;

    if (selected)
    {
        const auto& entry = entries.getReference (index);
        const auto builtIn = qmVantry::builtInSuffix();
        int count = 0;
        int nextId = 2;
        for (const auto& preset : entry.presets)
        {
            // The search sees the whole line including its suffix, so typing "built" keeps the
            // built-in presets.
            if (query.isNotEmpty() && ! preset.containsIgnoreCase (query))
                continue;
            details << preset << "\n";
            // Counts the matching lines of both kinds. If a search leaves one built-in preset and
            // one preset file, the summary says 2 presets while the preset list offers the default
            // and one name.
            ++count;
            // Only built-in presets can be handed over; preset files are listed for reference.
            if (preset.endsWith (builtIn))
                if (const auto name = preset.upToLastOccurrenceOf (builtIn, false, false); name.isNotEmpty())
                    presetList.addItem (name, nextId++);
        }
        if (details.isEmpty())
            details = query.isNotEmpty() ? "No matching presets." : "No verified presets found for this installed version.";

        summary = entry.name + separator + entry.format + separator
                  + (entry.version.isNotEmpty() ? "Version " + entry.version + separator : juce::String())
                  + juce::String (count) + " presets";
    }
    else
    {
        details = "No installed Quillmark plug-ins were found.";
    }

    // A preset that the search has hidden falls back to id 1, the default.
    presetList.setSelectedId (lastItemWithText (presetList, selectedPreset, 1), juce::dontSendNotification);

    // An Audio Unit instrument can be handed over only when no other installed bundle claims its
    // identity: the receiving app could not tell which of them it would load.
    int duplicates = 0;
    // The selected entry counts itself, so 1 means unique. The same instrument in the system and
    // the user folder gives 2 and disables loading; an entry without an identity gives 0.
    if (selected)
    {
        const auto& identity = entries.getReference (index).auIdentifier;
        for (const auto& entry : entries)
            duplicates += entry.format == "AU" && entry.auIdentifier.isNotEmpty() && entry.auIdentifier == identity ? 1 : 0;
    }
    const bool loadable = selected && entries.getReference (index).format == "AU"
                          && entries.getReference (index).auIdentifier.isNotEmpty() && duplicates == 1;
    loadScoreButton.setEnabled (loadable);
    loadStudioButton.setEnabled (loadable);

    if (selected)
    {
        const auto& entry = entries.getReference (index);
        // Read after the selection has been restored above. The list holds names without the
        // built-in suffix, so the endings can be compared directly.
        const auto preset = presetList.getText();
        if (duplicates >= 2)
            summary << separator << "Duplicate Audio Unit identity; resolve the duplicate before loading";
        else if (entry.verified && (entry.name == "The Snazzle Pal" || entry.name == "The Snazzle Pal Prototype")
                 && (preset.endsWith (lowlandWah) || preset.endsWith (tidalWah)))
            summary << separator << "Requires updated qmScore or qmStudio";
    }

    summaryLabel.setText (summary, juce::dontSendNotification);
    presetDetails.setText (details, false);
}

void VantryLibraryPanel::openApp (const juce::String& name)
{
    // Looked up again at the click, as the button's state dates from the last shown result. When
    // no bundle is found, nothing is opened and the hint stays as it is.
    if (const auto bundle = app (name); bundle != juce::File() && ! qmPlatform::openApplication (bundle))
        sayNotOpened (name);
}

void VantryLibraryPanel::sayNotOpened (const juce::String& name)
{
    hintLabel.setText (name + " could not be opened.", juce::dontSendNotification);
}

void VantryLibraryPanel::load (bool toStudio)
{
    const int index = pluginList.getSelectedId() - 1;
    // Only the index is checked here; that the entry is an Audio Unit with a unique identity rests
    // on display() having enabled the buttons.
    if (index < 0 || index >= entries.size())
        return;

    const auto& entry = entries.getReference (index);
    // An empty preset name stands for the default entry, whose label is not a preset name.
    const auto preset = presetList.getSelectedId() >= 2 ? presetList.getText() : juce::String();
    juce::String message;
    if (toStudio)
        qmVantry::sendToStudio (entry.auIdentifier, preset, message);
    else
        qmVantry::sendToScore (entry.auIdentifier, preset, message);
    hintLabel.setText (message, juce::dontSendNotification);
}

void VantryLibraryPanel::resized()
{
    auto area = getLocalBounds().reduced (24);
    const int width = area.getWidth();

    auto top = area.removeFromTop (36).reduced (0, 2);
    // Half the width but at least 180, capped at what there is: 800 gives 400, and 300 gives 180.
    pluginList.setBounds (top.removeFromLeft (juce::jmin (width, juce::jmax (width / 2, 180))));
    top.removeFromLeft (10);
    refreshLibraryButton.setBounds (top.removeFromRight (145));
    presetSearch.setBounds (top);

    area.removeFromTop (10);
    summaryLabel.setBounds (area.removeFromTop (30));
    descriptionLabel.setBounds (area.removeFromTop (46));

    auto loadRow = area.removeFromTop (36);
    // Leaves 320 for two gaps of 10 and two buttons of 150: a width of 800 gives the list 480.
    // Below 440 the list stays at 120 and the last button shrinks.
    presetList.setBounds (loadRow.removeFromLeft (juce::jmin (width, juce::jmax (width, 440) - 320)));
    loadRow.removeFromLeft (10);
    loadScoreButton.setBounds (loadRow.removeFromLeft (150));
    loadRow.removeFromLeft (10);
    loadStudioButton.setBounds (loadRow);

    area.removeFromTop (8);
    const int remaining = area.getHeight();
    // Keeps 154 free below the details, of which the gap, hint and button row use 14 + 56 + 38 =
    // 108. A remaining height of 500 gives the details 346; below 294 they hold at 140 and the
    // rows beneath are squeezed.
    presetDetails.setBounds (area.removeFromTop (juce::jmin (remaining, juce::jmax (remaining, 294) - 154)));
    area.removeFromTop (14);
    hintLabel.setBounds (area.removeFromTop (56));

    auto openRow = area.removeFromTop (38);
    openScoreButton.setBounds (openRow.removeFromLeft (145));
    openRow.removeFromLeft (10);
    openStudioButton.setBounds (openRow.removeFromLeft (145));
    openRow.removeFromLeft (10);
    openProToolsButton.setBounds (openRow.removeFromLeft (juce::jmin (openRow.getWidth(), 145)));
}
