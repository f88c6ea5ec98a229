/*
 * Turns pasted text into a sign-in address by checking it step by step and returning an empty
 * string at the first mismatch. The result is built afresh from the configured host and the token
 * alone, so nothing else in the pasted text reaches the web view.
 */
#include "EmailLink.h"

#include <learning/LearningSite.h>
#include <engine/settings/Settings.h>

namespace qmBooks
{
juce::String emailLink (const juce::String& pasted)
{
    const auto text = pasted.trim();
    if (destination (text) != 0)
        return {};

    const juce::URL url (text);
    if (url.getSubPath (false) != "learn/sign-in.php")
        return {};

    const juce::String tokenName ("qmfreepass_magic_token");
    const auto& names = url.getParameterNames();
    int occurrences = 0;
    for (const auto& name : names)
        occurrences += name == tokenName ? 1 : 0;
    // A repeated token parameter is rejected, because indexOf() below would silently pick the
    // first one.
    if (occurrences != 1)
        return {};

    const auto token = url.getParameterValues()[names.indexOf (tokenName)];
    if (token.length() != 64 || ! token.containsOnly ("0123456789abcdef"))
        return {};

    return "https://" + qmSettings::siteHost() + "/learn/sign-in.php?qmfreepass_magic_token=" + token
         + "&return=/learn/book-access/?tonebay=1";
}
} // namespace qmBooks
