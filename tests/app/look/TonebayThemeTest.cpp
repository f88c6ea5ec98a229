/*
 * Loads small pages into real web views that carry the dark-theme script and asks each page, by
 * JavaScript, what the script did to it; the last test reads a window's theme property from
 * outside, with xprop. A test builds its view from themed(), shows it in a window and moves it on
 * with load or goTo, which wait for the page to finish. The account host is put in the environment
 * before any view exists, so the script is made with it in place.
 */
#include <look/TonebayTheme.h>

#include <support/page/PageTest.h>

#include <engine/settings/Settings.h>
#include <platform/ProcessRunner.h>
#include <platform/ui/WebView.h>

#include <cstdlib>

namespace
{
class TonebayTheme : public PageTest
{
protected:
    void SetUp() override
    {
        PageTest::SetUp();
        // The account services on a host of their own, so that both hosts the script knows are told apart.
        ::setenv ("TONEBAY_WEB_SERVICE_HOST", "accounts.quillmark.test:8443", 1);
    }

    /** A web view with the dark-theme script, as the learning views build it. */
    static qmPlatform::WebView::Options themed()
    {
        qmPlatform::WebView::Options options;
        options.userScripts.add (qmTonebayTheme::darkThemeScript());
        return options;
    }

    class View : public qmPlatform::WebView
    {
    public:
        using qmPlatform::WebView::WebView;
        void pageFinishedLoading (const juce::String& address) override { finished.add (address); }
        juce::StringArray finished;
    };

    void load (View& view, const juce::String& html, const juce::String& base)
    {
        // Counting from before the call makes the wait end only on a finish reported after it:
        // with one page already in the list, it lasts until there are two.
        const auto before = view.finished.size();
        view.loadHtml (html, base);
        ASSERT_TRUE (pumpUntil ([&] { return view.finished.size() > before; }));
    }

    void goTo (View& view, const juce::String& address)
    {
        const auto before = view.finished.size();
        view.goToURL (address);
        ASSERT_TRUE (pumpUntil ([&] { return view.finished.size() > before; }));
    }

    /** How the script left the page: "<number of style elements> <root's colour scheme> <body background>". */
    juce::String state (View& view)
    {
        // The three parts are joined by single blanks, and an unset colour scheme is an empty
        // string, so an untouched page reads with two blanks in a row: "0  rgba(0, 0, 0, 0)".
        return evaluate (view, "document.querySelectorAll ('#quillmark-tonebay-dark').length + ' '"
                               " + document.documentElement.style.colorScheme + ' '"
                               " + getComputedStyle (document.body).backgroundColor").toString();
    }

    juce::String windowVariant (void* nativeHandle)
    {
        const auto result = qmPlatform::runProcess ({ "/usr/bin/xprop", "-display", display.name(), "-id",
                                                      juce::String ((juce::int64) reinterpret_cast<uintptr_t> (nativeHandle)),
                                                      "_GTK_THEME_VARIANT" });
        return juce::String (result.output).trim();
    }
};

// The page sets no colours itself, so the colours expected on it have to come from the script's
// style.
const char* page = "<!DOCTYPE html><html><head><title>t</title></head><body>"
                   "<p class=\"success\" id=\"success\">Granted</p><a id=\"link\" href=\"#\">link</a></body></html>";
} // namespace

