#include <support/page/PageTest.h>
#include <support/page/ScreenProbe.h>

#include <platform/ui/WebView.h>
#include <qmBuildSettings.h>

#include <platform/UniqueFd.h>
#include <platform/ui/WebViewProtocol.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
/** A web view that records what it is told, and refuses every address that holds "refuse". */
class RecordingView : public qmPlatform::WebView
{
public:
    using qmPlatform::WebView::WebView;

    bool pageAboutToLoad (const juce::String& address) override
    {
        asked.add (address);
        if (onAsked)
            onAsked();
        return ! address.contains ("refuse");
    }
    void pageFinishedLoading (const juce::String& address) override { finished.add (address); }
    bool pageLoadHadNetworkError (const juce::String& error) override
    {
        errors.add (error);
        return showErrors;
    }
    void newWindowAttemptingToLoad (const juce::String& address) override { newWindows.add (address); }
    void pageEventReceived (const juce::String& name, const juce::var& payload, const juce::String& page) override
    {
        events.add (name + " " + juce::JSON::toString (payload, true) + " " + page);
    }

    juce::StringArray asked, finished, errors, newWindows, events;
    std::function<void()> onAsked;
    bool showErrors = false;
};

bool processExists (int pid)
{
    return pid > 0 && ::kill (pid, 0) == 0;
}

class WebViewTest : public PageTest
{
protected:
    /** Loads a page and waits until it has finished (or failed). */
    void loadHtml (RecordingView& view, const juce::String& html, const juce::String& base)
    {
        const auto before = view.finished.size() + view.errors.size();
        view.loadHtml (html, base);
        ASSERT_TRUE (pumpUntil ([&] { return view.finished.size() + view.errors.size() > before; }));
    }

    void goTo (RecordingView& view, const juce::String& address)
    {
        const auto before = view.finished.size() + view.errors.size();
        view.goToURL (address);
        ASSERT_TRUE (pumpUntil ([&] { return view.finished.size() + view.errors.size() > before; }));
    }
};
} // namespace

