#include "RecordingOpener.h"

RecordingOpener::RecordingOpener() : replacement (*this) {}
RecordingOpener::~RecordingOpener() = default;

bool RecordingOpener::openAddress (const juce::String& address)
{
    addresses.add (address);
    return true;
}

bool RecordingOpener::openApplication (const juce::File& bundle)
{
    applications.add (bundle);
    return true;
}
