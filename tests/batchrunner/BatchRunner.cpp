// qm-batch-runner SKU...: opens the Products page in this process, waits for its catalog,
// selects the products and installs them as one batch. For the test of a batch whose program is
// killed part-way (TONEBAY_TEST_CRASH_AT), which then must never end by itself.
// Exit codes: 2 no catalog, 3 the batch did not start, 4 the batch ended.
#include <products/CatalogPanel.h>

#include <support/page/MessagePump.h>

#include <juce_gui_basics/juce_gui_basics.h>

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI gui;
    CatalogPanel page;
    if (! pumpUntil ([&page] { return ! page.getRecords().isEmpty(); }, 30000))
        return 2;

    for (int i = 1; i < argc; ++i)
        page.tick (juce::String::fromUTF8 (argv[i]), true);
    page.queue ("install", false);
    if (! page.isBusy())
        return 3;
    pumpUntil ([&page] { return ! page.isBusy(); }, 120000);
    return 4;
}