TEST_F (WebViewTest, ShowsPagesWithTheirScriptsAndAsksBeforeEveryFrameLoads)
{
    qmPlatform::WebView::Options options;
    options.userScripts = { "window.marks = (window.marks || []).concat ('first');",
                            "window.marks = window.marks.concat (document.readyState);" };
    options.pageEvents = true;
    options.underPageColour = juce::Colour (0xff10141b);
    RecordingView view (options);
    show (view, 800, 600);

    // A page without a background of its own shows the under-page colour.
    loadHtml (view, "<!DOCTYPE html><html><body></body></html>", "https://site.example/empty");
    ASSERT_TRUE (pumpUntil ([&] { return view.isPageShown(); }));
    const ScreenProbe probe (display);
    pumpUntil ([&] { return probe.pixel (400, 300).getARGB() == 0xff10141bu; });
    const auto shot = screenshot (display, screenshotFile ("webview-empty.png"));
    ASSERT_TRUE (shot.isValid());
    EXPECT_EQ (shot.getPixelAt (400, 300).getARGB(), 0xff10141bu);

    const auto page = "<!DOCTYPE html><html><body>"
                      "<iframe id=\"blank\" src=\"about:blank\"></iframe>"
                      "<iframe id=\"refused\" src=\"https://frame.example/refuse\"></iframe>"
                      "<a id=\"window\" href=\"https://site.example/other\" target=\"_blank\">window</a>"
                      "<a id=\"away\" href=\"https://site.example/refuse-me\">away</a>"
                      "<a id=\"file\" href=\"data:application/octet-stream,bytes\">file</a>"
                      "<a id=\"saved\" href=\"data:text/plain,bytes\" download=\"saved.txt\">saved</a>"
                      "<script>window.__JUCE__.backend.emitEvent ('progress', { count: 3, done: [1, 2] });</script>"
                      "</body></html>";
    view.asked.clear();
    loadHtml (view, page, "https://site.example/page");
    EXPECT_EQ (view.finished.strings.getLast(), "https://site.example/page");
    EXPECT_EQ (view.asked, juce::StringArray ({ "https://site.example/page", "about:blank", "https://frame.example/refuse" }));

    // The user scripts ran in order at document start, in the top frame only.
    EXPECT_EQ (juce::JSON::toString (evaluate (view, "window.marks"), true), "[\"first\", \"loading\"]");
    EXPECT_TRUE (evaluate (view, "document.getElementById ('blank').contentWindow.marks === undefined"));
    EXPECT_EQ (view.events, juce::StringArray ({ "progress {\"count\": 3, \"done\": [1, 2]} https://site.example/page" }));

    // Values come back as JSON; a failing script gives its error.
    EXPECT_EQ ((int) evaluate (view, "6 * 7"), 42);
    bool failed = false;
    view.evaluateJavascript ("throw new Error ('broken')", [&failed] (const juce::var&, const juce::String& error)
    {
        failed = error.contains ("broken");
    });
    EXPECT_TRUE (pumpUntil ([&failed] { return failed; }));

    // A refused navigation leaves the page as it is; a new window is reported, never opened.
    evaluate (view, "document.getElementById ('away').click()");
    ASSERT_TRUE (pumpUntil ([&] { return view.asked.contains ("https://site.example/refuse-me"); }));
    evaluate (view, "document.getElementById ('window').click()");
    ASSERT_TRUE (pumpUntil ([&] { return view.newWindows.size() == 1; }));
    EXPECT_EQ (view.newWindows[0], "https://site.example/other");
    EXPECT_FALSE (view.asked.contains ("https://site.example/other"));
    EXPECT_EQ (evaluate (view, "location.href").toString(), "https://site.example/page");

    // Nothing is ever downloaded.
    evaluate (view, "document.getElementById ('file').click(); document.getElementById ('saved').click()");
    ASSERT_TRUE (pumpUntil ([&] { return view.asked.contains ("data:application/octet-stream,bytes"); }));
    pumpFor (1000);
    for (const auto& file : home.findChildFiles (juce::File::findFiles, true, "*"))
        EXPECT_TRUE (file.getFullPathName().contains ("/.cache/")) << file.getFullPathName();
    EXPECT_EQ (evaluate (view, "location.href").toString(), "https://site.example/page");

    // A page that cannot be reached is reported, and no engine error page is shown.
    goTo (view, "https://127.0.0.1:" + juce::String (closedLoopbackPort()) + "/");
    EXPECT_EQ (view.errors, juce::StringArray ({ "Could not connect: Connection refused" }));
    EXPECT_EQ (view.finished.size(), 2);
    EXPECT_EQ (evaluate (view, "location.href").toString(), "https://site.example/page");

    // A server the development build trusts through its own authority.
    goTo (view, services.address ("/learn/book-access/book.html"));
    EXPECT_EQ (view.finished.strings.getLast(), services.address ("/learn/book-access/book.html"));
    EXPECT_EQ (evaluate (view, "document.title").toString(), "The Tamsin Zavuzu Recording Method");

    // A server whose certificate that authority did not issue is not trusted.
    const juce::File keys (juce::CharPointer_UTF8 (qmBuild::devKeyFolder));
    DevServices impostor;
    DevServices::Options impostorOptions;
    impostorOptions.extraArguments = { "--certificate", keys.getChildFile ("foreign-cert.pem").getFullPathName(),
                                       "--key", keys.getChildFile ("foreign-key.pem").getFullPathName() };
    ASSERT_TRUE (impostor.start (impostorOptions));
    goTo (view, impostor.address ("/learn/book-access/book.html"));
    EXPECT_EQ (view.errors.size(), 2);
    EXPECT_EQ (view.finished.size(), 3);
    EXPECT_EQ (evaluate (view, "location.href").toString(), services.address ("/learn/book-access/book.html"));
    EXPECT_TRUE (impostor.requests().isEmpty());
}

TEST_F (WebViewTest, SendsNoPageEventsUnlessAsked)
{
    RecordingView view { qmPlatform::WebView::Options() };
    show (view, 400, 300);
    loadHtml (view, "<script>window.missing = window.__JUCE__ === undefined;</script>", "https://site.example/");
    EXPECT_TRUE (evaluate (view, "window.missing"));
    EXPECT_TRUE (evaluate (view, "window.webkit === undefined || window.webkit.messageHandlers.tonebayEvent === undefined"));
}

