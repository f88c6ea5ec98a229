/*
 * Appends each request to its list before answering, so it is recorded even when `fails` makes the
 * answer false.
 */
#include "RecordingOpener.h"

RecordingOpener::RecordingOpener() : replacement (*this) {}
RecordingOpener::~RecordingOpener() = default;

bool RecordingOpener::openAddress (const juce::String& address)
{
    addresses.add (address);
    return ! fails;
}

bool RecordingOpener::openApplication (const juce::File& bundle)
{
    applications.add (bundle);
    return ! fails;
}
