// qm-bench-idle APP SECONDS [--batch]: on the current display (an empty Xvfb screen of 1280 x 800, no window
// manager), starts the application, signs in (the stand-in services confirm by themselves), opens
// the Products page and leaves the application idle. Then for SECONDS it moves the pointer, after
// pauses of 1 to 4 s, from an empty part of the sidebar onto one of the other tabs, as a user who
// comes back to an idle window does, and times each move until the tab's pixels change (its
// hover colour). Side by side, in turns with the application's tabs, the same on a window of its
// own without a toolkit (plain Xlib) that repaints on hover: the anchor. Prints each one's count,
// median, 90th and 99th percentile, maximum and the moves over 100 ms.
//
// With --batch the application installs all the while: during the pauses, whenever no batch is
// running, the installed products are deleted (from the home folder: Applications/quillmarkMusic,
// Library/Audio/Plug-Ins and the content in Library/Application Support/Quillmark; everything in
// the system root, TONEBAY_SYSTEM_ROOT) and the Products page's "Select all owned" and "Install
// selected" are clicked, so that every batch installs every product anew. The page's batch journal
// (~/Library/quillmark/Tonebay/installation-batch.json, read between the moves) tells whether a
// batch runs: a new "started" and no "finished" yet. Each move is counted as made during a batch
// or not, and the batches started and finished and their products installed are printed.
//
//   qm-bench-idle --anchor     the anchor window alone (the bench starts it as a child)

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
using Clock = std::chrono::steady_clock;

// The anchor: a 40 x 40 window at the top left of the screen, dark, light while the pointer is in it.
constexpr int anchorX = 10, anchorY = 10, anchorSize = 40;
constexpr unsigned long anchorDark = 0x202020, anchorLight = 0xe0e0e0;