TEST_F (WebViewTest, RefusesANavigationTheApplicationDoesNotAnswerInTime)
{
    RecordingView view { qmPlatform::WebView::Options() };
    show (view, 400, 300);
    const auto next = services.address ("/learn/book-access/book.html");
    loadHtml (view, "<a id=\"next\" href=\"" + next + "\">next</a>", "https://site.example/");

    // The application is busy for longer than the helper waits: the helper refuses, and the late
    // answer changes nothing. The answers it sent meanwhile do not make it look hung.
    view.onAsked = [&view]
    {
        view.onAsked = nullptr;
        juce::Thread::sleep (6000);
    };
    evaluate (view, "document.getElementById ('next').click()");
    ASSERT_TRUE (pumpUntil ([&] { return view.asked.contains (next); }));
    pumpFor (1000);
    EXPECT_EQ (evaluate (view, "location.href").toString(), "https://site.example/");
    EXPECT_TRUE (view.errors.isEmpty());

    // Answered in time, the same navigation goes through.
    evaluate (view, "document.getElementById ('next').click()");
    ASSERT_TRUE (pumpUntil ([&] { return view.finished.contains (next); }));
}

TEST_F (WebViewTest, SurvivesItsHelperBeingKilled)
{
    RecordingView view { qmPlatform::WebView::Options() };
    show (view, 400, 300);
    loadHtml (view, "<p>one</p>", "https://site.example/one");
    ASSERT_TRUE (pumpUntil ([&] { return view.isPageShown(); }));
    const auto first = view.helperProcessId();

    ASSERT_EQ (::kill (first, SIGKILL), 0);
    ASSERT_TRUE (pumpUntil ([&] { return ! view.errors.isEmpty(); }));
    EXPECT_EQ (view.errors, juce::StringArray ({ "The web view stopped." }));
    EXPECT_FALSE (view.isPageShown());
    EXPECT_EQ (view.helperProcessId(), -1);
    EXPECT_FALSE (processExists (first));

    bool answered = false;
    view.evaluateJavascript ("1", [&answered] (const juce::var&, const juce::String& error)
    {
        answered = error == "No page is shown.";
    });
    EXPECT_TRUE (answered);

    // The next load starts another helper.
    loadHtml (view, "<p>two</p>", "https://site.example/two");
    EXPECT_EQ (view.finished.strings.getLast(), "https://site.example/two");
    EXPECT_NE (view.helperProcessId(), first);
    EXPECT_TRUE (pumpUntil ([&] { return view.isPageShown(); }));
}

TEST_F (WebViewTest, SurvivesALineNestedTooDeepOnItsChannel)
{
    RecordingView view { qmPlatform::WebView::Options() };
    show (view, 400, 300);
    loadHtml (view, "<p>one</p>", "https://site.example/one");
    const auto helper = view.helperProcessId();

    // The helper's end of the channel (its descriptor 3), taken while it is stopped, carries one
    // line of 50,000 nested arrays to the view.
    ASSERT_EQ (::kill (helper, SIGSTOP), 0);
    const int process = (int) ::syscall (SYS_pidfd_open, helper, 0);
    ASSERT_GE (process, 0);
    const int channel = (int) ::syscall (SYS_pidfd_getfd, process, 3, 0);
    ::close (process);
    ASSERT_GE (channel, 0);
    const auto line = std::string (50000, '[') + "\n";
    for (size_t written = 0; written < line.size();)
    {
        const auto n = ::write (channel, line.data() + written, line.size() - written);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
        {
            pollfd ready { channel, POLLOUT, 0 };
            ::poll (&ready, 1, 100);
            pumpFor (10);
            continue;
        }
        ASSERT_GT (n, 0);
        written += (size_t) n;
    }
    ::close (channel);
    pumpFor (1000);
    ASSERT_EQ (::kill (helper, SIGCONT), 0);

    // The view goes on: the next page loads, in this helper or in another.
    loadHtml (view, "<p>two</p>", "https://site.example/two");
    EXPECT_EQ (view.finished.strings.getLast(), "https://site.example/two");
}

TEST_F (WebViewTest, EndsAHelperThatHangs)
{
    auto view = std::make_unique<RecordingView> (qmPlatform::WebView::Options());
    show (*view, 400, 300);
    loadHtml (*view, "<p>one</p>", "https://site.example/one");
    const auto first = view->helperProcessId();

    // A stopped helper answers nothing: the view ends it and the next load starts another.
    ASSERT_EQ (::kill (first, SIGSTOP), 0);
    const auto book = services.address ("/learn/book-access/book.html");
    view->goToURL (book);
    ASSERT_TRUE (pumpUntil ([&] { return ! view->errors.isEmpty(); }));
    EXPECT_EQ (view->errors, juce::StringArray ({ "The web view stopped responding." }));
    EXPECT_FALSE (processExists (first));
    view->refresh();
    ASSERT_TRUE (pumpUntil ([&] { return view->finished.contains (book); }));

    // Quitting with a stopped helper returns, and the helper is gone.
    const auto second = view->helperProcessId();
    ASSERT_EQ (::kill (second, SIGSTOP), 0);
    view.reset();
    EXPECT_FALSE (processExists (second));
}

