/*
 * Runs a request and answer loop between a form and a service. A command passes through queue(),
 * which builds its body from the widgets, raises the busy flag and offers it to the worker's
 * mailbox. The worker thread makes the request and posts the result to receive(), which lowers the
 * flag and rebuilds the invitation list. The page's state is touched on the message thread only,
 * so it needs no lock. The combo box and the invitations array hold the same entries in the same
 * order, which lets one index address both.
 */
#include "AdministrationPanel.h"

#include <common/JsonBody.h>

#include <engine/services/AccountService.h>
#include <engine/services/DeliveryService.h>

namespace
{
const juce::Colour hintColour (0xff91a3b9);
} // namespace

AdministrationPanel::AdministrationPanel()
{
    titleLabel.setComponentID ("title");
    titleLabel.setText ("Beta invitations", juce::dontSendNotification);
    titleLabel.setFont (juce::Font (25.0f, juce::Font::bold));
    descriptionLabel.setComponentID ("description");
    descriptionLabel.setText ("Invite users to qmCompose Beta.", juce::dontSendNotification);
    emailLabel.setText ("Recipient email", juce::dontSendNotification);
    expiresLabel.setText ("Expires (YYYY-MM-DD, or leave blank)", juce::dontSendNotification);
    statusLabel.setComponentID ("status");

    emailEditor.setComponentID ("email");
    emailEditor.setTextToShowWhenEmpty ("name@example.com", hintColour);
    expiresEditor.setComponentID ("expires");
    expiresEditor.setTextToShowWhenEmpty ("No scheduled end date", hintColour);
    detailsEditor.setComponentID ("details");
    detailsEditor.setMultiLine (true, true);
    detailsEditor.setReadOnly (true);
    detailsEditor.setScrollbarsShown (true);
    invitationBox.setComponentID ("invitations");
    inviteButton.setComponentID ("invite");
    refreshButton.setComponentID ("refresh");
    revokeButton.setComponentID ("revoke");
    sendEmailToggle.setComponentID ("send-email");
    sendEmailToggle.setToggleState (true, juce::dontSendNotification);

    for (auto* c : std::initializer_list<juce::Component*> { &titleLabel, &descriptionLabel, &emailLabel, &expiresLabel,
                                                             &statusLabel, &emailEditor, &expiresEditor, &detailsEditor,
                                                             &invitationBox, &inviteButton, &refreshButton,
                                                             &revokeButton, &sendEmailToggle })
        addAndMakeVisible (c);

    inviteButton.onClick = [this] { queue ("admin-beta-invite"); };
    refreshButton.onClick = [this] { queue ("admin-beta-list"); };
    revokeButton.onClick = [this] { queue ("admin-beta-revoke"); };
    // The box is cleared elsewhere with an asynchronous notification, so this can run after it has
    // been refilled; it therefore works from the selection at that moment.
    invitationBox.onChange = [this]
    {
        showSelected();
        controls();
    };
    // Access and busy both start false, so this disables the three buttons but leaves the email
    // and expiry fields open for typing.
    controls();

    self = this;
    // The body holds nothing of the page but its weak reference: it ends on its own even in the
    // unlikely case that the page stops waiting for it.
    worker.start ([page = self] (PageMailbox<Command>& mailbox)
    {
        // Handed to the request so that it can be broken off midway when the destructor stops the
        // worker.
        const auto cancelled = [&mailbox] { return mailbox.exitRequested(); };
        while (auto command = mailbox.take())
        {
            juce::String error;
            // Read here on the worker, because the keyring may be slow to answer and the message
            // thread must not wait for it.
            const auto token = qmPellar::readTonebayToken();
            const auto answer = qmDelivery::request (command->word, command->body, token, error, cancelled);
            // Done before the page hears of it, so that the page's next request always finds the
            // mailbox free.
            mailbox.finished();
            // Answer and error are captured by value: they are locals of this turn of the loop,
            // and the callback runs later on another thread.
            postToPage (page, [answer, error] (AdministrationPanel& p) { p.receive (answer, error); });
        }
    });
}

AdministrationPanel::~AdministrationPanel()
{
    // Stops the worker while the page's members still exist.
    worker.stop (shutdownBoundMs);
}

juce::var AdministrationPanel::body (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    return jsonBody (members);
}

void AdministrationPanel::authorize (bool allowed)
{
    authorized = allowed;
    // busy is left alone: a request under way still ends in receive(), which lowers it.
    if (! allowed)
    {
        invitations.clear();
        invitationBox.clear (juce::sendNotificationAsync);
        detailsEditor.clear();
    }
    controls();
    // No fetch is needed while a request is pending, since its answer brings a list of its own.
    if (authorized && ! busy)
        queue ("admin-beta-list");
}

