// The toolkit's own connection to the X server, and the library functions it has loaded: the
// embedded window is mapped and unmapped there, in order with the toolkit's own requests.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "WebView.h"

#include "WebViewProtocol.h"

#include <platform/Json.h>
#include <platform/UniqueFd.h>
#include <qmBuildSettings.h>

#include <cerrno>
#include <csignal>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qmPlatform
{
namespace
{
namespace protocol = qmWebViewProtocol;

// A busy two-core machine starts the web engine within a few seconds (about one when idle).
constexpr int startLimitMs = 30000;
// The helper answers every message from its main loop at once; this long a silence is a hang.
constexpr int replyLimitMs = 5000;
// A healthy helper ends within milliseconds of its socket closing.
constexpr int quitLimitMs = 1000;
// A message the helper does not take within this time means it is not reading any more.
constexpr int writeLimitMs = 2000;
// An idle helper is asked this often whether it still answers, so that one that has stopped is
// noticed before the user clicks into a page that no longer reacts.
constexpr int pingIntervalMs = 2000;

juce::File helperProgram()
{
    // Development builds run from the build folder, where tests find the helper too.
    if (*qmBuild::webViewHelper != 0)
        return juce::File (juce::CharPointer_UTF8 (qmBuild::webViewHelper));
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("tonebay-webview");
}

juce::uint32 nowMs() { return juce::Time::getMillisecondCounter(); }

const char* const tooLong = "The web view sent a message longer than the protocol allows.";
// Where the error page of a failed load is shown.
const char* const errorPageAddress = "about:blank";

/** One line of JSON. The toolkit writes BEL as "\a", which JSON lacks: it becomes "\u0007". */
std::string lineOf (const juce::var& message)
{
    const std::string json = juce::JSON::toString (message, true).toStdString();
    std::string line;
    line.reserve (json.size() + 1);
    for (size_t i = 0; i < json.size(); ++i)
    {
        if (json[i] == '\\' && i + 1 < json.size())
        {
            line += json[i + 1] == 'a' ? std::string ("\\u0007") : json.substr (i, 2);
            ++i;
            continue;
        }
        line += json[i];
    }
    return line + "\n";
}

/** The gesture a navigation message names, numbered apart from those of earlier helpers. */
juce::int64 gestureOf (const juce::var& m, juce::uint32 helperGeneration)
{
    const auto number = (juce::int64) m["gesture"];
    return number > 0 && number < (juce::int64 (1) << 32) ? (juce::int64 (helperGeneration) << 32) + number : 0;
}

juce::DynamicObject::Ptr message (const char* type)
{
    juce::DynamicObject::Ptr m (new juce::DynamicObject());
    m->setProperty ("type", type);
    return m;
}

/** Starts the helper in a process group of its own, with `childSocket` as its descriptor 3. */
pid_t spawnHelper (const juce::StringArray& arguments, int childSocket)
{
    UniqueFd moved;
    if (childSocket == 3) // dup2 onto itself would keep close-on-exec
    {
        moved.reset (::fcntl (childSocket, F_DUPFD_CLOEXEC, 4));
        childSocket = moved.get();
    }

    std::vector<std::string> text;
    for (const auto& a : arguments)
        text.push_back (a.toStdString());
    std::vector<char*> argv;
    for (auto& t : text)
        argv.push_back (t.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2 (&actions, childSocket, 3);
    // The socket is all the helper gets: the toolkit's own descriptors (its message queue's
    // socket pair among them) are made without close-on-exec.
    posix_spawn_file_actions_addclosefrom_np (&actions, 4);

    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t defaults, none;
    sigfillset (&defaults);
    sigemptyset (&none);
    posix_spawnattr_setsigdefault (&attributes, &defaults);
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setpgroup (&attributes, 0);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    const int failed = ::posix_spawn (&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);
    return failed == 0 ? pid : -1;
}

juce::String escapeHtml (const juce::String& s)
{
    return s.replace ("&", "&amp;").replace ("<", "&lt;").replace (">", "&gt;");
}

/** The toolkit's connection to the X server, or null. */
::Display* xDisplay()
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    return system != nullptr ? system->getDisplay() : nullptr;
}

/** The window that the toolkit's embedding made to hold `client`, or 0. */
unsigned long hostOf (unsigned long client)
{
    auto* display = xDisplay();
    if (display == nullptr || client == 0)
        return 0;
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (juce::X11Symbols::getInstance()->xQueryTree (display, (::Window) client, &root, &parent, &children, &count) == 0)
        return 0;
    if (children != nullptr)
        juce::X11Symbols::getInstance()->xFree (children);
    return parent != root ? (unsigned long) parent : 0;
}

/** Maps or unmaps a window at once. */
void setMapped (unsigned long window, bool mapped)
{
    auto* display = xDisplay();
    if (display == nullptr || window == 0)
        return;
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    auto* x = juce::X11Symbols::getInstance();
    if (mapped)
        x->xMapWindow (display, (::Window) window);
    else
        x->xUnmapWindow (display, (::Window) window);
    x->xFlush (display);
}
} // namespace

//==============================================================================
/** The helper program that holds every view's page, and the channel to it. The views hold it;
    the last one to let go ends it. It reads the helper's lines and hands each to the view it
    names; when the helper dies or stops answering, it ends it and tells every view. */
struct WebView::Connection : private juce::Timer, public std::enable_shared_from_this<Connection>
{
    /** The helper that runs, or a new one; null when none can be started. */
    static std::shared_ptr<Connection> shared (const juce::StringArray& arguments)
    {
        if (auto current = running().lock(); current != nullptr && ! current->stopped)
            return current;

        int fds[2];
        if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            return nullptr;
        UniqueFd mine (fds[0]), theirs (fds[1]);
        const auto pid = spawnHelper (arguments, theirs.get());
        if (pid <= 0)
            return nullptr;
        ::fcntl (mine.get(), F_SETFL, ::fcntl (mine.get(), F_GETFL) | O_NONBLOCK);

        auto connection = std::make_shared<Connection>();
        connection->pid = pid;
        connection->started = nowMs();
        connection->generation = ++helpersStarted();
        connection->socket = std::move (mine);
        juce::LinuxEventLoop::registerFdCallback (connection->socket.get(), [weak = std::weak_ptr<Connection> (connection)] (int)
        {
            if (auto self = weak.lock())
                self->read();
        });
        connection->watch();
        running() = connection;
        return connection;
    }

    ~Connection() override { end (true); }

    /** Takes a view in; the number it gets names it in every message about it. */
    juce::int64 attach (WebView& view)
    {
        views[nextView] = &view;
        return nextView++;
    }

    /** Lets a view go, closing its page in the helper while other views remain. */
    void detach (juce::int64 number)
    {
        if (views.erase (number) == 0 || stopped || views.empty())
            return;
        auto m = message (protocol::close);
        m->setProperty ("view", number);
        send (m);
    }

    bool send (juce::DynamicObject::Ptr m)
    {
        if (stopped)
            return false;

        const auto seq = nextSeq++;
        m->setProperty ("seq", seq);
        const auto line = lineOf (juce::var (m.get()));
        if (line.size() > protocol::lineLimit)
            return false;

        const auto deadline = nowMs() + (juce::uint32) writeLimitMs;
        size_t written = 0;
        while (written < line.size())
        {
            const auto n = ::send (socket.get(), line.data() + written, line.size() - written, MSG_NOSIGNAL);
            if (n > 0)
            {
                written += (size_t) n;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            const auto now = nowMs();
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && now < deadline)
            {
                pollfd p { socket.get(), POLLOUT, 0 };
                ::poll (&p, 1, (int) (deadline - now));
                continue;
            }
            stop ("The web view stopped responding.");
            return false;
        }
        lastSent = nowMs();
        unanswered.push_back ({ seq, lastSent });
        watch();
        return true;
    }

    pid_t pid = -1;
    juce::uint32 generation = 0;

private:
    static std::weak_ptr<Connection>& running()
    {
        static std::weak_ptr<Connection> connection;
        return connection;
    }

    static juce::uint32& helpersStarted()
    {
        static juce::uint32 count = 0;
        return count;
    }

    void read()
    {
        if (stopped)
            return;
        // A view's callback may delete views, the last one among them.
        const auto self = shared_from_this();
        bool ended = false;
        char buffer[65536];
        for (;;)
        {
            const auto n = ::read (socket.get(), buffer, sizeof (buffer));
            if (n > 0)
            {
                input.append (buffer, (size_t) n);
                // At most a line's limit is held: the rest is read once these lines are handled.
                if (input.size() < protocol::lineLimit)
                    continue;
                break;
            }
            if (n < 0 && errno == EINTR)
                continue;
            ended = ! (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
            break;
        }

        for (auto end = input.find ('\n'); end != std::string::npos; end = input.find ('\n'))
        {
            if (end + 1 > protocol::lineLimit)
                return stop (tooLong);
            const auto line = input.substr (0, end);
            input.erase (0, end + 1);
            route (qmPlatform::parseJson (line.data(), line.size()));
            if (stopped)
                return;
        }
        if (input.size() >= protocol::lineLimit)
            stop (tooLong);
        else if (ended)
            stop ("The web view stopped.");
    }

    void route (const juce::var& m)
    {
        const auto type = m["type"].toString();
        if (type == protocol::done || type == protocol::protocolError)
        {
            // The helper answers; what it was sent before it could was not late.
            if (! answered)
                for (auto& entry : unanswered)
                    entry.second = nowMs();
            answered = true;
            // A message the helper could not take is answered all the same.
            const auto seq = (juce::int64) m["seq"];
            while (! unanswered.empty() && unanswered.front().first <= seq)
                unanswered.pop_front();
            watch();
            return;
        }
        // A view that has gone may still be named by what the helper sent before it heard.
        if (const auto found = views.find ((juce::int64) m["view"]); found != views.end())
            found->second->handle (m);
    }

    void timerCallback() override
    {
        const auto self = shared_from_this();
        // Answers that arrived while the message thread was busy elsewhere count.
        read();
        if (stopped)
            return;

        const auto now = nowMs();
        const bool late = answered ? ! unanswered.empty() && now - unanswered.front().second > (juce::uint32) replyLimitMs
                                   : now - started > (juce::uint32) startLimitMs;
        if (late)
            stop ("The web view stopped responding.");
        else if (answered && unanswered.empty() && now - lastSent >= (juce::uint32) pingIntervalMs)
            send (message (protocol::ping));
        watch();
    }

    /** Wakes the watch when the next thing it watches for is due, and not before: the start, the
        oldest unanswered message, or the next ping. */
    void watch()
    {
        if (stopped)
            return;
        const auto due = ! answered             ? started + (juce::uint32) startLimitMs
                       : ! unanswered.empty()   ? unanswered.front().second + (juce::uint32) replyLimitMs
                                                : lastSent + (juce::uint32) pingIntervalMs;
        // Past the moment, as the checks above ask for more than the limit.
        const auto wait = (int) (due - nowMs()) + 1;
        startTimer (juce::jlimit (1, startLimitMs + 1, wait));
    }

    /** The helper died or stopped answering: it is ended, and every view is told. */
    void stop (const juce::String& reason)
    {
        if (stopped)
            return;
        const auto self = shared_from_this();
        end (false);
        std::vector<juce::Component::SafePointer<WebView>> told;
        for (auto& [number, view] : views)
            told.emplace_back (view);
        views.clear();
        for (auto& view : told)
            if (view != nullptr)
                view->helperStopped (reason);
    }

    /** Closes the channel, waiting at most a short bound for the helper to quit when `graceful`,
        and ends it with the web engine's processes. */
    void end (bool graceful)
    {
        if (stopped && ! socket.valid())
            return;
        stopped = true;
        stopTimer();
        juce::LinuxEventLoop::unregisterFdCallback (socket.get());
        socket.reset(); // the helper quits when its socket closes

        bool reaped = false;
        for (const auto deadline = nowMs() + (juce::uint32) quitLimitMs; graceful && ! reaped && nowMs() < deadline;)
        {
            reaped = ::waitpid (pid, nullptr, WNOHANG) == pid;
            if (! reaped)
                juce::Thread::sleep (5);
        }
        // The whole group: the web engine's own processes go with the helper.
        ::kill (-pid, SIGKILL);
        if (! reaped)
            while (::waitpid (pid, nullptr, 0) < 0 && errno == EINTR) {}
    }

    UniqueFd socket;
    std::string input;
    juce::int64 nextSeq = 1;
    std::deque<std::pair<juce::int64, juce::uint32>> unanswered; // seq, when sent
    juce::uint32 lastSent = 0;
    juce::uint32 started = 0;
    bool answered = false; // the helper has answered a message: it is up
    bool stopped = false;
    std::map<juce::int64, WebView*> views;
    juce::int64 nextView = 1;
};

/** A view's page in the helper, and the window it embeds. */
struct WebView::Helper
{
    std::shared_ptr<Connection> connection;
    juce::int64 number = 0;        // the view's number in the helper
    std::unique_ptr<juce::XEmbedComponent> embed;
    unsigned long window = 0;      // the helper's plug window, embedded in `embed`
    unsigned long host = 0;        // the window `embed` made to hold it, inside the toolkit's window
    std::optional<bool> mapped;    // the host, as this view last set it; unknown when the toolkit may have mapped it
    std::unique_ptr<juce::Component> follower;
};

/** The toolkit's embedding never unmaps its window while the component or a parent is hidden, and
    maps it whenever the component comes into a window. This child of the embedding component hears
    of a new window after the embedding has (children hear of it after their parent's listeners),
    and has the view map or unmap the window again as its state says. */
struct WebView::Follower : juce::Component
{
    explicit Follower (WebView& v) : view (v) { setInterceptsMouseClicks (false, false); }

    void parentHierarchyChanged() override
    {
        if (view.helper != nullptr)
            view.helper->mapped.reset();
        view.placeWindow();
    }

    WebView& view;
};

/** Follows whether the view is showing and where it is, through every parent up to the window. */
struct WebView::Placement : private juce::ComponentMovementWatcher
{
    explicit Placement (WebView& v) : juce::ComponentMovementWatcher (&v), view (v) {}

    using juce::ComponentMovementWatcher::componentMovedOrResized;
    using juce::ComponentMovementWatcher::componentVisibilityChanged;

    void componentMovedOrResized (bool, bool) override { view.placeWindow(); }
    void componentPeerChanged() override { view.placeWindow(); }
    void componentVisibilityChanged() override { view.placeWindow(); }

    WebView& view;
};

WebView::WebView (const Options& o) : options (o), placement (std::make_unique<Placement> (*this))
{
    setOpaque (true);
}

WebView::~WebView()
{
    endHelper();
}

int WebView::helperProcessId() const noexcept { return helper != nullptr ? (int) helper->connection->pid : -1; }
bool WebView::isPageShown() const noexcept { return helper != nullptr && helper->embed != nullptr; }
unsigned long WebView::pageWindow() const noexcept { return isPageShown() ? helper->window : 0; }

bool WebView::pageAboutToLoad (const juce::String&) { return true; }
void WebView::pageFinishedLoading (const juce::String&) {}
bool WebView::pageLoadHadNetworkError (const juce::String&) { return true; }
void WebView::newWindowAttemptingToLoad (const juce::String&) {}
void WebView::pageEventReceived (const juce::String&, const juce::var&, const juce::String&) {}

void WebView::paint (juce::Graphics& g)
{
    g.fillAll (options.underPageColour);
}

void WebView::resized()
{
    placeWindow();
}

void WebView::placeWindow()
{
    if (helper == nullptr || helper->embed == nullptr)
        return;
    helper->embed->setBounds (getLocalBounds().reduced (juce::jmax (0, options.focusRingSpace)));
    // A parent that moves takes this component along without telling the embedded window.
    helper->embed->updateEmbeddedBounds();

    // Unmapped, the embedding's window leaves the toolkit's window to show and take clicks.
    const bool showing = isShowing();
    if (helper->mapped != showing)
    {
        setMapped (helper->host, showing);
        helper->mapped = showing;
    }
}

//==============================================================================
void WebView::goToURL (const juce::String& address)
{
    lastLoad = { address, {}, {} };
    lastLoadFailed = false;
    errorPageAsked = false;
    if (! ensureHelper())
        return;
    auto m = message (protocol::load);
    m->setProperty ("address", address);
    send (m);
}

void WebView::loadHtml (const juce::String& html, const juce::String& baseAddress)
{
    lastLoad = { {}, html, baseAddress };
    lastLoadFailed = false;
    errorPageAsked = false;
    if (! ensureHelper())
        return;
    auto m = message (protocol::loadHtml);
    m->setProperty ("html", html);
    m->setProperty ("base", baseAddress);
    send (m);
}

void WebView::refresh()
{
    if (helper != nullptr && ! lastLoadFailed)
    {
        send (message (protocol::reload));
        return;
    }
    // A new helper has nothing to reload, and after a failed load the engine would reload the
    // page before it: load again what was asked for last.
    if (lastLoad.html.isNotEmpty())
        loadHtml (lastLoad.html, lastLoad.base);
    else if (lastLoad.address.isNotEmpty())
        goToURL (lastLoad.address);
}

void WebView::evaluateJavascript (const juce::String& script, ScriptCallback callback)
{
    if (helper == nullptr)
    {
        if (callback)
            callback ({}, "No page is shown.");
        return;
    }
    const auto id = nextEvaluation++;
    evaluations[id] = std::move (callback);
    auto m = message (protocol::evaluate);
    m->setProperty ("id", id);
    m->setProperty ("script", script);
    send (m);
}

void WebView::setUnderPageColour (juce::Colour colour)
{
    if (colour == options.underPageColour)
        return;
    options.underPageColour = colour;
    repaint();
    sendColour();
}

void WebView::sendColour()
{
    if (helper == nullptr)
        return;
    const auto colour = options.underPageColour;
    auto m = message (protocol::colour);
    m->setProperty ("red", (int) colour.getRed());
    m->setProperty ("green", (int) colour.getGreen());
    m->setProperty ("blue", (int) colour.getBlue());
    m->setProperty ("alpha", (int) colour.getAlpha());
    send (m);
}

//==============================================================================
bool WebView::ensureHelper()
{
    if (helper != nullptr)
        return true;

    juce::StringArray arguments { helperProgram().getFullPathName(), "--socket", "3" };
    if (const juce::String authority (juce::CharPointer_UTF8 (qmBuild::devServiceAuthority)); authority.isNotEmpty())
        arguments.addArray ({ "--trust-authority", authority });
    auto connection = Connection::shared (arguments);
    if (connection == nullptr)
    {
        helperStopped ("The web view could not be started.");
        return false;
    }

    helper = std::make_unique<Helper>();
    helper->connection = connection;
    helper->number = connection->attach (*this);
    generation = connection->generation;

    auto opening = message (protocol::open);
    // Cookies are sign-ins: the folder is the user's alone.
    const bool keeps = options.dataFolder != juce::File() && options.dataFolder.createDirectory().wasOk()
                    && ::chmod (options.dataFolder.getFullPathName().toRawUTF8(), 0700) == 0;
    opening->setProperty ("data", keeps ? options.dataFolder.getFullPathName() : juce::String());
    juce::Array<juce::var> scripts;
    for (const auto& s : options.userScripts)
        scripts.add (s);
    opening->setProperty ("scripts", scripts);
    opening->setProperty ("events", options.pageEvents);
    send (opening);

    sendColour();
    return helper != nullptr;
}

bool WebView::send (juce::DynamicObject::Ptr m)
{
    if (helper == nullptr)
        return false;
    m->setProperty ("view", helper->number);
    return helper->connection->send (m);
}

void WebView::handle (const juce::var& m)
{
    const auto type = m["type"].toString();
    const auto address = m["address"].toString();

    if (type == protocol::ready)
    {
        helper->window = (unsigned long) (juce::int64) m["window"];
        helper->embed = std::make_unique<juce::XEmbedComponent> (helper->window, true, false);
        helper->embed->setHasFocusOutline (true);
        helper->host = hostOf (helper->window);
        helper->follower = std::make_unique<Follower> (*this);
        helper->embed->addChildComponent (*helper->follower);
        addAndMakeVisible (*helper->embed);
        placeWindow();
    }
    else if (type == protocol::navigation)
    {
        const auto asked = generation;
        juce::Component::SafePointer<WebView> self (this);
        gesture = gestureOf (m, generation);
        const bool allow = pageAboutToLoad (address);
        if (self == nullptr)
            return;
        gesture = 0;
        if (helper == nullptr || generation != asked)
            return;
        auto answer = message (protocol::decision);
        answer->setProperty ("id", m["id"]);
        answer->setProperty ("allow", allow);
        send (answer);
    }
    else if (type == protocol::newWindow)
    {
        juce::Component::SafePointer<WebView> self (this);
        gesture = gestureOf (m, generation);
        newWindowAttemptingToLoad (address);
        if (self != nullptr)
            gesture = 0;
    }
    else if (type == protocol::finished)
    {
        // The error page shown for a failed load: a refresh still loads again what failed.
        const bool errorPage = std::exchange (errorPageAsked, false) && address == errorPageAddress;
        if (! errorPage)
        {
            if (! (lastLoad.html.isNotEmpty() && address == lastLoad.base))
                lastLoad = { address, {}, {} };
            lastLoadFailed = false;
        }
        pageFinishedLoading (address);
    }
    else if (type == protocol::failed)
    {
        const auto error = m["error"].toString();
        if (address.isNotEmpty() && ! (lastLoad.html.isNotEmpty() && address == lastLoad.base))
            lastLoad = { address, {}, {} };
        lastLoadFailed = true;
        if (pageLoadHadNetworkError (error) && helper != nullptr)
        {
            auto page = message (protocol::loadHtml);
            // On the under-page colour, in black or white, whichever reads on it.
            const auto ground = options.underPageColour.withAlpha (1.0f);
            page->setProperty ("html", "<!DOCTYPE html><body style=\"background: #" + ground.toDisplayString (false) + "; color: #"
                                           + ground.contrasting().toDisplayString (false) + "\"><pre>" + escapeHtml (error) + "</pre>");
            page->setProperty ("base", errorPageAddress);
            errorPageAsked = send (page);
        }
    }
    else if (type == protocol::event)
    {
        if (options.pageEvents)
            pageEventReceived (m["name"].toString(), m["payload"], m["page"].toString());
    }
    else if (type == protocol::result)
    {
        const auto found = evaluations.find ((juce::int64) m["id"]);
        if (found == evaluations.end())
            return;
        auto callback = std::move (found->second);
        evaluations.erase (found);
        if (callback)
            callback (m["value"], m.hasProperty ("error") ? m["error"].toString() : juce::String());
    }
}

void WebView::helperStopped (const juce::String& reason)
{
    endHelper();

    // Told later, so that nobody is called back from inside one of their own calls.
    auto pending = std::make_shared<std::map<juce::int64, ScriptCallback>> (std::move (evaluations));
    evaluations.clear();
    juce::MessageManager::callAsync ([self = juce::Component::SafePointer<WebView> (this), pending, reason]
    {
        if (self == nullptr)
            return;
        for (auto& [id, callback] : *pending)
            if (callback)
                callback ({}, reason);
        if (self != nullptr)
            self->pageLoadHadNetworkError (reason);
    });
}

void WebView::endHelper()
{
    if (helper == nullptr)
        return;
    const auto ending = std::move (helper);
    ending->connection->detach (ending->number);
    ending->follower.reset();
    ending->embed.reset();
    // The last view to let go of the helper ends it here.
    ending->connection.reset();
    repaint();
}
} // namespace qmPlatform