TEST_F (WebViewTest, ShowsTheUnderPageColourFromItsFirstFrame)
{
    // Until the page's first frame, and wherever the page has not drawn, the view shows its
    // under-page colour, never the desktop theme's light window background.
    qmPlatform::WebView::Options options;
    options.underPageColour = juce::Colour (0xff10141b);
    RecordingView view (options);
    show (view, 600, 400);
    view.loadHtml ("<!DOCTYPE html><html><body><div style=\"will-change: transform\">course</div></body></html>",
                   "https://site.example/layered");
    const auto centre = view.getScreenBounds().getCentre();
    ScreenProbe probe (display);
    juce::StringArray light;
    // Watched for 4 s, and on until the page shows, which a loaded machine takes longer for.
    const auto started = juce::Time::getMillisecondCounter();
    for (juce::uint32 elapsed = 0; (elapsed < 4000 || ! view.isPageShown()) && elapsed < 90000;
         elapsed = juce::Time::getMillisecondCounter() - started)
    {
        pumpFor (20);
        if (view.pageWindow() == 0 || ! probe.viewable (view.pageWindow()))
            continue;
        const auto colour = probe.pixel (centre.x, centre.y);
        if (colour.getBrightness() > 0.5f)
            light.addIfNotAlreadyThere (colour.toDisplayString (false));
    }
    EXPECT_TRUE (view.isPageShown());
    EXPECT_EQ (light, juce::StringArray());
}

TEST_F (WebViewTest, ItsWindowIsOnScreenOnlyWhereAndWhileTheViewIs)
{
    // The view inside a panel inside the window's content.
    juce::Component content, panel;
    RecordingView view { qmPlatform::WebView::Options() };
    content.addAndMakeVisible (panel);
    panel.addAndMakeVisible (view);
    panel.setBounds (20, 30, 300, 200);
    view.setBounds (10, 10, 200, 100);
    show (content, 400, 300);
    loadHtml (view, "<p>one</p>", "https://site.example/one");
    ASSERT_TRUE (pumpUntil ([&] { return view.isPageShown(); }));
    ScreenProbe probe (display);
    const auto onScreen = [&] { return probe.viewable (view.pageWindow()); };
    const auto placed = [&] { return probe.bounds (view.pageWindow()) == view.getScreenBounds(); };
    ASSERT_TRUE (pumpUntil ([&] { return onScreen() && placed(); }));

    // The panel moves, then the view grows: the window follows the view.
    panel.setTopLeftPosition (60, 50);
    EXPECT_TRUE (pumpUntil ([&] { return placed(); })) << probe.bounds (view.pageWindow()).toString();
    view.setSize (240, 150);
    EXPECT_TRUE (pumpUntil ([&] { return placed(); })) << probe.bounds (view.pageWindow()).toString();

    // Hidden, the view keeps its window off the screen, also when it is taken out of the window
    // and put back (as a tab's content is), which makes the toolkit embed the window anew.
    for (auto* hidden : { (juce::Component*) &view, &panel })
    {
        hidden->setVisible (false);
        EXPECT_TRUE (pumpUntil ([&] { return ! onScreen(); }));
        auto* parent = hidden->getParentComponent();
        parent->removeChildComponent (hidden);
        parent->addChildComponent (hidden);
        pumpFor (300);
        EXPECT_FALSE (onScreen());
        hidden->setVisible (true);
        EXPECT_TRUE (pumpUntil ([&] { return onScreen() && placed(); }));
    }
}

