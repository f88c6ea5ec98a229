#include "CourseUpdatesPanel.h"

#include <engine/settings/Settings.h>

#include <utility>

namespace
{
// More course updates than this is not a count the site sends.
constexpr double largestCount = 10000;
} // namespace

// The Books & courses page's folder: the course updates are the signed-in reader's, and a view of
// the same folder shares that page's web process instead of starting its own.
CourseUpdatesPanel::Portal::Portal (CourseUpdatesPanel& ownerPanel)
    : LearningView ("Books", true), owner (ownerPanel)
{
    setComponentID ("portal");
}

CourseUpdatesPanel::Portal::~Portal() = default;

void CourseUpdatesPanel::Portal::pageFinishedLoading (const juce::String& address)
{
    if (address == "about:blank")
        return;
    setVisible (true);
    // The page reports its count while it loads.
    if (! std::exchange (countReported, false) && owner.onUpdateCount)
        owner.onUpdateCount (0);
}

bool CourseUpdatesPanel::Portal::pageLoadHadNetworkError (const juce::String& errorInfo)
{
    countReported = false;
    if (owner.onUpdateCount)
        owner.onUpdateCount (0);
    return LearningView::pageLoadHadNetworkError (errorInfo);
}

void CourseUpdatesPanel::Portal::learningPageEvent (const juce::String& name, const juce::var& payload)
{
    if (name != "learningUpdateCount")
        return;
    countReported = true;

    // The range is checked on the number as sent, before it becomes an int: narrowed first,
    // 4294967301 would read as 5. A missing "count", or a payload that is no object, reads as 0.
    const auto count = (double) payload.getProperty ("count", 0);
    if (count >= 0 && count <= largestCount && owner.onUpdateCount)
        owner.onUpdateCount ((int) count);
}

//==============================================================================
CourseUpdatesPanel::CourseUpdatesPanel() : portal (*this)
{
    addAndMakeVisible (portal);
    portal.goToURL (pageAddress());
}

CourseUpdatesPanel::~CourseUpdatesPanel() = default;

juce::String CourseUpdatesPanel::pageAddress()
{
    return "https://" + qmSettings::siteHost() + "/learn/book-access/updates.html?tonebay=1";
}

void CourseUpdatesPanel::visibilityChanged()
{
    if (isShowing())
        portal.refresh();
}

void CourseUpdatesPanel::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff10141b));
    g.setColour (juce::Colour (0xffb0bfd0));
    g.setFont (juce::Font (16.0f));
    g.drawText ("Loading course updates...", getLocalBounds().reduced (24), juce::Justification::centred, true);
}

void CourseUpdatesPanel::resized()
{
    portal.setBounds (getLocalBounds());
}
