/*
 * Builds a script that gives web pages of two configured hosts a dark style sheet, and applies the
 * dark appearance to native windows. The script is a template with bare placeholders, which
 * darkThemeScript() replaces with JavaScript literals on its first call and keeps for later ones.
 * For a window, enforceNativeDark() sets the frame first, then matches the handle to its component
 * peer and walks that peer's component tree to colour the web views in it. The two launcher
 * functions hand their work to the platform's tray code.
 */
#include "TonebayTheme.h"

#include <engine/settings/Settings.h>
#include <platform/ui/DarkAppearance.h>
#include <platform/ui/TrayIcon.h>
#include <platform/ui/WebView.h>

namespace qmTonebayTheme
{
namespace
{
// Every declaration is !important; later rules win over earlier ones of equal weight.
const char* styleText =
    ":root{color-scheme:dark!important;--bg:#10141b!important;--background:#10141b!important;"
    "--surface:#192330!important;--card:#192330!important;--panel:#192330!important;"
    "--text:#edf1f6!important;--ink:#edf1f6!important;--muted:#b0bfd0!important;"
    "--line:#354253!important;--border:#354253!important;--accent:#e34f60!important}"
    "html,body{background:#10141b!important;color:#edf1f6!important;color-scheme:dark!important}"
    "body{font-family:-apple-system,BlinkMacSystemFont,'Segoe UI',sans-serif!important}"
    "#wpwrap,#wpcontent,#wpbody,#wpbody-content,.wrap,.postbox,.widefat,.alternate,.login form,"
    ".login .message,.login .notice,#message,#demo,.success,main,article,section,.card,.panel,.notice,"
    ".auth-panel,.login-panel,header,footer,aside,nav"
    "{background-color:#192330!important;color:#edf1f6!important;border-color:#354253!important}"
    "h1,h2,h3,h4,label,strong,legend{color:#edf1f6!important}"
    "p,li,td,dd,dt,summary{color:#d4deeb!important}"
    ".muted,.hint,.help,.note,small,#identity{color:#b0bfd0!important}"
    ".status,.success{color:#b4e2ce!important}"
    "a{color:#9ac7ff!important}"
    "input,textarea,select{background-color:#121b26!important;color:#edf1f6!important;"
    "border-color:#526276!important;color-scheme:dark!important}"
    "input::placeholder,textarea::placeholder{color:#a8b7c9!important;opacity:1!important}"
    "button,.button,.btn,[role=button],input[type=submit]{background:#b93542!important;color:#fff!important;"
    "border:1px solid #e06773!important;border-radius:7px!important}"
    "button:hover,.button:hover,.btn:hover{background:#ce4250!important}"
    "button:disabled,input:disabled{opacity:.5!important}"
    "input[type=checkbox],input[type=radio]{accent-color:#e34f60!important}"
    "table,th,td,hr{border-color:#354253!important}"
    "th,pre,code{background-color:#121b26!important;color:#edf1f6!important}"
    ":focus-visible{outline:2px solid #9ac7ff!important;outline-offset:3px!important}"
    "::selection{background:#773247!important;color:#fff!important}";

// SITE_HOST, SERVICE_HOST and STYLE_TEXT are placeholders, so this text is no valid program until
// darkThemeScript() has filled them. apply() may run any number of times: the lookup by id keeps
// it from adding a second style element, and a run that finds the element gone adds it again. It
// returns false only while the document has no root element; the observer then retries on each
// change of the tree and disconnects after the first success. Before a head exists, the style goes
// under the root.
const char* scriptText = R"js((function () {
    if (location.hostname !== SITE_HOST && location.hostname !== SERVICE_HOST)
        return;
    const style = STYLE_TEXT;
    const apply = function () {
        const root = document.documentElement;
        if (!root)
            return false;
        root.style.colorScheme = "dark";
        if (!document.getElementById("quillmark-tonebay-dark")) {
            const element = document.createElement("style");
            element.id = "quillmark-tonebay-dark";
            element.textContent = style;
            (document.head || root).appendChild(element);
        }
        return true;
    };
    if (!apply()) {
        const observer = new MutationObserver(function () {
            if (apply())
                observer.disconnect();
        });
        observer.observe(document, { childList: true, subtree: true });
    }
    document.addEventListener("DOMContentLoaded", apply, { once: true });
    window.addEventListener("pageshow", apply);
})();
)js";

/** A JavaScript string literal of `text`. */
juce::String literal (const juce::String& text)
{
    // The JSON form brings its own double quotes and escapes, which is why the placeholders stand
    // unquoted in the template. For example, a"b becomes "a\"b", and the single quotes around a
    // font name in the style need no escape.
    return juce::JSON::toString (juce::var (text));
}

/** The host name of a host setting: pages report their host name without the port, which the
    development build's settings carry. */
juce::String hostName (const juce::String& host)
{
    // With "example.test:8443" this gives "example.test"; a host without a colon comes back whole.
    // A port left in would never equal location.hostname, and the script would then do nothing on
    // that host.
    return host.upToFirstOccurrenceOf (":", false, false);
}

// Visits the component itself and then its children, depth first, so a web view is found at any
// depth, also when it is the window's top component or sits inside another web view.
void darken (juce::Component& component)
{
    if (auto* view = dynamic_cast<qmPlatform::WebView*> (&component))
        view->setUnderPageColour (underPageColour);
    for (auto* child : component.getChildren())
        darken (*child);
}
} // namespace

const juce::String& darkThemeScript()
{
    // The static is initialised once, even when several threads ask at the same time, so a host
    // setting that changes later does not reach the script. STYLE_TEXT is replaced last so that
    // the inserted style sheet is not itself searched for the host placeholders.
    static const juce::String script = juce::String (scriptText)
                                           .replace ("SITE_HOST", literal (hostName (qmSettings::siteHost())))
                                           .replace ("SERVICE_HOST", literal (hostName (qmSettings::webServiceHost())))
                                           .replace ("STYLE_TEXT", literal (styleText));
    return script;
}

void enforceNativeDark (void* nativeHandle)
{
    if (nativeHandle == nullptr)
        return;
    qmPlatform::setDarkWindowAppearance (nativeHandle);
    // A handle that belongs to no current peer gets only the window appearance set above. The walk
    // covers the components present now; a web view added later needs another call.
    for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
        if (auto* peer = juce::ComponentPeer::getPeer (i); peer != nullptr && peer->getNativeHandle() == nativeHandle)
            darken (peer->getComponent());
}

void labelLauncher (void* nativeItem, const juce::String& text)
{
    qmPlatform::setTrayIconName (nativeItem, text);
}

bool launcherReady (void* nativeItem)
{
    // A running tray docks a new icon within a few hundred milliseconds.
    return qmPlatform::trayIconDocked (nativeItem, 3000);
}
} // namespace qmTonebayTheme
