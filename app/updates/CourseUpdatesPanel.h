#pragma once

#include <learning/LearningView.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The Updates page's "Courses & content" tab: the learning site's course-updates page in a web
    view under the site's navigation rule and dark theme. The page reports its number of course
    updates with the page event "learningUpdateCount"; the panel passes each count from 0 to
    10,000 on through onUpdateCount, and 0 for a page that loads without reporting one (the
    site's error page) and for a load that fails: the count is what the tab shows.

    The page is requested once, when the panel is made, and stays loaded while hidden; it is
    reloaded each time the panel comes on screen, and by the home window. Message thread. */
class CourseUpdatesPanel : public juce::Component
{
public:
    /** The panel's web view. */
    class Portal : public LearningView
    {
    public:
        explicit Portal (CourseUpdatesPanel& owner);
        ~Portal() override;

        void pageFinishedLoading (const juce::String& address) override;
        bool pageLoadHadNetworkError (const juce::String& errorInfo) override;

    protected:
        void learningPageEvent (const juce::String& name, const juce::var& payload) override;

    private:
        CourseUpdatesPanel& owner;
        bool countReported = false; // by the page loading now

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Portal)
    };

    /** Makes the web view and requests the course-updates page. */
    CourseUpdatesPanel();
    ~CourseUpdatesPanel() override;

    /** The course-updates page on `siteHost`. */
    static juce::String pageAddress();

    void visibilityChanged() override;
    void paint (juce::Graphics&) override;
    void resized() override;

    Portal portal;

    /** Receives the course-update count the page reports; set by the home window. */
    std::function<void (int)> onUpdateCount;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CourseUpdatesPanel)
};