TEST_F (WebViewTest, NoticesAnIdleHelperThatStops)
{
    RecordingView view { qmPlatform::WebView::Options() };
    show (view, 400, 300);
    loadHtml (view, "<p>one</p>", "https://site.example/one");
    const auto first = view.helperProcessId();

    // Nothing is asked of it, and still it is found out, as a dead one is.
    pumpFor (500);
    ASSERT_EQ (::kill (first, SIGSTOP), 0);
    // Found out within the idle pings' 2 s and the 5 s a reply may take; the rest is room for a
    // loaded machine.
    ASSERT_TRUE (pumpUntil ([&] { return ! view.errors.isEmpty(); }, 60000));
    EXPECT_EQ (view.errors, juce::StringArray ({ "The web view stopped responding." }));
    EXPECT_FALSE (view.isPageShown());
    EXPECT_FALSE (processExists (first));
}

TEST_F (WebViewTest, KeepsEveryLineOfTheChannelWithinItsLimit)
{
    RecordingView view { qmPlatform::WebView::Options() };
    show (view, 400, 300);
    loadHtml (view, "<p>one</p>", "https://site.example/one");

    // A value that fits comes back; one that does not is refused by the helper.
    EXPECT_EQ (evaluate (view, "'x'.repeat (1000000)").toString().length(), 1000000);
    bool refused = false;
    view.evaluateJavascript ("'x'.repeat (1100000)", [&refused] (const juce::var&, const juce::String& error)
    {
        refused = error == "The script's value is too large to return.";
    });
    EXPECT_TRUE (pumpUntil ([&refused] { return refused; }));
    EXPECT_TRUE (view.errors.isEmpty());

    // The helper's end of the channel, taken from it: a line without end ends the helper before
    // the view has read much more than the limit.
    const auto helper = view.helperProcessId();
    qmPlatform::UniqueFd process ((int) ::syscall (SYS_pidfd_open, helper, 0));
    ASSERT_TRUE (process.valid());
    qmPlatform::UniqueFd channel ((int) ::syscall (SYS_pidfd_getfd, process.get(), 3, 0));
    ASSERT_TRUE (channel.valid()) << std::strerror (errno);
    ASSERT_EQ (::kill (helper, SIGSTOP), 0);

    size_t written = 0;
    std::thread writer ([&channel, &written]
    {
        // The helper made the channel non-blocking.
        const std::string endless (4 * qmWebViewProtocol::lineLimit, 'x');
        while (written < endless.size())
        {
            const auto n = ::send (channel.get(), endless.data() + written, endless.size() - written, MSG_NOSIGNAL);
            if (n > 0)
                written += (size_t) n;
            else if (n < 0 && errno == EAGAIN)
                ::usleep (5000);
            else
                break;
        }
    });
    ASSERT_TRUE (pumpUntil ([&] { return ! view.errors.isEmpty(); }));
    writer.join();
    EXPECT_EQ (view.errors.joinIntoString ("|"), "The web view sent a message longer than the protocol allows.");
    EXPECT_FALSE (processExists (helper));
    EXPECT_LT (written, 2 * qmWebViewProtocol::lineLimit) << written;
}

namespace
{
/** What the descriptors of a process from 3 on are (a file's path, "socket:[inode]", ...). A
    descriptor the process closes while it is listed is left out. */
juce::StringArray descriptorsOf (const juce::String& process)
{
    juce::StringArray targets;
    for (const auto& link : std::filesystem::directory_iterator (("/proc/" + process + "/fd").toStdString()))
    {
        if (std::stoi (link.path().filename().string()) <= 2)
            continue;
        std::error_code closed;
        const auto target = std::filesystem::read_symlink (link.path(), closed);
        if (! closed)
            targets.add (target.string());
    }
    return targets;
}
} // namespace

TEST_F (WebViewTest, GivesItsHelperNothingButTheChannel)
{
    // Descriptors of this process made without close-on-exec: a file of the test's, and the
    // toolkit's own (its message queue's socket pair).
    const auto marker = home.getChildFile ("marker");
    ASSERT_TRUE (marker.replaceWithText ("x"));
    const int stray = ::open (marker.getFullPathName().toRawUTF8(), O_RDONLY);
    ASSERT_GE (stray, 3);

    RecordingView view { qmPlatform::WebView::Options() };
    show (view, 400, 300);
    loadHtml (view, "<p>one</p>", "https://site.example/one");
    const auto mine = descriptorsOf ("self");
    const auto helpers = descriptorsOf (juce::String (view.helperProcessId()));
    EXPECT_FALSE (helpers.contains (marker.getFullPathName()));
    for (const auto& target : helpers)
        EXPECT_FALSE (mine.contains (target)) << target;
    ::close (stray);
}

