/*
 * Shows the learning site's book-access page in an embedded web view and reports its progress in a
 * status line. The panel sends addresses to the portal. The portal answers through two callbacks,
 * one carrying status sentences and one announcing a finished page, which the panel passes on to
 * its owner. The start page is requested once, guarded by the loaded flag; later navigation comes
 * from the user, the buttons or a pasted sign-in link that emailLink() has checked and rebuilt.
 */
#include "BooksCoursesPanel.h"

#include "EmailLink.h"

#include <look/KeyboardUse.h>
#include <common/Opening.h>
#include <look/TonebayTheme.h>
#include <engine/settings/Settings.h>

namespace
{
const juce::String refusedText ("This address is not one of the book pages, so it was not opened.");
const juce::String incompleteLinkText ("Paste the complete learning-site sign-in link from your quillmarkMusic email.");
} // namespace

//==============================================================================
BooksCoursesPanel::Portal::Portal() : LearningView ("Books", false)
{
    setComponentID ("portal");
}

BooksCoursesPanel::Portal::~Portal() = default;

// The callback is optional: with no listener set, a sentence is dropped.
void BooksCoursesPanel::Portal::status (const juce::String& sentence)
{
    if (onStatus)
        onStatus (sentence);
}

void BooksCoursesPanel::Portal::addressHandedOver (const juce::String& address, bool opened)
{
    // A failed hand-over ends here, so neither of the sentences below can claim that something
    // opened.
    if (! opened)
        return status (qmOpening::couldNotOpen (address));
    status (address.startsWith ("mailto:") ? "Your mail app is opening."
                                           : "Opened in your browser. Return here to manage book access.");
}

// The refused address is ignored on purpose in the sentence: the user reads the same fixed text
// whatever the link was.
void BooksCoursesPanel::Portal::addressRefused (const juce::String&)
{
    status (refusedText);
}

void BooksCoursesPanel::Portal::pageFinishedLoading (const juce::String& address)
{
    // The blank page is not a page of the site: it must neither trigger onPageFinished nor replace
    // the current status sentence.
    if (address == "about:blank")
        return;
    setVisible (true);
    // The callback runs before the status call, so the sentence below is the one left standing
    // even if the listener changes the status line.
    if (onPageFinished)
        onPageFinished();
    status ("Receipts are reviewed before access is granted. Course work and certificates stay in your learning account.");
}

bool BooksCoursesPanel::Portal::pageLoadHadNetworkError (const juce::String&)
{
    status ("Could not connect. Check your connection, then choose Refresh.");
    // False keeps the browser component from showing its own error page; the status sentence above
    // tells the user instead.
    return false;
}

//==============================================================================
BooksCoursesPanel::BooksCoursesPanel()
{
    titleLabel.setText ("Books & Courses", juce::dontSendNotification);
    titleLabel.setFont (juce::Font (28.0f, juce::Font::bold));
    descriptionLabel.setText ("Unlock the companion course that comes with your book: submit the book's receipt on "
                              "the site, check its status, then open the course.",
                              juce::dontSendNotification);
    descriptionLabel.setFont (juce::Font (15.0f));
    statusLabel.setFont (juce::Font (14.0f));
    statusLabel.setColour (juce::Label::textColourId, juce::Colour (0xffc5cbd5));

    titleLabel.setComponentID ("title");
    descriptionLabel.setComponentID ("description");
    statusLabel.setComponentID ("status");
    homeButton.setComponentID ("home");
    portalRefreshButton.setComponentID ("refresh");
    emailLinkButton.setComponentID ("email-link");

    for (auto* c : std::initializer_list<juce::Component*> { &titleLabel, &descriptionLabel, &statusLabel, &homeButton,
                                                             &portalRefreshButton, &emailLinkButton, &portal })
        addAndMakeVisible (c);

    homeButton.onClick = [this] { portal.goToURL (startAddress()); };
    portalRefreshButton.onClick = [this] { portal.refresh(); };
    emailLinkButton.onClick = [this] { enterEmailLink(); };

    // The portal is a member of this panel, so capturing this is sound for as long as the portal
    // can call back.
    portal.onStatus = [this] (juce::String sentence) { statusLabel.setText (sentence, juce::dontSendNotification); };
    portal.onPageFinished = [this]
    {
        if (onPageLoaded)
            onPageLoaded();
    };
}

BooksCoursesPanel::~BooksCoursesPanel() = default;

juce::String BooksCoursesPanel::startAddress()
{
    return "https://" + qmSettings::siteHost() + "/learn/book-access/?tonebay=1";
}

