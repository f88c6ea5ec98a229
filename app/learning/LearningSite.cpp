#include "LearningSite.h"

#include <engine/settings/Settings.h>

namespace qmBooks
{
namespace
{
constexpr int loadInView = 0, handToSystem = 1, refuse = 2;

const char* const digits = "0123456789";
const char* const lowerHex = "0123456789abcdef";

bool onlyOf (const juce::String& s, const char* allowed)
{
    return s.containsOnly (allowed);
}

/** The text between "https://" and the first "/", "?" or "#". */
juce::String authorityOf (const juce::String& address)
{
    const auto rest = address.fromFirstOccurrenceOf ("https://", false, false);
    const auto end = rest.indexOfAnyOf ("/?#");
    return end < 0 ? rest : rest.substring (0, end);
}

/** The value of the first query parameter called `name`, or void when there is none. */
juce::var firstParameter (const juce::URL& url, const juce::String& name)
{
    const auto index = url.getParameterNames().indexOf (name);
    return index < 0 ? juce::var() : juce::var (url.getParameterValues()[index]);
}

/** An enrollment address the site hands to the browser: opening a book, or its receipt or file. */
bool isEnrollmentLink (const juce::URL& url)
{
    const auto action = firstParameter (url, "action");
    const auto id = firstParameter (url, "id");
    const auto token = firstParameter (url, "token");

    if (! action.isVoid() && ! token.isVoid() && action.toString() == "book-open")
    {
        juce::StringArray pieces;
        pieces.addTokens (token.toString(), ".", "");
        if (pieces.size() == 2 && pieces[0].isNotEmpty() && onlyOf (pieces[0], digits)
            && pieces[1].length() == 64 && onlyOf (pieces[1], lowerHex))
            return true;
    }
    if (! action.isVoid() && ! id.isVoid() && onlyOf (id.toString(), lowerHex))
    {
        const auto a = action.toString();
        const auto length = id.toString().length();
        if ((a == "book-receipt" && length == 32) || (a == "book-email-file" && length == 64))
            return true;
    }
    return false;
}
} // namespace

int destination (const juce::String& address)
{
    if (address == "mailto:" + qmSettings::learningSupportAddress())
        return handToSystem;

    // The authority is read from the text itself: the toolkit's parser takes
    // "https://<site>:x@elsewhere/" for the site, with no port.
    if (! address.startsWith ("https://") || authorityOf (address) != qmSettings::siteHost())
        return refuse;

    const juce::URL url (address);
    const auto path = url.getSubPath (false);
    if (path.contains ("..") || path.containsAnyOf ("%\\"))
        return refuse;

    static const juce::StringArray inView { "learn/sign-in.php", "learn/book-access/", "learn/book-access/index.html",
                                            "learn/book-access/book.html", "learn/book-access/updates.html" };
    if (inView.contains (path))
        return loadInView;

    if (path == "learn/enrollment.php")
        return isEnrollmentLink (url) ? handToSystem : refuse;

    static const juce::StringArray elsewhere { "learn/enrollment.html", "learn/tamsin.html", "learn/", "books/",
                                               "books/tamsin-zavuzu-recording-method/", "shop/", "record/" };
    return elsewhere.contains (path) ? handToSystem : refuse;
}
} // namespace qmBooks