TEST_F (TonebayTheme, DarkensTheMakersPagesAndNoOthers)
{
    View view (themed());
    show (view, 600, 400);

    const auto site = "https://" + qmSettings::siteHost() + "/learn/book-access/";
    load (view, page, site);
    EXPECT_EQ (state (view), "1 dark rgb(16, 20, 27)");
    EXPECT_EQ (evaluate (view, "getComputedStyle (document.getElementById ('success')).color").toString(), "rgb(180, 226, 206)");
    EXPECT_EQ (evaluate (view, "getComputedStyle (document.getElementById ('success')).backgroundColor").toString(), "rgb(25, 35, 48)");
    EXPECT_EQ (evaluate (view, "getComputedStyle (document.getElementById ('link')).color").toString(), "rgb(154, 199, 255)");

    // The environment names this host with port 8443 and the address here has no port; the page
    // must be darkened all the same, so the port takes no part in the match.
    load (view, page, "https://accounts.quillmark.test/sign-in");
    EXPECT_EQ (state (view), "1 dark rgb(16, 20, 27)");

    // The second address is the parent domain of the account host, which must not be enough for a
    // match; about:blank has no host at all.
    for (const auto* other : { "https://elsewhere.example/learn/book-access/", "https://quillmark.test/", "about:blank" })
    {
        SCOPED_TRACE (other);
        load (view, page, other);
        EXPECT_EQ (state (view), "0  rgba(0, 0, 0, 0)");
    }
}

TEST_F (TonebayTheme, AddsOneStyleWhateverTheOrderOfEvents)
{
    View view (themed());
    show (view, 600, 400);

    // Back to a page through the history: still exactly one style element.
    goTo (view, services.address ("/learn/book-access/book.html"));
    goTo (view, services.address ("/learn/book-access/index.html"));
    evaluate (view, "history.back()");
    ASSERT_TRUE (pumpUntil ([&] { return evaluate (view, "location.pathname").toString() == "/learn/book-access/book.html"; }));
    EXPECT_EQ (state (view), "1 dark rgb(16, 20, 27)");

    // Run before the document has a root element, the script waits for one, adds its style once
    // and then stops watching (a style removed afterwards stays removed).
    evaluate (view, "document.documentElement.remove();"
                    + qmTonebayTheme::darkThemeScript()
                    + "const before = document.querySelectorAll ('#quillmark-tonebay-dark').length;"
                      "document.appendChild (document.createElement ('html'));"
                      "setTimeout (() => {"
                      "  const added = document.querySelectorAll ('#quillmark-tonebay-dark').length;"
                      "  document.getElementById ('quillmark-tonebay-dark').remove();"
                      "  document.documentElement.appendChild (document.createElement ('body'));"
                      "  setTimeout (() => { window.result = before + ' ' + added + ' '"
                      "    + document.querySelectorAll ('#quillmark-tonebay-dark').length; }, 50);"
                      "}, 50);");
    juce::var result;
    // window.result stays undefined until the inner timer has run, so it is polled. "0 1 0" reads:
    // no style while there is no root, one after the html element came, none after that style was
    // removed and another element was added.
    ASSERT_TRUE (pumpUntil ([&] { result = evaluate (view, "window.result"); return ! result.isVoid(); }));
    EXPECT_EQ (result.toString(), "0 1 0");
}

TEST_F (TonebayTheme, EnforcesTheDarkAppearanceOnAWindowAndTheWebViewsInIt)
{
    juce::Component content, panel;
    // nested sits two levels below the window's content, so the call has to look further than the
    // direct children to find it; elsewhere is in no window and has to keep its white.
    qmPlatform::WebView nested { qmPlatform::WebView::Options() }, elsewhere { qmPlatform::WebView::Options() };
    content.addAndMakeVisible (panel);
    panel.addAndMakeVisible (nested);
    show (content, 400, 300);
    auto* handle = content.getPeer()->getNativeHandle();

    // A null handle must leave both the window's property and the colour under the page as they
    // were.
    qmTonebayTheme::enforceNativeDark (nullptr);
    EXPECT_FALSE (windowVariant (handle).contains ("dark"));
    EXPECT_EQ (nested.getUnderPageColour(), juce::Colours::white);

    for (int call = 0; call < 2; ++call)
    {
        qmTonebayTheme::enforceNativeDark (handle);
        EXPECT_EQ (windowVariant (handle), "_GTK_THEME_VARIANT(UTF8_STRING) = \"dark\"");
        EXPECT_EQ (nested.getUnderPageColour(), juce::Colour (0xff10141b));
        EXPECT_EQ (elsewhere.getUnderPageColour(), juce::Colours::white);
    }
}
