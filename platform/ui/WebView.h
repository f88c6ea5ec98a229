#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <map>
#include <memory>

namespace qmPlatform
{
/** A web page inside a component, with what the toolkit's own web browser lacks here: user
    scripts, events sent by pages, script evaluation, an under-page colour, and an answer to every
    navigation of every frame.

    The page lives in a helper program (tonebay-webview) that holds every web view of the
    application, each in a window of its own that its component embeds; the views talk to it over
    one socket pair, read on the message thread. Views with the same data folder share their
    cookies and site data. When the helper dies or stops answering, it is ended and every view
    shows its placeholder (the under-page colour), fails what was pending and reports a network
    error; the next load starts a new helper.

    The helper's window is mapped only while this component is showing on screen (it and all its
    parents visible, the window shown), and follows the component's place and size, inset by
    Options::focusRingSpace: another window's content never lies under it.

    The page takes the keyboard focus as a Tab stop and with a click. While it holds it, the
    component that embeds its window asks the look for a focus outline
    (juce::LookAndFeel::createFocusOutlineForComponent): drawn over the page it would be hidden
    by the page's window, so the look draws it around that component, in the space the view
    leaves around the page.

    A subclass overrides the page callbacks, as with the toolkit's web browser. Everything here,
    callbacks included, runs on the message thread.
*/
class WebView : public juce::Component
{
public:
    struct Options
    {
        juce::StringArray userScripts;                          ///< run at document start in the top frame of every page
        bool pageEvents = false;                                ///< pages may send events: window.__JUCE__.backend.emitEvent (name, payload)
        juce::Colour underPageColour { juce::Colours::white };  ///< shown where the page draws nothing, and as the placeholder
        juce::File dataFolder;                                  ///< cookies and site data; nothing is kept when unset
        int focusRingSpace = 0;                                 ///< pixels between the view's edges and the page, where the ring around the page shows
    };

    explicit WebView (const Options& options);

    /** Closes the page in the helper. The last view ends the helper: it is asked to quit by
        closing the socket, and killed when it has not ended within a short bound. */
    ~WebView() override;

    /** Loads an address in the main frame (after pageAboutToLoad agrees). */
    void goToURL (const juce::String& address);

    /** Shows `html` as the page at `baseAddress`, without fetching anything. */
    void loadHtml (const juce::String& html, const juce::String& baseAddress);

    /** Reloads the page shown; after a failed load, or once the helper has stopped, loads again
        what was asked for last. */
    void refresh();

    /** Receives a script's value as JSON (void for undefined), or an error sentence. */
    using ScriptCallback = std::function<void (const juce::var& value, const juce::String& error)>;

    /** Runs a script in the page's main frame; the callback gets its value. It is always called,
        with an error when the helper stops first. */
    void evaluateJavascript (const juce::String& script, ScriptCallback callback);

    /** The colour shown beyond the edges of a page and in place of a missing page. Setting the
        colour it already has sends nothing. */
    void setUnderPageColour (juce::Colour colour);
    juce::Colour getUnderPageColour() const noexcept { return options.underPageColour; }

    /** The process id of the helper holding this view's page (the one all views share), or -1
        while the view has none. */
    int helperProcessId() const noexcept;

    /** True while the helper's window is embedded here. */
    bool isPageShown() const noexcept;

    /** The X11 id of the helper's window embedded here, or 0 while none is. */
    unsigned long pageWindow() const noexcept;

    /** A frame is about to load an address (also after a redirect); true lets it. */
    virtual bool pageAboutToLoad (const juce::String& address);

    /** While pageAboutToLoad or newWindowAttemptingToLoad runs for a page's navigation: the user
        gesture in the page (a mouse button or key press) that started it, or 0 when none did (a
        page's script on its own, a redirect nobody clicked for, a load the application asked
        for). Each gesture has a number of its own, larger than those before it. */
    juce::int64 navigationGesture() const noexcept { return gesture; }

    /** The main frame finished loading an address. */
    virtual void pageFinishedLoading (const juce::String& address);

    /** A page load failed, or the helper stopped. True shows the error text in the view. */
    virtual bool pageLoadHadNetworkError (const juce::String& errorInfo);

    /** A page asked for a new window, which is never opened. */
    virtual void newWindowAttemptingToLoad (const juce::String& address);

    /** A page sent an event while its main frame was at `pageAddress`. Only with Options::pageEvents. */
    virtual void pageEventReceived (const juce::String& name, const juce::var& payload, const juce::String& pageAddress);

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    struct Connection;
    struct Helper;
    struct Placement;
    struct Follower;

    bool ensureHelper();
    bool send (juce::DynamicObject::Ptr message);
    void handle (const juce::var& message);
    void sendColour();
    void helperStopped (const juce::String& reason);
    void endHelper();
    void placeWindow();

    Options options;
    std::unique_ptr<Helper> helper; // this view's page in the helper, while it has one
    std::unique_ptr<Placement> placement;
    juce::uint32 generation = 0; // the helper's: counts the helpers started, so that callbacks can tell them apart
    juce::int64 gesture = 0;

    /** What the view showed last, for a refresh that finds no helper running. */
    struct Load
    {
        juce::String address, html, base;
    };
    Load lastLoad;
    bool lastLoadFailed = false;
    bool errorPageAsked = false; // the error of a failed load is being shown in its place
    std::map<juce::int64, ScriptCallback> evaluations;
    juce::int64 nextEvaluation = 1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebView)
};
} // namespace qmPlatform
