// qm-bench-webview ADDRESS [RUNS]: for each run, creates a learning web view on the current
// display, and prints how long the view takes until its window is embedded, how long the first
// load of ADDRESS takes from the start, how long a second load of it takes, and the memory the
// view's processes use (the helper and the web engine's processes it started), resident and
// proportional (shared pages counted once).

#include <learning/LearningView.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <cstdio>
#include <signal.h>

namespace
{
class View : public LearningView
{
public:
    View() : LearningView ("Bench", false) {}
    void pageFinishedLoading (const juce::String&) override { ++finished; }
    int finished = 0;
};

bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
    return true;
}

/** The memory of every process in the group, in KiB: resident, and proportional (each shared
    page counted once across all processes that map it); with each process's name and share. */
void groupMemory (int group, long& residentKiB, long& proportionalKiB, juce::StringArray& parts)
{
    residentKiB = proportionalKiB = 0;
    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        const auto pid = entry.getFileName().getIntValue();
        if (pid <= 0 || ::getpgid (pid) != group)
            continue;
        juce::String name;
        long rss = 0, pss = 0;
        for (const auto& line : juce::StringArray::fromLines (entry.getChildFile ("status").loadFileAsString()))
            if (line.startsWith ("Name:"))
                name = line.fromFirstOccurrenceOf (":", false, false).trim();
        for (const auto& line : juce::StringArray::fromLines (entry.getChildFile ("smaps_rollup").loadFileAsString()))
        {
            const auto value = line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
            if (line.startsWith ("Rss:"))
                rss = (long) value;
            if (line.startsWith ("Pss:"))
                pss = (long) value;
        }
        residentKiB += rss;
        proportionalKiB += pss;
        parts.add (name + " " + juce::String (rss / 1024) + "/" + juce::String (pss / 1024));
    }
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc < 2)
        return std::fprintf (stderr, "usage: qm-bench-webview ADDRESS [RUNS]\n"), 2;
    const juce::String address (argv[1]);
    const int runs = argc > 2 ? std::max (1, std::atoi (argv[2])) : 5;

    // What the toolkit's application object would install: X errors are not fatal.
    XSetErrorHandler (+[] (Display*, XErrorEvent*) { return 0; });
    juce::ScopedJuceInitialiser_GUI gui;
    std::vector<double> created, firstLoad, secondLoad, rss, pss;
    for (int run = 0; run < runs; ++run)
    {
        juce::DocumentWindow window ("Bench", juce::Colours::black, 0);
        window.setUsingNativeTitleBar (true);
        View view;
        window.setContentNonOwned (&view, false);
        window.setBounds (0, 0, 1000, 700);
        window.setVisible (true);

        const auto start = juce::Time::getMillisecondCounterHiRes();
        view.goToURL (address);
        if (! pumpUntil ([&view] { return view.isPageShown(); }, 60000))
            return std::fprintf (stderr, "The view did not come up.\n"), 1;
        created.push_back (juce::Time::getMillisecondCounterHiRes() - start);
        if (! pumpUntil ([&view] { return view.finished == 1; }, 60000))
            return std::fprintf (stderr, "The page did not load.\n"), 1;
        firstLoad.push_back (juce::Time::getMillisecondCounterHiRes() - start);

        const auto again = juce::Time::getMillisecondCounterHiRes();
        view.goToURL (address);
        pumpUntil ([&view] { return view.finished == 2; }, 60000);
        secondLoad.push_back (juce::Time::getMillisecondCounterHiRes() - again);

        juce::StringArray parts;
        long resident = 0, proportional = 0;
        groupMemory (view.helperProcessId(), resident, proportional, parts);
        rss.push_back ((double) resident / 1024.0);
        pss.push_back ((double) proportional / 1024.0);
        std::printf ("run %d: view %.0f ms, first load %.0f ms, second load %.0f ms, memory %.0f MiB resident, "
                     "%.0f MiB proportional (MiB resident/proportional: %s)\n",
                     run + 1, created.back(), firstLoad.back(), secondLoad.back(), rss.back(), pss.back(),
                     parts.joinIntoString (", ").toRawUTF8());
        std::fflush (stdout);
    }
    std::printf ("median of %d: view %.0f ms, first load %.0f ms, second load %.0f ms, memory %.0f MiB resident, "
                 "%.0f MiB proportional\n",
                 runs, median (created), median (firstLoad), median (secondLoad), median (rss), median (pss));
    return 0;
}
