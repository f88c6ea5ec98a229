#pragma once

#include "CourseUpdatesPanel.h"
#include "SoftwareUpdatesPanel.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The Updates page: two tabs, "Software" (this application's and the products' updates) and
    "Courses & content" (the learning site's course updates). The home window reaches the two
    panels directly. Message thread. */
class TonebayUpdatesPanel : public juce::Component
{
public:
    TonebayUpdatesPanel();
    ~TonebayUpdatesPanel() override;

    void resized() override;

    SoftwareUpdatesPanel software;
    CourseUpdatesPanel courses;

private:
    juce::TabbedComponent tabs { juce::TabbedButtonBar::TabsAtTop };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TonebayUpdatesPanel)
};
