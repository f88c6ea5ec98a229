/*
 * Runs the administration panel against the local DevServices, which record each request so that
 * its body and headers can be checked. The token saved in an in-memory store decides who is signed
 * in, while authorize tells the panel whether it may send at all. Requests run on a worker thread,
 * so the tests pump the message loop until the request has arrived and the panel is no longer
 * busy. One long test follows the invitations through listing, inviting, revoking, refusal and
 * loss of access, each step building on the state left by the last; a second destroys the panel
 * during a stalled request.
 */
#include <admin/AdministrationPanel.h>

#include <support/Json.h>
#include <support/ThreadNames.h>
#include <support/page/PageTest.h>

#include <platform/TokenStore.h>
#include <engine/services/AccountService.h>

using qmTestJson::object;

namespace
{
const juce::String listPath ("/wp-json/quillmark-delivery/v1/admin-beta-list");
const juce::String invitePath ("/wp-json/quillmark-delivery/v1/admin-beta-invite");
const juce::String revokePath ("/wp-json/quillmark-delivery/v1/admin-beta-revoke");
const juce::String dash (juce::CharPointer_UTF8 (" \xe2\x80\x94 "));

class AdministrationPage : public PageTest
{
protected:
    void SetUp() override
    {
        PageTest::SetUp();
        signInAs (DevServices::staffToken);
    }

    void TearDown() override
    {
        // The viewport does not own the panel and the window shows the viewport, so the fixture
        // releases all three itself, before the base class takes down what they run on.
        panel.reset();
        window.reset();
        frame.reset();
        PageTest::TearDown();
    }

    void signInAs (const juce::String& token) { tokens.save (qmPellar::tokenService, qmPellar::tokenAccount, token); }

    /** Makes the page and shows it as the home window of that size would (a tall page). */
    void open (int width = 1160, int height = 760)
    {
        // A second call keeps the same panel with its list and status, and renews only the window
        // and viewport around it.
        if (panel == nullptr)
            panel = std::make_unique<AdministrationPanel>();
        window.reset();
        frame = std::make_unique<juce::Viewport>();
        frame->setViewedComponent (panel.get(), false);
        // At 1160x760 the frame is 951x655 and the panel 937x641. At 800x540 the frame is 633x435
        // and the panel 619 wide; its height is first raised to 560, then to 1060 because the
        // width is below 850, so the page scrolls.
        const int frameWidth = width - (width < 1000 ? 166 : 208) - 1;
        const int frameHeight = height - 105;
        const int w = juce::jmax (frameWidth - 14, 600);
        const int h = juce::jmax (frameHeight - 14, 560);
        panel->setSize (w, w < 850 ? juce::jmax (h, 1060) : h);
        show (*frame, frameWidth, frameHeight);
    }

    template <typename T = juce::Component>
    T& get (const juce::String& id) { return componentById<T> (*panel, id); }

    juce::String status() { return get<juce::Label> ("status").getText(); }
    juce::String details() { return get<juce::TextEditor> ("details").getText(); }
    juce::ComboBox& box() { return get<juce::ComboBox> ("invitations"); }

    juce::StringArray items()
    {
        juce::StringArray texts;
        // The item ID goes into the text so that a comparison covers the numbering as well as the
        // wording and order.
        for (int i = 0; i < box().getNumItems(); ++i)
            texts.add (juce::String (box().getItemId (i)) + ": " + box().getItemText (i));
        return texts;
    }

    bool enabled (const juce::String& id) { return get (id).isEnabled(); }

    /** A click, then the answer to the request it sent to `path`. */
    void press (const juce::String& id, const juce::String& path)
    {
        // The click is delivered later through the message loop, so the panel is still idle just
        // after triggerClick; waiting for the request count to grow keeps the idle check from
        // passing too early. A failed ASSERT here leaves only this helper, not the test that
        // called it.
        const auto before = services.requestsTo (path).size();
        get<juce::Button> (id).triggerClick();
        ASSERT_TRUE (pumpUntil ([&] { return services.requestsTo (path).size() > before && ! panel->isBusy(); }));
    }