void BooksCoursesPanel::ensureLoaded()
{
    // Runs on each call, before the loaded check, because the panel may have had no window at an
    // earlier call. Without a peer there is nothing to darken yet.
    if (auto* peer = getPeer())
        qmTonebayTheme::enforceNativeDark (peer->getNativeHandle());
    if (loaded)
        return;
    // Set before the request, so a second call during loading does not restart the page. It also
    // stays set after a failed load; the Refresh and home buttons are then the way to try again.
    loaded = true;
    statusLabel.setText ("Loading book access...", juce::dontSendNotification);
    portal.goToURL (startAddress());
}

void BooksCoursesPanel::enterEmailLink()
{
    auto window = std::make_unique<juce::AlertWindow> (
        "Sign in to learning", "Paste the sign-in link from your quillmarkMusic email. It will open here, inside Tonebay.",
        juce::MessageBoxIconType::NoIcon);
    window->addTextEditor ("link", {}, "Email sign-in link", false);
    window->addButton ("Sign in", 1);
    window->addButton ("Cancel", 0);
    // Return in the field signs in once there is a link to sign in with; the buttons themselves
    // have no keys, so that Return in an empty field does nothing.
    if (auto* editor = window->getTextEditor ("link"))
        editor->onReturnKey = [editor]
        {
            // The dialog is found through the field's parent, so the handler needs no pointer of
            // its own to the window. The button is triggered by its text, which must stay
            // identical to the one given to addButton().
            if (auto* dialog = dynamic_cast<juce::AlertWindow*> (editor->getParentComponent());
                dialog != nullptr && editor->getText().trim().isNotEmpty())
                dialog->triggerButtonClick ("Sign in");
        };
    window->addKeyListener (&KeyboardUse::inDialogs());

    // The dialog is answered later, after this method has returned, and the page may be gone by
    // then. Safe pointers turn null in that case, so the callback can test them.
    juce::Component::SafePointer<BooksCoursesPanel> page (this);
    juce::Component::SafePointer<juce::AlertWindow> dialog (window.get());
    auto* shown = window.release(); // deleted by the modal manager when dismissed
    shown->enterModalState (true, juce::ModalCallbackFunction::create ([page, dialog] (int result)
    {
        juce::String pasted;
        if (dialog != nullptr)
        {
            if (auto* editor = dialog->getTextEditor ("link"))
            {
                pasted = editor->getText();
                // The field is emptied whichever button closed the dialog, since the pasted link
                // carries a sign-in token.
                editor->clear();
            }
        }
        const auto address = qmBooks::emailLink (pasted);
        // Only the Sign in button gives 1; Cancel gives 0 and leaves both the portal and the
        // status line as they were.
        if (result == 1 && page != nullptr)
        {
            if (address.isNotEmpty())
                page->portal.goToURL (address);
            else
                page->statusLabel.setText (incompleteLinkText, juce::dontSendNotification);
        }
        pasted.clear();
    }), true);

    // Asked for after the modal state begins, because entering it with true gives the keyboard
    // focus to the dialog itself.
    if (auto* editor = shown->getTextEditor ("link"))
        editor->grabKeyboardFocus();
}

void BooksCoursesPanel::visibilityChanged()
{
    // This callback also comes when the page is hidden, and a visible page inside a hidden parent
    // is not showing. Neither case may start the first load.
    if (isShowing())
        ensureLoaded();
}

void BooksCoursesPanel::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff101419));
}

void BooksCoursesPanel::resized()
{
    auto area = getLocalBounds().reduced (24);
    titleLabel.setBounds (area.removeFromTop (40));
    descriptionLabel.setBounds (area.removeFromTop (44));

    auto row = area.removeFromTop (42).reduced (0, 3);
    homeButton.setBounds (row.removeFromLeft (155));
    row.removeFromLeft (12);
    portalRefreshButton.setBounds (row.removeFromLeft (100));
    row.removeFromLeft (12);
    // The last button shrinks before it overflows the row. In a panel 500 wide the row has 452,
    // the parts before it use 279, and the button gets 173 instead of 220.
    emailLinkButton.setBounds (row.removeFromLeft (juce::jmin (row.getWidth(), 220)));

    statusLabel.setBounds (area.removeFromBottom (48));
    area.removeFromTop (10);
    // The portal takes what the fixed strips leave: at a height of 700, 160 goes above it and 72
    // below, so it is 468 high.
    portal.setBounds (area);
}
