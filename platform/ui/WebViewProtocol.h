#pragma once

#include <cstddef>

/** What the web views of the application and their helper program say to each other: one JSON
    object per line over a socket pair, each with a "type" member. One helper holds every view; a
    message about a view carries "view", the number the application gave it in `open`. Both ends
    include this header; it needs nothing else. */
namespace qmWebViewProtocol
{
/** No line is longer than this, its newline included: every message fits with room to spare. A
    longer one is a protocol fault, which ends the helper; neither end buffers it. An end never
    sends one: what would not fit is refused or dropped where it arises. */
inline constexpr size_t lineLimit = 1024 * 1024;

// From the application. Each message carries "seq", a number the helper returns in `done` once
// it has handled the message; a helper that stops returning them is taken for hung. All but `ping`
// carry "view"; `open` comes before anything else about a view, and nothing comes after `close`.
inline constexpr const char* open = "open";           ///< data (folder, or empty: nothing kept), scripts (array of text), events (bool)
inline constexpr const char* close = "close";         ///< nothing: the view's page and window go
inline constexpr const char* load = "load";           ///< address
inline constexpr const char* loadHtml = "load-html";  ///< html, base (the page's address)
inline constexpr const char* reload = "reload";
inline constexpr const char* evaluate = "evaluate";   ///< id, script
inline constexpr const char* colour = "colour";       ///< red, green, blue, alpha (0 to 255)
inline constexpr const char* decision = "decision";   ///< id, allow (bool): the answer to `navigation`
inline constexpr const char* ping = "ping";           ///< nothing: sent when idle, to learn that the helper still answers

// From the helper. All but `done` and `protocol-error` carry "view".
inline constexpr const char* ready = "ready";          ///< window: the X11 id of the view's plug window
inline constexpr const char* done = "done";            ///< seq
inline constexpr const char* navigation = "navigation"; ///< id, address, gesture: may a frame go there?
inline constexpr const char* newWindow = "new-window"; ///< address, gesture: a page asked for a new window (never opened)
inline constexpr const char* finished = "finished";    ///< address: the main frame finished loading
inline constexpr const char* failed = "failed";        ///< address, error: the main frame could not load
inline constexpr const char* event = "event";          ///< name, payload, page (the main frame's address)
inline constexpr const char* result = "result";        ///< id, and value (JSON) or error (text)
inline constexpr const char* protocolError = "protocol-error"; ///< seq (when it had one), error: a message the helper could not take

// "gesture" numbers the user's presses of a mouse button or key in the view (1, 2, ...): the one
// that started the navigation, or 0 when none did.

/** The script message handler through which pages send events. */
inline constexpr const char* eventHandler = "tonebayEvent";

/** A navigation the application has not answered within this time is refused: a page must never
    wait on an application that hangs. The application answers at once on its message thread. */
inline constexpr int decisionLimitMs = 5000;
} // namespace qmWebViewProtocol
