#include "Opening.h"

#include <platform/Opener.h>

namespace qmOpening
{
juce::String couldNotOpen (const juce::String& address)
{
    return juce::String ("Could not open ") + (address.startsWith ("mailto:") ? "your mail app" : "your browser")
           + ". Open this address yourself: " + address;
}

juce::String openOrSayWhyNot (const juce::String& address)
{
    return qmPlatform::openAddress (address) ? juce::String() : couldNotOpen (address);
}
} // namespace qmOpening