namespace
{
/** Two views side by side in one window, as the home window holds them. */
struct TwoViews : juce::Component
{
    explicit TwoViews (const qmPlatform::WebView::Options& options) : TwoViews (options, options) {}

    TwoViews (const qmPlatform::WebView::Options& left, const qmPlatform::WebView::Options& right)
        : a (std::make_unique<RecordingView> (left)), b (std::make_unique<RecordingView> (right))
    {
        addAndMakeVisible (*a);
        addAndMakeVisible (*b);
    }

    void resized() override
    {
        auto area = getLocalBounds();
        a->setBounds (area.removeFromLeft (getWidth() / 2));
        b->setBounds (area);
    }

    std::unique_ptr<RecordingView> a, b;
};

/** The processes below `root` with the given name (as the kernel keeps it: 15 bytes). */
std::vector<int> descendantsNamed (int root, const std::string& name)
{
    std::vector<int> tree { root }, named;
    for (size_t i = 0; i < tree.size(); ++i)
        for (const auto& entry : std::filesystem::directory_iterator ("/proc"))
        {
            const auto pid = std::atoi (entry.path().filename().c_str());
            const auto status = juce::File (entry.path().string() + "/status").loadFileAsString();
            if (pid <= 0 || ! status.contains ("\nPPid:\t" + juce::String (tree[i]) + "\n"))
                continue;
            tree.push_back (pid);
            if (juce::File (entry.path().string() + "/comm").loadFileAsString().trim() == juce::String (name.substr (0, 15)))
                named.push_back (pid);
        }
    return named;
}

const char* const eventPage = "<!DOCTYPE html><a id=\"away\" href=\"https://site.example/refuse-me\">away</a>"
                              "<script>window.__JUCE__.backend.emitEvent ('hello', location.pathname);</script>";
} // namespace

TEST_F (WebViewTest, ViewsShareOneHelperAndEachHearsOnlyOfItsOwnPage)
{
    qmPlatform::WebView::Options options;
    options.pageEvents = true;
    TwoViews views (options);
    show (views, 800, 400);
    auto& a = *views.a;
    auto& b = *views.b;
    loadHtml (a, eventPage, "https://site.example/a");
    loadHtml (b, eventPage, "https://site.example/b");
    ASSERT_TRUE (pumpUntil ([&] { return a.isPageShown() && b.isPageShown() && a.events.size() + b.events.size() == 2; }));
    EXPECT_EQ (a.helperProcessId(), b.helperProcessId());
    EXPECT_NE (a.pageWindow(), b.pageWindow());

    EXPECT_EQ (a.finished, juce::StringArray ({ "https://site.example/a" }));
    EXPECT_EQ (b.finished, juce::StringArray ({ "https://site.example/b" }));
    EXPECT_EQ (a.events, juce::StringArray ({ "hello \"/a\" https://site.example/a" }));
    EXPECT_EQ (b.events, juce::StringArray ({ "hello \"/b\" https://site.example/b" }));

    // Evaluations asked of both at once come back each to its own view.
    juce::String fromA, fromB;
    a.evaluateJavascript ("location.pathname", [&fromA] (const juce::var& value, const juce::String&) { fromA = value.toString(); });
    b.evaluateJavascript ("location.pathname", [&fromB] (const juce::var& value, const juce::String&) { fromB = value.toString(); });
    ASSERT_TRUE (pumpUntil ([&] { return fromA.isNotEmpty() && fromB.isNotEmpty(); }));
    EXPECT_EQ (fromA, "/a");
    EXPECT_EQ (fromB, "/b");

    // A navigation in one view is asked of that view alone, and its refusal keeps its page.
    a.asked.clear();
    b.asked.clear();
    evaluate (b, "document.getElementById ('away').click()");
    ASSERT_TRUE (pumpUntil ([&] { return b.asked.contains ("https://site.example/refuse-me"); }));
    pumpFor (300);
    EXPECT_TRUE (a.asked.isEmpty());
    EXPECT_EQ (evaluate (b, "location.pathname").toString(), "/b");
    EXPECT_EQ (evaluate (a, "location.pathname").toString(), "/a");
}