int anchorWindow()
{
    // It ends with the bench, even when the bench is killed.
    prctl (PR_SET_PDEATHSIG, SIGTERM);
    Display* d = XOpenDisplay (nullptr);
    if (d == nullptr)
        return 1;
    XSetWindowAttributes attributes {};
    attributes.override_redirect = True;
    attributes.background_pixel = anchorDark;
    attributes.event_mask = EnterWindowMask | LeaveWindowMask | ExposureMask;
    const Window w = XCreateWindow (d, DefaultRootWindow (d), anchorX, anchorY, anchorSize, anchorSize, 0,
                                    CopyFromParent, InputOutput, CopyFromParent,
                                    CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
    const GC gc = XCreateGC (d, w, 0, nullptr);
    XMapWindow (d, w);
    bool inside = false;
    for (;;)
    {
        XEvent event;
        XNextEvent (d, &event);
        if (event.type == EnterNotify || event.type == LeaveNotify)
            inside = event.type == EnterNotify;
        XSetForeground (d, gc, inside ? anchorLight : anchorDark);
        XFillRectangle (d, w, gc, 0, 0, anchorSize, anchorSize);
        XFlush (d);
    }
}

Display* display = nullptr;

unsigned long pixel (int x, int y)
{
    XImage* image = XGetImage (display, DefaultRootWindow (display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr)
        return 0;
    const auto value = XGetPixel (image, 0, 0) & 0xffffffu;
    XDestroyImage (image);
    return value;
}

void movePointer (int x, int y)
{
    XWarpPointer (display, None, DefaultRootWindow (display), 0, 0, 0, 0, x, y);
    XFlush (display);
}

void click (int x, int y)
{
    movePointer (x, y);
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    const std::string place = std::to_string (x) + " " + std::to_string (y);
    std::system (("/usr/bin/xdotool mousemove " + place + " click 1").c_str());
}

// Waits until the condition holds, at most `limit`; the time it took in ms, or -1.
template <typename Condition>
double waitFor (Condition condition, std::chrono::milliseconds limit)
{
    const auto start = Clock::now();
    while (! condition())
    {
        if (Clock::now() - start > limit)
            return -1.0;
        std::this_thread::sleep_for (std::chrono::microseconds (500));
    }
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

pid_t spawn (const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const auto& a : arguments)
        argv.push_back (const_cast<char*> (a.c_str()));
    argv.push_back (nullptr);
    pid_t pid = -1;
    return posix_spawn (&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

// From a point off the target to a point on it: the time until the watched pixel changes, or -1
// after 15 s.
double hoverToPaint (int offX, int offY, int onX, int onY, int watchX, int watchY)
{
    const auto before = pixel (watchX, watchY);
    movePointer (onX, onY);
    const auto time = waitFor ([&] { return pixel (watchX, watchY) != before; }, std::chrono::seconds (15));
    movePointer (offX, offY);
    return time;
}

// What the batch journal says: the batch's start time ("" without a journal), whether it finished,
// and how many of its products are installed so far.
struct Journal
{
    std::string started;
    bool finished = false;
    int complete = 0;
};

Journal readJournal (const std::filesystem::path& path)
{
    std::ifstream in (path);
    std::string text;
    for (char c : std::string (std::istreambuf_iterator<char> (in), {}))
        if (c != ' ')
            text += c;
    Journal journal;
    const std::string key = "\"started\":\"";
    if (const auto at = text.find (key); at != std::string::npos)
        journal.started = text.substr (at + key.size(), text.find ('"', at + key.size()) - at - key.size());
    journal.finished = text.find ("\"finished\":") != std::string::npos;
    for (auto at = text.find ("\"state\":\"complete\""); at != std::string::npos;
         at = text.find ("\"state\":\"complete\"", at + 1))
        ++journal.complete;
    return journal;
}

// Keeps the Products page installing: between the moves, whenever no batch runs, it deletes what
// the last one installed and starts the next through the page's buttons.
class Batches
{
public:
    Batches (const std::filesystem::path& home, std::filesystem::path root, std::function<void()> start)
        : journalPath (home / "Library/quillmark/Tonebay/installation-batch.json"),
          installedItems ({ home / "Applications/quillmarkMusic", home / "Library/Audio/Plug-Ins",
                            home / "Library/Application Support/Quillmark" }),
          systemRoot (std::move (root)),
          startBatch (std::move (start))
    {
    }

    bool running() const
    {
        const auto journal = readJournal (journalPath);
        return ! journal.started.empty() && ! journal.finished;
    }

    // Counts the batches and starts the next one when none runs.
    void tend()
    {
        const auto journal = readJournal (journalPath);
        if (journal.started != current)
        {
            current = journal.started;
            ++started;
            counted = false;
        }
        const bool running = ! journal.started.empty() && ! journal.finished;
        if (journal.finished && ! counted)
        {
            counted = true;
            ++finished;
            installed += journal.complete;
        }
        // A click while the page still refreshes after the last batch starts nothing: try again.
        const bool waiting = clicked != Clock::time_point() && current == startedBeforeClick
                          && Clock::now() - clicked < std::chrono::seconds (3);
        if (! running && ! waiting)
        {
            std::error_code ignored;
            for (const auto& item : installedItems)
                std::filesystem::remove_all (item, ignored);
            for (const auto& item : std::filesystem::directory_iterator (systemRoot, ignored))
                std::filesystem::remove_all (item.path(), ignored);
            startedBeforeClick = current;
            startBatch();
            clicked = Clock::now();
        }
    }

    void report() const
    {
        std::printf ("batches: %d started, %d finished, %d products installed\n", started, finished, installed);
    }

private:
    std::filesystem::path journalPath;
    std::vector<std::filesystem::path> installedItems;
    std::filesystem::path systemRoot;
    std::function<void()> startBatch;
    std::string current, startedBeforeClick;
    Clock::time_point clicked;
    bool counted = true;
    int started = 0, finished = 0, installed = 0;
};

void summary (const char* name, std::vector<double> times)
{
    std::sort (times.begin(), times.end());
    const auto at = [&] (double q) { return times[std::min (times.size() - 1, (size_t) (q * (double) times.size()))]; };
    const auto lost = std::count (times.begin(), times.end(), -1.0);
    const auto slow = std::count_if (times.begin(), times.end(), [] (double t) { return t > 100.0 || t < 0; });
    std::printf ("%s: %zu moves: median %.1f ms, 90%% %.1f ms, 99%% %.1f ms, max %.1f ms, over 100 ms: %ld "
                 "(never painted: %ld)\n",
                 name, times.size(), at (0.5), at (0.9), at (0.99), lost > 0 ? -1.0 : times.back(), (long) slow,
                 (long) lost);
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc == 2 && std::string (argv[1]) == "--anchor")
        return anchorWindow();
    const bool batch = argc == 4 && std::string (argv[3]) == "--batch";
    if (argc != 3 && ! batch)
        return std::fprintf (stderr, "usage: qm-bench-idle APP SECONDS [--batch]\n"), 2;
    const int seconds = std::atoi (argv[2]);
    XSetErrorHandler (+[] (Display*, XErrorEvent*) { return 0; });
    display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return std::fprintf (stderr, "No display.\n"), 1;

    // The window opens centred at 1160 x 760: at (60, 20) on this screen. Its sidebar's tabs are
    // 180 x 39, 49 apart, from 143 down: Products, Your account, Books & courses, Updates, About,
    // (Administration,) Plug-ins & presets.
    const int left = 60, top = 20;
    const auto tabY = [&] (int slot) { return top + 143 + 49 * slot + 20; };
    const int tabX = left + 100, watchX = left + 24;   // the tab's middle; a point of its face beside the text
    const int offX = left + 100, offY = top + 600;      // the sidebar below the tabs
    const unsigned long sidebar = 0x171f2a;

    const pid_t anchor = spawn ({ argv[0], "--anchor" });
    const pid_t app = spawn ({ argv[1] });
    if (anchor < 0 || app < 0)
        return std::fprintf (stderr, "The application or the anchor did not start.\n"), 1;
    const auto stop = [&] (int code) {
        kill (app, SIGTERM);
        kill (anchor, SIGTERM);
        waitpid (app, nullptr, 0);
        waitpid (anchor, nullptr, 0);
        return code;
    };
    if (waitFor ([&] { return pixel (left + 5, top + 300) == sidebar; }, std::chrono::seconds (30)) < 0)
        return std::fprintf (stderr, "The home window did not open.\n"), stop (1);
    std::this_thread::sleep_for (std::chrono::seconds (3));

    // Your account, Sign in (at the page's top right); the services confirm after 3 s, the page
    // polls every 2 s. Then the Products page, and the pointer off the tabs.
    click (tabX, tabY (1));
    std::this_thread::sleep_for (std::chrono::milliseconds (500));
    click (left + 1056, top + 152);
    // Signed in to the stand-ins' staff account: the Administration tab appears as the sixth.
    if (waitFor ([&] { return pixel (watchX, tabY (5)) != sidebar; }, std::chrono::seconds (30)) < 0)
        return std::fprintf (stderr, "The sign-in did not complete.\n"), stop (1);
    click (tabX, tabY (0));
    movePointer (offX, offY);
    std::this_thread::sleep_for (std::chrono::seconds (5));

    // The Products page's "Select all owned" (above its list) and "Install selected" (in the panel
    // at its right); the page fills the window right of the 208 wide sidebar, from 105 down.
    const int pageX = left + 209, pageY = top + 105;
    const char* home = std::getenv ("HOME");
    const char* systemRoot = std::getenv ("TONEBAY_SYSTEM_ROOT");
    if (batch && (home == nullptr || systemRoot == nullptr))
        return std::fprintf (stderr, "--batch needs HOME and TONEBAY_SYSTEM_ROOT.\n"), stop (2);
    Batches batches (home != nullptr ? home : "", systemRoot != nullptr ? systemRoot : "", [&]
                     {
                         click (pageX + 100, pageY + 156);
                         click (pageX + 765, pageY + 434);
                         movePointer (offX, offY);
                     });

    std::vector<double> ours, plain;
    int duringBatch = 0;
    std::mt19937 random (7);
    const auto pause = [&]
    {
        const auto until = Clock::now() + std::chrono::milliseconds (1000 + random() % 3000);
        if (! batch)
            std::this_thread::sleep_until (until);
        while (batch && Clock::now() < until)
        {
            batches.tend();
            std::this_thread::sleep_for (std::min<Clock::duration> (std::chrono::milliseconds (100), until - Clock::now()));
        }
    };
    const auto begin = Clock::now(), end = begin + std::chrono::seconds (seconds);
    while (Clock::now() < end)
    {
        pause();
        const int slot = 1 + (int) (random() % 6);
        const bool installing = batch && batches.running();
        duringBatch += installing ? 1 : 0;
        ours.push_back (hoverToPaint (offX, offY, tabX, tabY (slot), watchX, tabY (slot)));
        // When and how slow, to find the moment in a trace of the application.
        if (ours.back() > 100.0 || ours.back() < 0)
        {
            const auto now = std::chrono::system_clock::now();
            const auto since = std::chrono::duration_cast<std::chrono::milliseconds> (now.time_since_epoch()).count();
            std::printf ("slow move after %.0f s (%lld.%03lld since the epoch): %.1f ms%s\n",
                         std::chrono::duration<double> (Clock::now() - begin).count(), (long long) since / 1000,
                         (long long) since % 1000, ours.back(), installing ? " (while a batch ran)" : "");
            std::fflush (stdout);
        }
        pause();
        plain.push_back (hoverToPaint (offX, offY, anchorX + anchorSize / 2, anchorY + anchorSize / 2,
                                       anchorX + 4, anchorY + 4));
    }
    summary ("the application's tabs", ours);
    summary ("plain Xlib window (anchor)", plain);
    if (batch)
    {
        batches.report();
        std::printf ("moves onto the application's tabs while a batch ran: %d of %zu\n", duringBatch, ours.size());
    }
    std::sort (ours.begin(), ours.end());
    std::sort (plain.begin(), plain.end());
    std::printf ("median ours / anchor: %.2f\n", ours[ours.size() / 2] / plain[plain.size() / 2]);
    const bool met = std::none_of (ours.begin(), ours.end(), [] (double t) { return t > 100.0 || t < 0; });
    return stop (met ? 0 : 3);
}
