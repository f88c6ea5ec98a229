#pragma once

#include <common/Opening.h>
#include <learning/LearningView.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The Books & courses page: the maker's learning site in a web view (the portal), with a home
    button, a Refresh button, a button that turns a sign-in link pasted from the site's e-mail into
    the site's sign-in page, and a status line. The start page is requested the first time the page
    is shown or asked to load; afterwards only the user's navigation and the buttons change it.
    Message thread. */
class BooksCoursesPanel : public juce::Component
{
public:
    /** The page's web view: the learning site under its navigation rule, with status sentences. */
    class Portal : public LearningView
    {
    public:
        Portal();
        ~Portal() override;

        /** Receives each status sentence. */
        std::function<void (juce::String)> onStatus;

        /** Called after a page finished loading. */
        std::function<void()> onPageFinished;

        void pageFinishedLoading (const juce::String& address) override;
        bool pageLoadHadNetworkError (const juce::String& errorInfo) override;

    protected:
        void addressHandedOver (const juce::String& address, bool opened) override;
        void addressRefused (const juce::String& address) override;

    private:
        void status (const juce::String& sentence);

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Portal)
    };

    BooksCoursesPanel();
    ~BooksCoursesPanel() override;

    /** Gives the window the dark appearance, and requests the start page unless it has been
        requested before. */
    void ensureLoaded();

    /** Opens the dialog that takes a sign-in link pasted from the learning site's e-mail. */
    void enterEmailLink();

    /** The portal's start page on `siteHost`. */
    static juce::String startAddress();

    void visibilityChanged() override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    Portal portal;

    /** Called after every page the portal finished loading; set by the home window. */
    std::function<void()> onPageLoaded;

private:
    juce::Label titleLabel;
    juce::Label descriptionLabel;
    juce::Label statusLabel;
    qmOpening::CopyableLine statusCopy { statusLabel };
    juce::TextButton homeButton { "Books & Courses" };
    juce::TextButton portalRefreshButton { "Refresh" };
    juce::TextButton emailLinkButton { "Open email sign-in link" };
    bool loaded = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BooksCoursesPanel)
};