TEST_F (WebViewTest, AViewThatGoesClosesOnlyItsOwnPage)
{
    qmPlatform::WebView::Options options, other;
    options.pageEvents = true;
    other.pageEvents = true;
    other.dataFolder = home.getChildFile ("web/other");
    TwoViews views (other, options);
    show (views, 800, 400);
    loadHtml (*views.a, eventPage, "https://site.example/a");
    loadHtml (*views.b, eventPage, "https://site.example/b");
    ASSERT_TRUE (pumpUntil ([&] { return views.a->isPageShown() && views.b->isPageShown(); }));
    const auto helper = views.b->helperProcessId();
    const auto goneWindow = views.a->pageWindow();

    // Its window is gone from the display, not only from the screen.
    views.a.reset();
    ScreenProbe probe (display);
    EXPECT_TRUE (pumpUntil ([&] { return probe.bounds (goneWindow).isEmpty(); }));
    EXPECT_TRUE (processExists (helper));
    EXPECT_EQ (views.b->helperProcessId(), helper);

    // The other view goes on as before, and still hears of its page.
    loadHtml (*views.b, eventPage, "https://site.example/again");
    EXPECT_EQ (views.b->finished.strings.getLast(), "https://site.example/again");
    EXPECT_TRUE (pumpUntil ([&] { return views.b->events.size() == 2; }));
    EXPECT_EQ (evaluate (*views.b, "location.pathname").toString(), "/again");
    EXPECT_TRUE (views.b->errors.isEmpty());

    // The last view ends the helper, within the bound, even when it no longer answers: the view
    // waits a second for it to quit; the rest is room for a loaded machine, far below a hang.
    ASSERT_EQ (::kill (helper, SIGSTOP), 0);
    const auto started = juce::Time::getMillisecondCounter();
    views.b.reset();
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 15000u);
    EXPECT_FALSE (processExists (helper));
}

TEST_F (WebViewTest, AHelperThatDiesFailsEveryViewAndEachComesBack)
{
    TwoViews views { qmPlatform::WebView::Options() };
    show (views, 800, 400);
    auto& a = *views.a;
    auto& b = *views.b;
    loadHtml (a, "<p>a</p>", "https://site.example/a");
    loadHtml (b, "<p>b</p>", "https://site.example/b");
    ASSERT_TRUE (pumpUntil ([&] { return a.isPageShown() && b.isPageShown(); }));
    const auto first = a.helperProcessId();

    // Both wait for an answer when the helper dies.
    ASSERT_EQ (::kill (first, SIGSTOP), 0);
    juce::String failedA, failedB;
    a.evaluateJavascript ("1", [&failedA] (const juce::var&, const juce::String& error) { failedA = error; });
    b.evaluateJavascript ("2", [&failedB] (const juce::var&, const juce::String& error) { failedB = error; });
    ASSERT_EQ (::kill (first, SIGKILL), 0);
    ASSERT_TRUE (pumpUntil ([&] { return ! a.errors.isEmpty() && ! b.errors.isEmpty(); }));
    EXPECT_EQ (failedA, "The web view stopped.");
    EXPECT_EQ (failedB, "The web view stopped.");
    EXPECT_EQ (a.errors, juce::StringArray ({ "The web view stopped." }));
    EXPECT_EQ (b.errors, juce::StringArray ({ "The web view stopped." }));
    EXPECT_FALSE (a.isPageShown() || b.isPageShown());
    EXPECT_EQ (a.helperProcessId(), -1);
    EXPECT_EQ (b.helperProcessId(), -1);

    // Each view's next load brings it back, both in one new helper.
    a.refresh();
    b.refresh();
    ASSERT_TRUE (pumpUntil ([&] { return a.finished.size() == 2 && b.finished.size() == 2; }))
        << a.errors.joinIntoString ("|") << " / " << b.errors.joinIntoString ("|");
    EXPECT_EQ (a.finished[1], "https://site.example/a");
    EXPECT_EQ (b.finished[1], "https://site.example/b");
    EXPECT_NE (a.helperProcessId(), first);
    EXPECT_EQ (a.helperProcessId(), b.helperProcessId());
    EXPECT_EQ ((int) evaluate (b, "6 * 7"), 42);
    EXPECT_TRUE (pumpUntil ([&] { return a.isPageShown() && b.isPageShown(); }));
}

