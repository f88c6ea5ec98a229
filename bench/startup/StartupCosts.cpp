// qm-bench-startup APP RUNS: on the current display (an empty Xvfb screen of 1280 x 800), starts the
// application RUNS times, each with a fresh HOME, and prints for each run how long it takes from
// the launch to the first painted window (the splash's badge on screen) and to the home window (its
// sidebar), and the memory (resident and proportional) of the application with all its child
// processes, each after 5 s idle: with the home window shown (the Updates page's "Courses &
// content" view loads with it, hidden), after opening the Books & courses page (a second web view),
// and after showing "Courses & content" on the Updates page; also the application's own process
// alone. Before measuring it checks that the views are up: one web-view helper holding them all,
// with a WebKit web process and a WebKit network process (views of one data folder share them); it
// prints how many there are. For comparison, the time xmessage takes to show its window.

#include <platform/ProcessRunner.h>

#include <juce_core/juce_core.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <vector>

namespace
{
::Display* display = nullptr;

juce::uint32 pixel (int x, int y)
{
    auto* image = XGetImage (display, DefaultRootWindow (display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr)
        return 0;
    const auto value = (juce::uint32) XGetPixel (image, 0, 0) & 0xffffffu;
    XDestroyImage (image);
    return value;
}

double now() { return juce::Time::getMillisecondCounterHiRes(); }

// Waits until the condition holds; the time since `start`, or -1 after 30 s.
template <typename Condition>
double waitFor (double start, Condition condition)
{
    while (! condition())
    {
        if (now() - start > 30000.0)
            return -1.0;
        juce::Thread::sleep (1);
    }
    return now() - start;
}

// A process and all its descendants.
std::vector<int> processTree (int root)
{
    std::vector<std::pair<int, int>> parents;   // pid, parent pid
    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        const auto pid = entry.getFileName().getIntValue();
        if (pid <= 0)
            continue;
        for (const auto& line : juce::StringArray::fromLines (entry.getChildFile ("status").loadFileAsString()))
            if (line.startsWith ("PPid:"))
                parents.emplace_back (pid, line.fromFirstOccurrenceOf (":", false, false).trim().getIntValue());
    }
    std::vector<int> tree { root };
    for (size_t i = 0; i < tree.size(); ++i)
        for (const auto& [pid, parent] : parents)
            if (parent == tree[i])
                tree.push_back (pid);
    return tree;
}

// How many processes of the tree have the given name (as the kernel keeps it: its first 15 bytes).
int countNamed (int root, const juce::String& name)
{
    int count = 0;
    for (const int pid : processTree (root))
        if (juce::File ("/proc/" + juce::String (pid) + "/comm").loadFileAsString().trim() == name.substring (0, 15))
            ++count;
    return count;
}

// Whether the web views are up: one helper holding them all, with a WebKit web process and a
// WebKit network process.
bool webViewsUp (int root)
{
    return countNamed (root, "tonebay-webview") == 1 && countNamed (root, "WebKitWebProcess") >= 1
           && countNamed (root, "WebKitNetworkProcess") >= 1;
}

// The memory of a process and all its descendants (or of that process alone), in MiB: resident
// and proportional.
void treeMemory (int root, double& residentMiB, double& proportionalMiB, bool descendants = true)
{
    long rss = 0, pss = 0;
    for (const int pid : descendants ? processTree (root) : std::vector<int> { root })
        for (const auto& line : juce::StringArray::fromLines (
                 juce::File ("/proc/" + juce::String (pid) + "/smaps_rollup").loadFileAsString()))
        {
            const auto value = (long) line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
            if (line.startsWith ("Rss:"))
                rss += value;
            if (line.startsWith ("Pss:"))
                pss += value;
        }
    residentMiB = (double) rss / 1024.0;
    proportionalMiB = (double) pss / 1024.0;
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

double lowest (const std::vector<double>& values)
{
    return values.empty() ? 0.0 : *std::min_element (values.begin(), values.end());
}

double highest (const std::vector<double>& values)
{
    return values.empty() ? 0.0 : *std::max_element (values.begin(), values.end());
}

bool click (int x, int y)
{
    return qmPlatform::runProcess ({ "/usr/bin/xdotool", "mousemove", "--sync", juce::String (x), juce::String (y), "click", "1" })
        .succeeded();
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc < 3)
        return std::fprintf (stderr, "usage: qm-bench-startup APP RUNS\n"), 2;
    const juce::String app (argv[1]);
    const int runs = std::max (1, std::atoi (argv[2]));
    XSetErrorHandler (+[] (::Display*, XErrorEvent*) { return 0; });
    display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return std::fprintf (stderr, "No display.\n"), 1;

    // The window opens centred at 1160 x 760: at (60, 20) on this screen.
    const int left = 60, top = 20;
    const juce::uint32 badge = 0xe34f60, sidebar = 0x171f2a;
    // The middle of the Updates page's second tab, from the page's left edge.
    const int coursesTabX = 150;

    std::vector<double> painted, home, idle, idleProportional, web, webProportional, shown, shownProportional, alone, aloneProportional, xmessage;
    std::vector<double> residentRatio, proportionalRatio;  // two web views / one, per run
    for (int run = 0; run < runs; ++run)
    {
        const auto folder = juce::File::createTempFile ("tonebay-bench");
        folder.createDirectory();
        qmPlatform::LaunchedProcess process;
        const auto start = now();
        if (! process.start ({ app }, { { "HOME", folder.getFullPathName().toStdString() } }))
            return std::fprintf (stderr, "The application did not start.\n"), 1;

        painted.push_back (waitFor (start, [&] { return pixel (left + 60, top + 76) == badge; }));
        home.push_back (waitFor (start, [&] { return pixel (left + 5, top + 300) == sidebar; }));

        // The Updates page's "Courses & content" view loads with the home window (for the count
        // of course updates on the Updates tab), hidden: the home window comes with one web view.
        if (waitFor (now(), [&] { return webViewsUp (process.processId()); }) < 0)
            return std::fprintf (stderr, "The Courses & content web view did not come up.\n"), 1;
        double resident = 0, proportional = 0;
        juce::Thread::sleep (5000);
        treeMemory (process.processId(), resident, proportional);
        idle.push_back (resident);
        idleProportional.push_back (proportional);
        treeMemory (process.processId(), resident, proportional, false);
        alone.push_back (resident);
        aloneProportional.push_back (proportional);

        // The Books & courses tab (third in the sidebar) starts the second view.
        click (left + 100, top + 143 + 2 * 49 + 20);
        if (waitFor (now(), [&] { return webViewsUp (process.processId()); }) < 0)
            return std::fprintf (stderr, "The Books & courses web view did not come up.\n"), 1;
        juce::Thread::sleep (5000);
        treeMemory (process.processId(), resident, proportional);
        web.push_back (resident);
        webProportional.push_back (proportional);

        // The Updates tab (fourth), then its "Courses & content" tab (second in the tab bar at the
        // top of the page): both views shown once, still two.
        click (left + 100, top + 143 + 3 * 49 + 20);
        juce::Thread::sleep (500);
        click (left + 209 + coursesTabX, top + 105 + 15);
        juce::Thread::sleep (5000);
        if (! webViewsUp (process.processId()))
            return std::fprintf (stderr, "The web views are not the two expected.\n"), 1;
        treeMemory (process.processId(), resident, proportional);
        shown.push_back (resident);
        shownProportional.push_back (proportional);
        const int helpers = countNamed (process.processId(), "tonebay-webview");
        const int webProcesses = countNamed (process.processId(), "WebKitWebProcess");
        const int networkProcesses = countNamed (process.processId(), "WebKitNetworkProcess");

        process.signal (SIGTERM);
        while (process.isRunning())
            juce::Thread::sleep (10);
        folder.deleteRecursively();

        // xmessage, centred, for comparison: its window on screen, with its background painted.
        qmPlatform::LaunchedProcess message;
        const auto messageStart = now();
        message.start ({ "/usr/bin/xmessage", "-center", "-bg", "#e34f60", "Tonebay bench" });
        xmessage.push_back (waitFor (messageStart, [&] { return pixel (640, 400) == badge || pixel (600, 390) == badge; }));
        message.signal (SIGTERM);
        while (message.isRunning())
            juce::Thread::sleep (10);

        // Ratios per run: a ratio of medians mixes runs. Resident memory is the headline; the
        // proportional figures move with what else maps the same libraries.
        residentRatio.push_back (web.back() / idle.back());
        proportionalRatio.push_back (webProportional.back() / idleProportional.back());
        std::printf ("run %d: first painted window %.0f ms, home window %.0f ms; memory, resident / proportional: "
                     "the app's own process %.0f / %.0f MiB, home window with one web view %.0f / %.0f MiB, with "
                     "Books & courses too %.0f / %.0f MiB (two / one view: %.2f resident, %.2f proportional), both "
                     "shown %.0f / %.0f MiB (%d web-view helper, %d web and %d network processes); xmessage %.0f ms\n",
                     run + 1, painted.back(), home.back(), alone.back(), aloneProportional.back(), idle.back(),
                     idleProportional.back(), web.back(), webProportional.back(), residentRatio.back(),
                     proportionalRatio.back(), shown.back(), shownProportional.back(), helpers, webProcesses,
                     networkProcesses, xmessage.back());
        std::fflush (stdout);
    }
    std::printf ("median of %d: first painted window %.0f ms, home window %.0f ms; memory, resident / proportional: "
                 "the app's own process %.0f / %.0f MiB, home window with one web view %.0f / %.0f MiB, with "
                 "Books & courses too %.0f / %.0f MiB, both shown %.0f / %.0f MiB; xmessage %.0f ms\n",
                 runs, median (painted), median (home), median (alone), median (aloneProportional), median (idle),
                 median (idleProportional), median (web), median (webProportional), median (shown),
                 median (shownProportional), median (xmessage));
    std::printf ("two / one web view, median of the runs' ratios: resident %.2f (%.2f-%.2f), proportional %.2f (%.2f-%.2f)\n",
                 median (residentRatio), lowest (residentRatio), highest (residentRatio), median (proportionalRatio),
                 lowest (proportionalRatio), highest (proportionalRatio));
    XCloseDisplay (display);
    return 0;
}
