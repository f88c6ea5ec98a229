/*
 * Answers the stages of an update session without asking the user anything, and turns them into
 * one line of text in a small window. Calls arrive from the update framework and set a status or
 * raise an alert; a reply or acknowledgement that comes with a call is run on the spot or handed
 * to the alert. Both status() and alert() tell the observer before they look at showWindows, so
 * the texts are reported with and without windows. A session ends in dismissUpdateInstallation(),
 * which hides the panel and then tells the owner through onDismiss.
 */
#include "QMOneClickDriver.h"

namespace
{
// Status texts end with the one character "…" (U+2026), never three dots.
juce::String statusText (const char* utf8) { return juce::String (juce::CharPointer_UTF8 (utf8)); }

const juce::String checking = statusText ("Checking the signed update\xe2\x80\xa6");
const juce::String downloading = statusText ("Downloading and verifying the update\xe2\x80\xa6");
const juce::String preparing = statusText ("Preparing the update\xe2\x80\xa6");
const juce::String installing = statusText ("Installing and reopening Tonebay\xe2\x80\xa6");
} // namespace

//==============================================================================
// A small titled window without close, minimise or resize controls, always on top.
class QMOneClickDriver::Panel final : public juce::DocumentWindow
{
public:
    Panel()
        : juce::DocumentWindow ("Updating Tonebay", juce::Colour (0xff10141b), 0, true)
    {
        message.setJustificationType (juce::Justification::centred);
        // The label leaves 20 pixels at each side of the 440 wide content (20 + 400 + 20) and 35
        // above and below it (35 + 30 + 35 = 100).
        message.setBounds (20, 35, 400, 30);
        content.addAndMakeVisible (message);
        content.setSize (440, 100);

        setUsingNativeTitleBar (false);
        setResizable (false, false);
        // The window takes its size from the content here, so the content must have its size
        // before this line, and centring, which reads the window's size, must come after it.
        setContentNonOwned (&content, true);
        setAlwaysOnTop (true);
        centreWithSize (getWidth(), getHeight());
    }

    // The content is a member and is destroyed before the DocumentWindow base, so the window has
    // to let go of it first.
    ~Panel() override { clearContentComponent(); }

    void show (const juce::String& text)
    {
        message.setText (text, juce::dontSendNotification);
        setVisible (true);
        toFront (true);
    }

    // Deliberately empty: a close request must not end or hide a running update, and JUCE's own
    // version of this method asserts.
    void closeButtonPressed() override {}

private:
    juce::Component content;
    juce::Label message;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Panel)
};

//==============================================================================
QMOneClickDriver::QMOneClickDriver (bool windows, std::function<void()> dismissed,
                                    std::function<void (const juce::String&)> watcher)
    : showWindows (windows), onDismiss (std::move (dismissed)), observer (std::move (watcher))
{
}

QMOneClickDriver::~QMOneClickDriver() = default;

void QMOneClickDriver::status (const juce::String& text)
{
    if (observer)
        observer ("status: " + text);
    if (! showWindows)
        return;
    if (panel == nullptr)
        panel = std::make_unique<Panel>();
    panel->show (text);
}

void QMOneClickDriver::alert (const juce::String& text, std::function<void()> closed)
{
    const auto shown = text.isNotEmpty() ? text : juce::String ("The update could not be completed.");
    hidePanel();
    if (observer)
        observer ("alert: " + shown);

    // Without windows the alert counts as closed at once: the callback runs before alert()
    // returns, so callers must be ready for that.
    if (! showWindows)
    {
        if (closed)
            closed();
        return;
    }
    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::WarningIcon)
                                      .withTitle ("Tonebay update")
                                      .withMessage (shown)
                                      .withButton ("OK"),
                                  [closed = std::move (closed)] (int)
                                  {
                                      // Runs however the box was closed; the result number is not
                                      // looked at.
                                      if (closed)
                                          closed();
                                  });
}

void QMOneClickDriver::hidePanel()
{
    if (panel != nullptr)
        panel->setVisible (false);
}

//==============================================================================
void QMOneClickDriver::showUserInitiatedUpdateCheck()
{
    status (checking);
}

void QMOneClickDriver::showUpdateFound (const qmUpdater::Item& item, std::function<void (qmUpdater::Choice)> reply)
{
    // The dismiss reply is given when the alert is closed, not before, so the session stays open
    // while the user reads the text.
    if (item.informationOnly || item.majorUpgrade)
    {
        alert ("This update requires separate review.", [reply = std::move (reply)] { reply (qmUpdater::Choice::dismiss); });
        return;
    }
    // The text is set before the reply: should the framework report its next stage from inside the
    // reply, that later status stays on the panel.
    status (downloading);
    reply (qmUpdater::Choice::install);
}

void QMOneClickDriver::showUpdateNotFound (const juce::String& error, std::function<void()> acknowledgement)
{
    alert (error, std::move (acknowledgement));
}

void QMOneClickDriver::showUpdaterError (const juce::String& error, std::function<void()> acknowledgement)
{
    alert (error, std::move (acknowledgement));
}

void QMOneClickDriver::showDownloadInitiated()
{
    status (downloading);
}

void QMOneClickDriver::showDownloadDidStartExtractingUpdate()
{
    status (preparing);
}

void QMOneClickDriver::showReadyToInstallAndRelaunch (std::function<void (qmUpdater::Choice)> reply)
{
    status (installing);
    reply (qmUpdater::Choice::install);
}

void QMOneClickDriver::showInstallingUpdate (bool applicationTerminated)
{
    if (! applicationTerminated)
        status (installing);
}

void QMOneClickDriver::showUpdateInstalledAndRelaunched (std::function<void()> acknowledgement)
{
    // Acknowledged at once, with no text and no panel.
    acknowledgement();
}

void QMOneClickDriver::dismissUpdateInstallation()
{
    // The panel object is kept and only hidden, so the next session's first status shows it again.
    hidePanel();
    if (onDismiss)
        onDismiss();
}