TEST_F (WebViewTest, AWebProcessThatEndsFailsThePagesItHeldAndRefreshBringsThemBack)
{
    TwoViews views { qmPlatform::WebView::Options() };
    show (views, 800, 400);
    auto& a = *views.a;
    auto& b = *views.b;
    loadHtml (a, "<p>a</p>", "https://site.example/a");
    loadHtml (b, "<p>b</p>", "https://site.example/b");
    const auto helper = a.helperProcessId();
    const auto engines = descendantsNamed (helper, "WebKitWebProcess");
    ASSERT_EQ (engines.size(), 1u);

    ASSERT_EQ (::kill (engines[0], SIGKILL), 0);
    ASSERT_TRUE (pumpUntil ([&] { return ! a.errors.isEmpty() && ! b.errors.isEmpty(); }));
    EXPECT_EQ (a.errors, juce::StringArray ({ "The page stopped unexpectedly." }));
    EXPECT_EQ (b.errors, juce::StringArray ({ "The page stopped unexpectedly." }));
    EXPECT_EQ (a.helperProcessId(), helper);

    // The helper lives on: a refresh loads each page again in a new web process.
    a.refresh();
    b.refresh();
    ASSERT_TRUE (pumpUntil ([&] { return a.finished.size() == 2 && b.finished.size() == 2; }));
    EXPECT_EQ (a.finished[1], "https://site.example/a");
    EXPECT_EQ (b.finished[1], "https://site.example/b");
    EXPECT_EQ ((int) evaluate (b, "6 * 7"), 42);
    EXPECT_EQ (a.helperProcessId(), helper);
}

TEST_F (WebViewTest, ShowsAnErrorReadablyAndRefreshLoadsAgainWhatFailed)
{
    qmPlatform::WebView::Options options;
    options.underPageColour = juce::Colour (0xff10141b);
    RecordingView view (options);
    view.showErrors = true;
    show (view, 400, 300);
    const auto failing = "https://127.0.0.1:" + juce::String (closedLoopbackPort()) + "/";
    view.goToURL (failing);
    ASSERT_TRUE (pumpUntil ([&] { return ! view.errors.isEmpty(); }));
    ASSERT_TRUE (pumpUntil ([&] { return view.finished.contains ("about:blank"); }));
    EXPECT_EQ (evaluate (view, "document.body.innerText").toString(), view.errors[0]);
    EXPECT_EQ (evaluate (view, "getComputedStyle (document.body).backgroundColor").toString(), "rgb(16, 20, 27)");
    EXPECT_EQ (evaluate (view, "getComputedStyle (document.body).color").toString(), "rgb(255, 255, 255)");

    // The error page stands in for what failed, which a refresh asks for again.
    view.asked.clear();
    view.refresh();
    ASSERT_TRUE (pumpUntil ([&] { return view.errors.size() == 2; }));
    ASSERT_FALSE (view.asked.isEmpty());
    EXPECT_EQ (view.asked[0], failing);
}

TEST_F (WebViewTest, ViewsShareCookiesOnlyWithViewsOfTheSameDataFolder)
{
    qmPlatform::WebView::Options books, alsoBooks, courses;
    books.dataFolder = home.getChildFile ("web/Books");
    alsoBooks.dataFolder = books.dataFolder;
    courses.dataFolder = home.getChildFile ("web/Courses");
    TwoViews views (books, courses);
    RecordingView third (alsoBooks);
    views.addAndMakeVisible (third);
    show (views, 800, 400);
    third.setBounds (0, 0, 100, 100);

    const auto cookies = "<script>window.seen = document.cookie;</script>";
    loadHtml (*views.a, cookies, "https://site.example/");
    evaluate (*views.a, "document.cookie = 'signed=in; max-age=3600'");
    loadHtml (*views.b, cookies, "https://site.example/");
    loadHtml (third, cookies, "https://site.example/");
    EXPECT_EQ (views.a->helperProcessId(), views.b->helperProcessId());
    EXPECT_EQ (third.helperProcessId(), views.b->helperProcessId());

    // Views of one folder share one web process.
    EXPECT_EQ (descendantsNamed (third.helperProcessId(), "WebKitWebProcess").size(), 2u);

    EXPECT_EQ (evaluate (third, "window.seen").toString(), "signed=in");
    EXPECT_EQ (evaluate (*views.b, "window.seen").toString(), "");
    EXPECT_EQ (evaluate (*views.b, "document.cookie").toString(), "");

    // Each folder is the user's alone.
    for (const auto& folder : { books.dataFolder, courses.dataFolder })
        EXPECT_EQ (std::filesystem::status (folder.getFullPathName().toStdString()).permissions(), std::filesystem::perms::owner_all);
}
