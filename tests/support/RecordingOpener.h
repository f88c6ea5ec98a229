#pragma once

#include <platform/Opener.h>

/** Takes the system opener's place while it exists and records what it is asked to open, in
    order, opening nothing. With `fails` set it answers as a desktop without a browser, mail app
    or app handler does: nothing could be opened. */
class RecordingOpener final : public qmPlatform::Opener
{
public:
    RecordingOpener();
    ~RecordingOpener() override;

    bool openAddress (const juce::String& address) override;
    bool openApplication (const juce::File& bundle) override;

    juce::StringArray addresses;
    juce::Array<juce::File> applications;
    bool fails = false;

private:
    qmPlatform::ScopedOpenerReplacement replacement;

    JUCE_DECLARE_NON_COPYABLE (RecordingOpener)
};
