#pragma once

#include <juce_core/juce_core.h>

/** The maker's learning site as the web views see it. */
namespace qmBooks
{
/** Where an address that a web view is about to load may go: 0 load it in the view, 1 hand it
    to the system (the browser, or the mail app for the learning site's support address), 2 refuse
    it. An allow-list of the site's book and course pages on `siteHost` over HTTPS; everything
    else is refused. The host part of the address must be `siteHost` exactly, as written: no user
    name, backslash or port of its own. Any thread. */
int destination (const juce::String& address);
} // namespace qmBooks