    qmPlatform::MemoryTokenStore tokens;
    // Refers to tokens, so it is declared after it; the panel comes later still and is destroyed
    // before both.
    qmPlatform::ScopedTokenStore useTokens { tokens };
    std::unique_ptr<AdministrationPanel> panel;
    std::unique_ptr<juce::Viewport> frame;
};
} // namespace

TEST_F (AdministrationPage, InvitesListsAndRevokesForStaffOnly)
{
    open();
    EXPECT_FALSE (enabled ("invite") || enabled ("refresh") || enabled ("revoke"));
    EXPECT_TRUE (enabled ("email") && enabled ("expires") && enabled ("send-email") && enabled ("invitations"));
    // Queued directly, past the disabled buttons: without access the panel must send nothing, and
    // the 200 ms give a wrongly sent request time to arrive.
    panel->queue ("admin-beta-list");
    pumpFor (200);
    EXPECT_EQ (services.requestsTo (listPath).size(), 0);

    // Access given: the list is asked for once, however often access is confirmed meanwhile.
    panel->authorize (true);
    panel->authorize (true);
    // Checked before the loop is pumped, so authorize itself must have made the panel busy and
    // disabled the input fields too.
    EXPECT_TRUE (panel->isBusy());
    EXPECT_EQ (status(), "Working...");
    EXPECT_FALSE (enabled ("invite") || enabled ("email"));
    ASSERT_TRUE (pumpUntil ([&] { return ! panel->isBusy(); }));
    const auto listed = services.requestsTo (listPath);
    ASSERT_EQ (listed.size(), 1);
    EXPECT_EQ (listed[0]["body"].toString(), "{}");
    EXPECT_EQ (DevServices::headerLines (listed[0], { "Authorization" }),
               juce::StringArray (juce::String ("Authorization: Bearer ") + DevServices::staffToken));
    EXPECT_EQ (items(), juce::StringArray ("1: tester@quillmark.test" + dash + "active"));
    EXPECT_EQ (box().getSelectedItemIndex(), 0);
    EXPECT_EQ (details(), "tester@quillmark.test\n\nqmCompose Beta\nStatus: active\nAccess expires: 2026-12-31\n\n"
                          "Revoking access blocks new downloads at once.");
    EXPECT_EQ (status(), "1 beta invitations.");
    EXPECT_TRUE (enabled ("invite") && enabled ("refresh") && enabled ("revoke"));

    // Two invitations: the address trimmed, an empty expiry sent as it is, a new request id each.
    get<juce::TextEditor> ("email").setText ("  new.tester@quillmark.test \t");
    press ("invite", invitePath);
    EXPECT_EQ (status(), "Invitation sent to new.tester@quillmark.test.");
    get<juce::TextEditor> ("email").setText ("second@quillmark.test");
    get<juce::TextEditor> ("expires").setText (" 2027-01-31 ");
    get<juce::Button> ("send-email").setToggleState (false, juce::dontSendNotification);
    press ("invite", invitePath);
    EXPECT_EQ (status(), "Beta access granted to second@quillmark.test.");
    EXPECT_EQ (get<juce::TextEditor> ("email").getText(), "second@quillmark.test");

    const auto invites = services.requestsTo (invitePath);
    ASSERT_EQ (invites.size(), 2);
    juce::StringArray requestIds;
    // The bodies are compared as text up to the request ID, which differs on each run; key order
    // and spacing therefore matter.
    const juce::String expected[] = { "{\"email\": \"new.tester@quillmark.test\", \"expires\": \"\", \"send_email\": true, \"request_id\": \"",
                                      "{\"email\": \"second@quillmark.test\", \"expires\": \"2027-01-31\", \"send_email\": false, \"request_id\": \"" };
    for (int i = 0; i < 2; ++i)
    {
        const auto sent = invites[i]["body"].toString();
        EXPECT_TRUE (sent.startsWith (expected[i])) << sent;
        const auto id = juce::JSON::parse (sent)["request_id"].toString();
        EXPECT_EQ (id.length(), 32);
        EXPECT_TRUE (id.containsOnly ("0123456789abcdef")) << id;
        requestIds.addIfNotAlreadyThere (id);
    }
    // Duplicates are not added above, so a size of 2 shows that the two IDs differ.
    EXPECT_EQ (requestIds.size(), 2);
    const juce::StringArray three { "1: tester@quillmark.test" + dash + "active", "2: new.tester@quillmark.test" + dash + "active",
                                    "3: second@quillmark.test" + dash + "active" };
    EXPECT_EQ (items(), three);

    ASSERT_TRUE (screenshot (display, screenshotFile ("administration-1160x760.png")).isValid());
    open (800, 540);
    ASSERT_TRUE (screenshot (display, screenshotFile ("administration-800x540.png")).isValid());

    // Revoke the invitation selected at the moment of the click.
    box().setSelectedItemIndex (1);
    ASSERT_TRUE (pumpUntil ([&] { return details().startsWith ("new.tester@quillmark.test\n"); }));
    press ("revoke", revokePath);
    ASSERT_EQ (services.requestsTo (revokePath).size(), 1);
    EXPECT_EQ (services.requestsTo (revokePath)[0]["body"].toString(), "{\"license_id\": \"L-1002\", \"customer_id\": \"C-2002\"}");
    EXPECT_EQ (status(), "Access revoked for new.tester@quillmark.test.");
    EXPECT_EQ (items()[1], "2: new.tester@quillmark.test" + dash + "revoked");

    // A refused request shows the service's sentence and empties the list.
    get<juce::TextEditor> ("email").setText ("not an address");
    // press waits for a request, so this also shows that the panel leaves the address check to the
    // service.
    press ("invite", invitePath);
    EXPECT_EQ (status(), "Enter a valid email address.");
    EXPECT_EQ (items(), juce::StringArray());
    EXPECT_EQ (details(), "No beta invitations.");
    EXPECT_FALSE (enabled ("revoke"));

    // Access withdrawn: the list goes and nothing can be sent.
    press ("refresh", listPath);
    ASSERT_EQ (box().getNumItems(), 3);
    panel->authorize (false);
    EXPECT_EQ (box().getNumItems(), 0);
    EXPECT_TRUE (panel->getInvitations().isEmpty());
    EXPECT_FALSE (enabled ("invite") || enabled ("refresh") || enabled ("revoke"));
    // The box and the invitations are empty as soon as authorize returns, but the details text may
    // follow later, hence the wait.
    ASSERT_TRUE (pumpUntil ([&] { return details() == "No beta invitations."; }));

    // A customer's session: the service refuses.
    signInAs (DevServices::customerToken);
    // The panel is told it has access, yet the service judges the token sent with the request and
    // refuses.
    panel->authorize (true);
    ASSERT_TRUE (pumpUntil ([&] { return ! panel->isBusy(); }));
    EXPECT_EQ (status(), "Your account cannot manage beta invitations.");
    EXPECT_EQ (items(), juce::StringArray());
    EXPECT_EQ (details(), "No beta invitations.");
}

TEST_F (AdministrationPage, GoesWithinItsBoundWhileARequestHangs)
{
    ASSERT_TRUE (services.fault (listPath, "stall", object ({ { "delay_ms", 60000 } })));
    open();
    panel->authorize (true);
    // Waits until the service has the request, so that the worker is truly held by the stalled
    // answer when the panel is destroyed.
    ASSERT_TRUE (pumpUntil ([&] { return services.requestsTo (listPath).size() == 1; }));
    // Linux keeps at most 15 characters of a thread's name, which is the length of this text.
    ASSERT_TRUE (threadNames().contains ("Tonebay adminis"));

    // Left alone, the request would hold the worker for the client's 15 s limit.
    const auto started = juce::Time::getMillisecondCounterHiRes();
    panel.reset();
    // The 10 s bound lies below the client's 15 s limit, so a destructor that merely waited for
    // the request to time out would fail here.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 10000.0);
    // The worker must have ended by the time the destructor returns, not just been left behind to
    // finish alone.
    EXPECT_FALSE (threadNames().contains ("Tonebay adminis"));
}
