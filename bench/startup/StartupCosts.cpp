// qm-bench-startup APP RUNS: on the current display (an empty Xvfb screen of 1280 x 800), starts the
// application RUNS times, each with a fresh HOME, and prints for each run how long it takes from
// the launch to the first painted window (the splash's badge on screen), to the home window (its
// sidebar), the application's memory (its processes, resident and proportional) after 5 s idle
// with the home window shown, and the same after opening the Books & courses page (its web view's
// helper processes included) and 5 s idle. For comparison, the time xmessage takes to show its
// window.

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

// The memory of a process and all its descendants, in MiB: resident and proportional.
void treeMemory (int root, double& residentMiB, double& proportionalMiB)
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

    long rss = 0, pss = 0;
    for (const int pid : tree)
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

    std::vector<double> painted, home, idle, idleProportional, web, webProportional, xmessage;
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

        double resident = 0, proportional = 0;
        juce::Thread::sleep (5000);
        treeMemory (process.processId(), resident, proportional);
        idle.push_back (resident);
        idleProportional.push_back (proportional);

        // The Books & courses tab (third in the sidebar) starts the web view's helper.
        click (left + 100, top + 143 + 2 * 49 + 20);
        juce::Thread::sleep (5000);
        treeMemory (process.processId(), resident, proportional);
        web.push_back (resident);
        webProportional.push_back (proportional);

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

        std::printf ("run %d: first painted window %.0f ms, home window %.0f ms, idle %.0f MiB resident / %.0f MiB "
                     "proportional, with the web view %.0f / %.0f MiB; xmessage %.0f ms\n",
                     run + 1, painted.back(), home.back(), idle.back(), idleProportional.back(), web.back(),
                     webProportional.back(), xmessage.back());
        std::fflush (stdout);
    }
    std::printf ("median of %d: first painted window %.0f ms, home window %.0f ms, idle %.0f MiB resident / %.0f MiB "
                 "proportional, with the web view %.0f / %.0f MiB; xmessage %.0f ms\n",
                 runs, median (painted), median (home), median (idle), median (idleProportional), median (web),
                 median (webProportional), median (xmessage));
    XCloseDisplay (display);
    return 0;
}