void AdministrationPanel::queue (const juce::String& command)
{
    // Repeats the test behind the buttons' enabled state, because this method is public and
    // authorize() calls it as well.
    if (! authorized || busy)
        return;

    juce::var request;
    if (command == "admin-beta-invite")
    {
        // Both texts go out as typed, only trimmed, and the service judges them. Each press makes
        // a new request_id, so two presses with the same address are two distinct requests.
        request = body ({ { "email", emailEditor.getText().trim() },
                          { "expires", expiresEditor.getText().trim() },
                          { "send_email", sendEmailToggle.getToggleState() },
                          { "request_id", juce::Uuid().toString() } });
    }
    else if (command == "admin-beta-list")
    {
        request = body ({});
    }
    else if (command == "admin-beta-revoke")
    {
        // The index is -1 when nothing is selected, and the command is then dropped.
        const auto index = invitationBox.getSelectedItemIndex();
        if (index < 0 || index >= invitations.size())
            return;
        const auto& invitation = invitations.getReference (index);
        // The invitation is named by the two ids from its own record; the text in the box is for
        // display only.
        request = body ({ { "license_id", invitation["license_id"] }, { "customer_id", invitation["customer_id"] } });
    }
    else
    {
        return;
    }

    // Raised only after every early return above. Only receive() lowers it, so raising it without
    // an offer would leave the buttons disabled for good.
    busy = true;
    controls();
    statusLabel.setText ("Working...", juce::dontSendNotification);
    worker.mailbox().offer ({ command, request });
}

void AdministrationPanel::receive (const juce::var& answer, const juce::String& error)
{
    busy = false;
    // The list is rebuilt from this answer alone, whatever the outcome: an answer without an
    // "invitations" array leaves it empty.
    invitations.clear();
    invitationBox.clear (juce::sendNotificationAsync);

    if (const auto* list = answer["invitations"].getArray())
    {
        for (const auto& invitation : *list)
        {
            // Added before the box item, so that size() yields the item ids: the first invitation
            // gets id 1 at index 0. A combo box keeps id 0 for "nothing selected".
            invitations.add (invitation);
            invitationBox.addItem (invitation["email"].toString() + juce::String (juce::CharPointer_UTF8 (" \xe2\x80\x94 "))
                                       + invitation["status"].toString(),
                                   invitations.size());
        }
    }
    // The first entry is selected after each answer; an earlier choice is not kept. No
    // notification is needed, as showSelected() and controls() are called directly below.
    if (! invitations.isEmpty())
        invitationBox.setSelectedItemIndex (0, juce::dontSendNotification);

    showSelected();
    // A missing "success" counts as failure, and the error text from the request is shown instead
    // of the answer's message.
    statusLabel.setText ((bool) answer.getProperty ("success", false) ? answer["message"].toString() : error,
                         juce::dontSendNotification);
    controls();
}

void AdministrationPanel::controls()
{
    const bool selected = invitationBox.getSelectedItemIndex() >= 0;
    inviteButton.setEnabled (authorized && ! busy);
    refreshButton.setEnabled (authorized && ! busy);
    revokeButton.setEnabled (authorized && ! busy && selected);
    // The text fields depend on busy alone. The toggle and the invitation box stay enabled during
    // a request, which already carries its own copy of the values.
    emailEditor.setEnabled (! busy);
    expiresEditor.setEnabled (! busy);
}

void AdministrationPanel::showSelected()
{
    const auto index = invitationBox.getSelectedItemIndex();
    if (index < 0 || index >= invitations.size())
    {
        // Also reached after authorize (false) if an entry was selected: the box's late
        // notification replaces the cleared details with this text.
        detailsEditor.setText ("No beta invitations.", false);
        return;
    }

    const auto& invitation = invitations.getReference (index);
    detailsEditor.setText (invitation["email"].toString() + "\n\nqmCompose Beta\nStatus: " + invitation["status"].toString()
                               + "\nAccess expires: " + invitation["expires"].toString()
                               + "\n\nRevoking access blocks new downloads at once.",
                           false);
}

void AdministrationPanel::resized()
{
    // Fixed rows take 310 pixels from the top and 80 from the bottom, and the details get the
    // rest. With the margins of 20, a page 700 high leaves them 270.
    auto area = getLocalBounds().reduced (20);
    titleLabel.setBounds (area.removeFromTop (38));
    descriptionLabel.setBounds (area.removeFromTop (38));
    emailLabel.setBounds (area.removeFromTop (24));
    emailEditor.setBounds (area.removeFromTop (32));
    area.removeFromTop (8);
    expiresLabel.setBounds (area.removeFromTop (24));
    expiresEditor.setBounds (area.removeFromTop (32));
    sendEmailToggle.setBounds (area.removeFromTop (32));
    auto buttons = area.removeFromTop (40);
    inviteButton.setBounds (buttons.removeFromLeft (170).reduced (2));
    refreshButton.setBounds (buttons.removeFromLeft (90).reduced (2));
    area.removeFromTop (10);
    invitationBox.setBounds (area.removeFromTop (32));

    // Cut from the bottom upwards, so the status line ends up below the revoke button.
    statusLabel.setBounds (area.removeFromBottom (38));
    revokeButton.setBounds (area.removeFromBottom (34));
    area.removeFromBottom (8);
    detailsEditor.setBounds (area);
}
