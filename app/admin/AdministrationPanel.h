#pragma once

#include <common/PageWorker.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <initializer_list>
#include <utility>

/** The staff page "Beta invitations": invite a user to the composition app's beta by e-mail
    address with an optional expiry date, list the invitations, and revoke the selected one.

    Each of these is one request to the delivery service with the session token, sent by the
    page's worker ("Tonebay administration"); the answer comes back to the message thread and
    replaces the list. The page acts only while the home window has told it that the account has
    administration access (authorize()); the service judges every request. One request at a time:
    a command is refused while one is queued or running.

    Child component IDs, for tests and tools: "title", "description", "email", "expires",
    "send-email", "invite", "refresh", "invitations", "details", "revoke", "status".
    Message thread, but for the worker. */
class AdministrationPanel : public juce::Component
{
public:
    /** The longest the page waits for its worker when it goes. The worker's request is cancelled
        at once, so it normally ends within a tenth of a second; the bound only covers a keyring
        that does not answer. */
    static constexpr int shutdownBoundMs = 20000;

    /** Builds the widgets (the three buttons disabled) and starts the worker. */
    AdministrationPanel();

    /** Cancels a request under way and joins the worker, waiting at most shutdownBoundMs. */
    ~AdministrationPanel() override;

    /** Whether the signed-in account has administration access. False empties the list and the
        details; true asks for the current list when no request is pending. */
    void authorize (bool allowed);

    /** Sends "admin-beta-invite", "admin-beta-list" or "admin-beta-revoke" with its body, unless
        the page is not authorized, a request is pending, or (revoke) no invitation is selected. */
    void queue (const juce::String& command);

    /** A request body; see jsonBody(). */
    static juce::var body (std::initializer_list<std::pair<const char*, juce::var>> members);

    /** Enables the widgets by the access, the pending request and the selection. */
    void controls();

    /** Shows the selected invitation's details, or "No beta invitations.". */
    void showSelected();

    bool isBusy() const noexcept { return busy; }
    bool isAuthorized() const noexcept { return authorized; }
    const juce::Array<juce::var>& getInvitations() const noexcept { return invitations; }

    void resized() override;

private:
    /** One request for the worker. */
    struct Command
    {
        juce::String word;
        juce::var body;
    };

    void receive (const juce::var& answer, const juce::String& error);

    juce::Label titleLabel;
    juce::Label descriptionLabel;
    juce::Label emailLabel;
    juce::Label expiresLabel;
    juce::Label statusLabel;
    juce::TextEditor emailEditor;
    juce::TextEditor expiresEditor;
    juce::TextEditor detailsEditor;
    juce::ComboBox invitationBox;
    juce::TextButton inviteButton { "Invite beta user" };
    juce::TextButton refreshButton { "Refresh" };
    juce::TextButton revokeButton { "Revoke selected access" };
    juce::ToggleButton sendEmailToggle { "Send invitation email" };

    juce::Array<juce::var> invitations;
    bool authorized = false;
    bool busy = false;

    // Made before the worker starts; the worker only copies it.
    juce::Component::SafePointer<AdministrationPanel> self;
    PageWorker<Command> worker { "Tonebay administration" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AdministrationPanel)
};
