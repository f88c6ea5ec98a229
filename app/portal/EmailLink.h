#pragma once

#include <juce_core/juce_core.h>

namespace qmBooks
{
/** The learning site's own sign-in address for a sign-in link pasted from the site's e-mail, or
    "" when the text is not such a link: an address the web views load in place, on the sign-in
    page, holding the parameter "qmfreepass_magic_token" exactly once with 64 lower-case
    hexadecimal digits. Surrounding white space is ignored and every other parameter is dropped;
    the result returns to the book-access page after signing in. Any thread. */
juce::String emailLink (const juce::String& pasted);
} // namespace qmBooks
