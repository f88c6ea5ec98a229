#pragma once

#include "VantryLibraryScan.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** The Plug-ins & presets page: the maker's plug-ins installed on this computer with their presets,
    a preset search, buttons that open the maker's notation app, its DAW or Pro Tools, and the
    hand-off of the selected Audio Unit instrument and built-in preset to the notation app or the
    DAW. The list comes from a scan on the page's own worker, started when the page is made and
    on "Refresh library"; the page writes nothing and talks to no service. Message thread. */
class VantryLibraryPanel : public juce::Component
{
public:
    using Entry = qmVantry::Entry;

    /** Builds the controls and starts the first scan. */
    VantryLibraryPanel();

    /** Stops a scan under way (it gives up at its next check) and waits for the worker. */
    ~VantryLibraryPanel() override;

    /** Starts a scan unless one has started and shown nothing yet: a first pass without preset
        files, then a second with them; each result that is still the latest reaches showLibrary().
        A newer refresh makes an older scan stop. */
    void refreshLibrary();

    /** Shows a scan result: the plug-in list (keeping the selected plug-in when it is still listed),
        the Open buttons, the apps hint, then display(). Ends the scanning state. */
    void showLibrary (juce::Array<Entry> result);

    /** Rebuilds the preset list, the details, the summary and the Load buttons for the selected
        plug-in and the search text. */
    void display();

    /** The app bundle "<name>.app" in the home folder's "Applications/quillmarkMusic", then in its
        "Applications", then in "/Applications"; a file with an empty path when none is a folder. */
    static juce::File app (const juce::String& name);

    /** Says in the apps hint line that the app `name` could not be opened: what an Open button
        shows when its app does not start, and what the home window shows here for the
        menu-bar item's open entries. */
    void sayNotOpened (const juce::String& name);

    /** The library scan (see qmVantry::scanLibrary). Any thread. */
    static juce::Array<Entry> scanLibrary (bool withPresetFiles);

    /** The Audio Unit instrument identity of a parsed Info.plist (see qmVantry::auIdentifier). */
    static juce::String auIdentifier (const juce::XmlElement& propertyList);

    void resized() override;

private:
    class Scanner;

    void openApp (const juce::String& name);
    void load (bool toStudio);
    void scanResult (juce::Array<Entry> result, juce::uint64 scanGeneration);

    juce::Array<Entry> entries;
    bool scanning = false;
    juce::uint64 generation = 0;

    juce::ComboBox pluginList;
    juce::ComboBox presetList;
    juce::TextEditor presetSearch;
    juce::TextEditor presetDetails;
    juce::Label summaryLabel;
    juce::Label descriptionLabel;
    juce::Label hintLabel;
    juce::TextButton refreshLibraryButton { "Refresh library" };
    juce::TextButton openScoreButton { "Open qmScore" };
    juce::TextButton openStudioButton { "Open qmStudio" };
    juce::TextButton openProToolsButton { "Open Pro Tools" };
    juce::TextButton loadScoreButton { "Load in qmScore" };
    juce::TextButton loadStudioButton { "Load in qmStudio" };

    // Made on the message thread before the worker starts; the worker only copies it.
    juce::Component::SafePointer<VantryLibraryPanel> self { this };
    std::unique_ptr<Scanner> scanner;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VantryLibraryPanel)
};
