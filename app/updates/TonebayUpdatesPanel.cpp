#include "TonebayUpdatesPanel.h"

#include <look/KeyboardUse.h>

namespace
{
const juce::Colour tabColour { 0xff242b35 };
} // namespace

TonebayUpdatesPanel::TonebayUpdatesPanel()
{
    software.setComponentID ("software");
    courses.setComponentID ("courses");
    tabs.setComponentID ("tabs");
    // The tabs' content fills the page to its edges: no outline around it.
    tabs.setOutline (0);
    addAndMakeVisible (tabs);
    tabs.addTab ("Software", tabColour, &software, false);
    tabs.addTab ("Courses & content", tabColour, &courses, false);
    KeyboardUse::useTabsByKeyboard (tabs.getTabbedButtonBar());
}

TonebayUpdatesPanel::~TonebayUpdatesPanel() = default;

void TonebayUpdatesPanel::resized()
{
    tabs.setBounds (getLocalBounds());
}
