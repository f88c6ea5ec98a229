#pragma once

#include <modes/LaunchModes.h>
#include "MenuBarLauncher.h"
#include <look/TonebayLook.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** The application object: identity, the command-line modes and the graphical application. */
class TonebayApp : public juce::JUCEApplication, private juce::Timer
{
public:
    static constexpr const char* applicationName = "quillmarkMusic Tonebay";

    /** How long the shut-down may take before the process ends as it stands, in release builds
        (development builds may set another bound for tests). */
    static constexpr int quitBoundMs = 45000;

    /** The main window, showing the start-up splash or the home window. Closing it only hides it;
        the application lives on in the menu bar. Its destructor saves its place and size. */
    class Window : public juce::DocumentWindow, private juce::FocusChangeListener
    {
    public:
        explicit Window (bool withSplash);
        ~Window() override;
        void closeButtonPressed() override;

        /** Hidden and shown again, the window comes back where it was. */
        void setVisible (bool shouldBeVisible) override;

        /** While the window itself holds the keyboard focus, from which Tab moves nothing, or no
            component does while the window holds the desktop's focus, hands it on: to the
            component inside that had it last, while that can take it, or else to the shown page's
            tab. The toolkit leaves it with the window when the window is shown, and with no
            component when the focused one is disabled or hidden. */
        void passFocusOn();

        void focusGained (FocusChangeType) override;
        void focusOfChildComponentChanged (FocusChangeType) override;

    private:
        // Once the toolkit has moved the focus. Without a window manager, a dialog that closes
        // leaves the desktop's focus with no window: the window takes it back then.
        void globalFocusChanged (juce::Component* focused) override;

        // Where the window was when it was last hidden; empty before.
        juce::Rectangle<int> placeWhenHidden;
        juce::Component::SafePointer<juce::Component> lastFocused;
        // The dialog that held the keyboard focus last, while no component has held it since.
        juce::Component::SafePointer<juce::Component> focusedDialog;
        bool dialogHeldFocus = false;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Window)
    };

    TonebayApp();
    ~TonebayApp() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;

    /** Always true: the single-instance rule and the hand-over of a second launch are enforced
        before the toolkit starts (see launch()), because the toolkit's own lock and broadcast
        do not work on this platform. */
    bool moreThanOneInstanceAllowed() override;

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;
    void systemRequestedQuit() override;

    /** Shows the main window in front, on the home window's page with the given index, creating
        the home window first while the splash shows. Message thread. */
    void showMain (int page);

    /** Replaces the window's content with a new home window, centred at 1160 x 760, then moved to
        the saved place and size. Only while a window exists. Message thread. */
    void createHome();

    /** The result line of the engine modes: "PASS: " or "FAIL: " and the message; exit code 0 or 1;
        then quits. */
    void reportResult (bool success, const juce::String& message);

    /** The program entry: applies the single-instance rule, hands a second launch over to the
        running instance, and otherwise runs the toolkit with this application. */
    static int launch (int argc, char* argv[]);

private:
    void timerCallback() override;
    void finish (int exitCode);
    void runAssistantToken (const qmLaunch::Selection& selection);
    void runDeliveryCheck (const qmLaunch::Selection& selection);
    void runFlagshipCheck (const qmLaunch::Selection& selection);
    void runInspectInstallation();
    void reportCheck (bool valid, const juce::String& message);
    void reportPageCheck (bool passed, const char* sentence);
    void runMenuBarCheck();
    void startGraphical (bool previewSplash);
    void showProduct (const juce::String& sku);

    TonebayLook look;
    bool lookSet = false;
    std::unique_ptr<Window> window;
    std::unique_ptr<MenuBarLauncher> launcher;
    // Shows the tooltips of the window's controls (the tray item shows its label itself).
    std::unique_ptr<juce::TooltipWindow> tooltips;
    bool wasForeground = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TonebayApp)
};
