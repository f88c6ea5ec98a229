#include "TonebayApp.h"

#include <common/AssistantTokenBroker.h>
#include "CatalogHome.h"
#include <modes/InstallModes.h>
#include "PageChecks.h"
#include <modes/ReleaseDescription.h>
#include "TonebaySplash.h"
#include <look/TonebayTheme.h>
#include <common/TonebayVersion.h>
#include "WindowState.h"
#include "touch/UPDDManager.h"
#include "updates/TonebaySelfUpdate.h"

#include <engine/flagship/Flagship.h>
#include <engine/package/PackageVerification.h>
#include <engine/release/ReleaseManifest.h>
#include <engine/settings/Settings.h>

#include <platform/Display.h>
#include <platform/InstanceChannel.h>
#include <platform/Json.h>
#include <platform/QuitSignals.h>
#include <platform/ui/DisplayEvents.h>
#include <platform/ui/KeyboardFocus.h>

namespace
{
// Held from program entry to exit by the one running graphical instance.
std::unique_ptr<qmPlatform::InstanceChannel> instanceChannel;

juce::JUCEApplicationBase* createTonebayApp() { return new TonebayApp(); }

// The application is in front while one of its own windows holds the keyboard focus. On this
// desktop its menus, pop-ups, tooltips and tray item take the focus too, and the toolkit then
// counts the process as in front; opening them does not bring the application forward, as a
// menu-bar item's menu does not on the Mac. None of those appears on the taskbar (the menus,
// pop-ups and tooltips are temporary windows, the tray item a plain one), so only the windows
// that do are asked about. The X server is asked only while the toolkit's flag is set.
bool ownWindowInFront()
{
    if (! juce::Process::isForegroundProcess())
        return false;
    for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
    {
        auto* peer = juce::ComponentPeer::getPeer (i);
        if ((peer->getStyleFlags() & juce::ComponentPeer::windowAppearsOnTaskbar) != 0 && peer->isFocused())
            return true;
    }
    return false;
}

// The toolkit drops a window's paint image after 3 s without painting; when it makes one anew it
// places the window again, and a window manager answers for a framed window with a configure
// notice, which the toolkit takes for the window being dragged by its title bar: it closes the
// open menu, so that the tray item's menu opened by the click that made the window paint (its
// focus or its hover ending) went at once. Painting one pixel of every framed window shown, at
// each tick, keeps their images.
void keepPaintImages()
{
    for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
    {
        auto* peer = juce::ComponentPeer::getPeer (i);
        if ((peer->getStyleFlags() & juce::ComponentPeer::windowIsTemporary) == 0 && peer->getComponent().isVisible())
            peer->repaint ({ 0, 0, 1, 1 });
    }
}
} // namespace

//==============================================================================
TonebayApp::Window::Window (bool withSplash)
    : juce::DocumentWindow ("Quillmark Vantry", juce::Colour (0xff101214), juce::DocumentWindow::allButtons, true)
{
    setUsingNativeTitleBar (true);
    setResizable (true, true);
    setResizeLimits (800, 540, 3840, 2160);
    if (withSplash)
        setContentOwned (new TonebaySplash (true), true);
    else
        setContentOwned (new CatalogHome(), true);
    centreWithSize (1160, 760);
    setVisible (true);
    qmTouch::connectWindow (*this);
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

TonebayApp::Window::~Window()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    qmWindowState::save (*this);
}

void TonebayApp::Window::closeButtonPressed()
{
    setVisible (false);
}

void TonebayApp::Window::setVisible (bool shouldBeVisible)
{
    // A window manager hands a hidden window back to the desktop at its frame's corner, and the
    // toolkit takes that for the window's own place: shown again, the window would stand higher
    // and further left by the frame's size, each time. So it goes back to where it was when it
    // was hidden, once the toolkit has seen the hand-back; placing it also renews the place
    // hint that the window manager follows when it shows the window.
    if (! isFullScreen() && ! isMinimised())
    {
        if (! shouldBeVisible && isVisible())
        {
            placeWhenHidden = getBounds();
        }
        else if (shouldBeVisible && ! isVisible() && ! placeWhenHidden.isEmpty())
        {
            qmPlatform::dispatchQueuedDisplayEvents();
            setBounds (placeWhenHidden);
        }
    }
    juce::DocumentWindow::setVisible (shouldBeVisible);
}

void TonebayApp::Window::focusGained (FocusChangeType)
{
    // Once the toolkit has finished moving the focus.
    juce::Component::SafePointer<Window> self (this);
    juce::MessageManager::callAsync ([self]
    {
        if (self != nullptr)
            self->passFocusOn();
    });
}

void TonebayApp::Window::focusOfChildComponentChanged (FocusChangeType cause)
{
    // At once as the focus comes in; the desktop reports each move later (globalFocusChanged),
    // when a dialog opened by the same press may already hold it.
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (focused != nullptr && focused != this && isParentOf (focused))
        lastFocused = focused;
    juce::DocumentWindow::focusOfChildComponentChanged (cause);
}

void TonebayApp::Window::globalFocusChanged (juce::Component* focused)
{
    if (focused != nullptr)
    {
        // Every move inside the window, not only the focus coming in from outside: handed back,
        // the focus goes where the user left it, on the page that is shown.
        if (isParentOf (focused))
            lastFocused = focused;
        // A dialog: a modal window of its own, which is no menu or other pop-up.
        auto* top = focused->getTopLevelComponent();
        auto* peer = top->getPeer();
        dialogHeldFocus = top != this && top->isCurrentlyModal (false) && peer != nullptr
                          && (peer->getStyleFlags() & juce::ComponentPeer::windowIsTemporary) == 0;
        focusedDialog = dialogHeldFocus ? top : nullptr;
        return;
    }

    const bool dialogClosed = dialogHeldFocus && (focusedDialog == nullptr || ! focusedDialog->isShowing());
    dialogHeldFocus = false;
    if (! isShowing() || isMinimised() || isCurrentlyBlockedByAnotherModalComponent())
        return;
    // Taken only from no window, so never from another program's; focusGained hands it on.
    if (dialogClosed && qmPlatform::keyboardFocusIsNowhere())
        grabKeyboardFocus();
    else
        passFocusOn();
}

void TonebayApp::Window::passFocusOn()
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    auto* peer = getPeer();
    const bool windowHolds = focused == this || (focused == nullptr && peer != nullptr && peer->isFocused());
    if (! windowHolds || isCurrentlyBlockedByAnotherModalComponent())
        return;
    if (lastFocused != nullptr && lastFocused->isShowing() && lastFocused->isEnabled() && lastFocused->getWantsKeyboardFocus())
        lastFocused->grabKeyboardFocus();
    else if (auto* home = dynamic_cast<CatalogHome*> (getContentComponent()))
        home->focusCurrentTab();
}

//==============================================================================
TonebayApp::TonebayApp() = default;
TonebayApp::~TonebayApp() = default;

const juce::String TonebayApp::getApplicationName() { return applicationName; }
const juce::String TonebayApp::getApplicationVersion() { return qmApplicationVersion; }
bool TonebayApp::moreThanOneInstanceAllowed() { return true; }

void TonebayApp::finish (int exitCode)
{
    setApplicationReturnValue (exitCode);
    quit();
}

void TonebayApp::reportResult (bool success, const juce::String& message)
{
    qmLaunch::writeLine ((success ? "PASS: " : "FAIL: ") + message);
    finish (success ? 0 : 1);
}

void TonebayApp::runAssistantToken (const qmLaunch::Selection& selection)
{
    int exitCode = 1;
    if (selection.arguments.size() == 1)
    {
        juce::String token;
        if (qmAssistantBroker::requestScopedToken (selection.arguments[0], token))
        {
            qmLaunch::writeLine (token);
            exitCode = 0;
        }
    }
    finish (exitCode);
}

void TonebayApp::runDeliveryCheck (const qmLaunch::Selection& selection)
{
    const auto package = qmLaunch::argumentFile (selection.arguments[0]);
    const auto fields = selection.mode == qmLaunch::Mode::deliveryContentsCheck ? qmLaunch::BundleFields::all
                                                                                : qmLaunch::BundleFields::pathOnly;
    juce::String message;
    qmDelivery::Release release;
    if (! qmLaunch::readDescribedRelease (qmLaunch::argumentFile (selection.arguments[1]), fields, release, message))
        return reportCheck (false, message);

    const bool valid = selection.mode == qmLaunch::Mode::deliveryContentsCheck
                           ? qmDelivery::verifyContents (package, release, message)
                           : qmDelivery::validateArchive (package, release, message);
    reportCheck (valid, message);
}

void TonebayApp::runFlagshipCheck (const qmLaunch::Selection& selection)
{
    const auto file = qmLaunch::argumentFile (selection.arguments[0]);
    if (selection.mode == qmLaunch::Mode::archiveCheck)
    {
        juce::String message;
        const bool valid = qmInstall::validateArchive (file, message);
        return reportCheck (valid, message);
    }

    juce::String text, message;
    if (! qmLaunch::readReleaseFile (file, "release file", text, message))
        return reportCheck (false, message);

    qmInstall::Release release;
    const bool valid = qmInstall::parseRelease (qmPlatform::parseJson (text), release, message);
    reportCheck (valid, message);
}

void TonebayApp::runInspectInstallation()
{
    const auto inspection = qmInstall::inspect ({});

    juce::Array<juce::var> rows;
    for (const auto& format : inspection.formats)
    {
        auto row = std::make_unique<juce::DynamicObject>();
        row->setProperty ("format", format.name);
        row->setProperty ("installed", format.installed);
        row->setProperty ("version", format.version);
        row->setProperty ("path", format.location.getFullPathName());
        rows.add (juce::var (row.release()));
    }
    auto report = std::make_unique<juce::DynamicObject>();
    report->setProperty ("formats", rows);

    // The toolkit's multi-line form: two blanks per level, CR LF between lines.
    qmLaunch::writeLine (juce::JSON::toString (juce::var (report.release()), false, 15));
    finish (0);
}

void TonebayApp::reportCheck (bool valid, const juce::String& message)
{
    qmLaunch::writeLine ((valid ? "VALID: " : "REJECTED: ") + message);
    finish (valid ? 0 : 1);
}

void TonebayApp::reportPageCheck (bool passed, const char* sentence)
{
    qmLaunch::writeLine ((passed ? "PASS" : "FAIL") + juce::String (sentence));
    finish (passed ? 0 : 1);
}

void TonebayApp::runMenuBarCheck()
{
    // The toolkit's window cannot be built without a display, and without one there is no tray.
    if (! qmPlatform::displayAvailable())
        return reportPageCheck (false, qmLaunch::menuBarSentence);

    window = std::make_unique<Window> (false);
    launcher = std::make_unique<MenuBarLauncher>();
    launcher->onOpen = [this] (int page) { showMain (page); };
    launcher->setAvailability (2, 1);
    const bool ready = qmTonebayTheme::launcherReady (launcher->getNativeHandle());

    window->closeButtonPressed();
    const bool closed = ready && ! window->isVisible();

    // As the menu's "Updates" entry, then its open entry, each with the window closed first.
    launcher->onOpen (CatalogHome::updates);
    auto* home = dynamic_cast<CatalogHome*> (window->getContentComponent());
    const bool updatesShown = closed && window->isVisible() && home != nullptr
                              && home->getCurrentTab() == CatalogHome::updates;

    window->closeButtonPressed();
    launcher->onOpen (CatalogHome::products);
    const bool passed = updatesShown && window->isVisible() && window->getContentComponent() == home
                        && home->getCurrentTab() == CatalogHome::products;

    // The window and the item stay until shutdown(), which saves the window's state as usual.
    reportPageCheck (passed, qmLaunch::menuBarSentence);
}

void TonebayApp::initialise (const juce::String& commandLine)
{
    using qmLaunch::Mode;
    const auto selection = qmLaunch::select (commandLine);

    if (selection.mode == Mode::releaseNotificationCheck)
        return reportPageCheck (qmLaunch::checkReleaseNotification(), qmLaunch::releaseNotificationSentence);

    if (selection.mode == Mode::assistantToken)
        return runAssistantToken (selection);

    if (selection.mode == Mode::tonebayVersion)
    {
        qmLaunch::writeLine (qmApplicationVersion);
        return finish (0);
    }

    if (qmLaunch::runsWithLook (selection.mode))
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&look);
        lookSet = true;
    }

    juce::String message;
    switch (selection.mode)
    {
        case Mode::installProduct:
        {
            const bool installed = qmLaunch::installProduct (selection.arguments[0], message);
            return reportResult (installed, message);
        }
        case Mode::installedNoDownloadCheck:
        {
            const bool verified = qmLaunch::checkInstalledNoDownload (selection.arguments[0], selection.arguments[1], message);
            return reportResult (verified, message);
        }
        case Mode::menuBarCheck:
            return runMenuBarCheck();
        case Mode::layoutCheck:
            return reportPageCheck (qmLaunch::checkLayout(), qmLaunch::layoutSentence);
        case Mode::installVersionsCheck:
            return finish (qmLaunch::checkInstallVersions (selection.arguments[0], selection.arguments[1]));
        case Mode::deliveryContentsCheck:
        case Mode::deliveryArchiveCheck:
            return runDeliveryCheck (selection);
        case Mode::archiveCheck:
        case Mode::releaseCheck:
            return runFlagshipCheck (selection);
        case Mode::inspectInstallation:
            return runInspectInstallation();
        case Mode::graphical:
            return startGraphical (selection.previewSplash);
        case Mode::releaseNotificationCheck:
        case Mode::assistantToken:
        case Mode::tonebayVersion:
            break;   // ended above, before the look-and-feel was set
    }
}

void TonebayApp::startGraphical (bool previewSplash)
{
    // The toolkit's window cannot be built without a display: say so instead of crashing.
    if (! qmPlatform::displayAvailable())
    {
        qmLaunch::writeLine ("Cannot open the Tonebay window: no display is available.");
        return finish (1);
    }

    // Both before the window is built, which shows it a while before the rest is done. An
    // interrupt or a termination request ends the application as a quit from the menu does, so
    // the window's state is saved; until then the signal's default would end it where it stands,
    // and the toolkit's own interrupt handler would leave the quit unknown to the receiver below.
    qmPlatform::quitOnSignals ([] { juce::JUCEApplicationBase::quit(); });

    if (instanceChannel != nullptr)
    {
        // Once a quit is asked for, a launch handed over here would be dropped (the toolkit posts
        // nothing after a quit) or shown just before the window goes: it is told that this
        // instance is ending, and opens its own window after it. A signal counts from its
        // arrival, before the message thread, which may be busy, has acted on it.
        instanceChannel->setReceiver ([] (const juce::String& otherCommandLine)
        {
            return ! qmPlatform::quitSignalled()
                && juce::MessageManager::callAsync ([otherCommandLine]
                   {
                       if (auto* app = juce::JUCEApplicationBase::getInstance())
                           app->anotherInstanceStarted (otherCommandLine);
                   });
        });
    }

    window = std::make_unique<Window> (true);
    // Events read by any call of the X library, the toolkit's own included, are handled at once.
    qmPlatform::handleEventsReadByAnyCall();
    qmShowTonebayUpdateWindows (true);
    qmRunTonebayUpdateTestHook ([] { quit(); });

    launcher = std::make_unique<MenuBarLauncher>();
    launcher->onOpen = [this] (int page) { showMain (page); };
    launcher->onInstall = [this] (const juce::String& sku) { showProduct (sku); };
    launcher->onOpenFailed = [this] (const juce::String& name)
    {
        showMain (CatalogHome::library);
        if (auto* home = window != nullptr ? dynamic_cast<CatalogHome*> (window->getContentComponent()) : nullptr)
            home->appNotOpened (name);
    };
    tooltips = std::make_unique<juce::TooltipWindow> (nullptr, 700);

    if (! previewSplash)
        startTimer (1000);
}

void TonebayApp::shutdown()
{
    // Pages stop their workers as they go; the longest bounded waits among them take 15 and 20
    // seconds. Past this the process ends as it stands, its state file already written.
    const qmPlatform::ExitDeadline deadline (qmSettings::quitBoundMs (quitBoundMs), getApplicationReturnValue());

    stopTimer();
    qmStopTonebayUpdater();
    // A launch from now on would be dropped here: it waits for this process to end instead.
    if (instanceChannel != nullptr)
        instanceChannel->refuseLaunches();
    tooltips.reset();
    launcher.reset();
    window.reset();
    // Cleared only where it was set: asking for it would make the toolkit's desktop (see runsWithLook).
    if (lookSet)
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);

    // Development builds: a shut-down that never ends, as with a worker that never stops, for
    // the test of the bound.
    while (qmSettings::testHangAtQuit())
        juce::Thread::sleep (1000);
}

void TonebayApp::anotherInstanceStarted (const juce::String&)
{
    showMain (0);
}

void TonebayApp::systemRequestedQuit()
{
    quit();
}

void TonebayApp::createHome()
{
    auto home = std::make_unique<CatalogHome>();
    home->onAvailability = [this] (int badge, int installs)
    {
        if (launcher != nullptr)
            launcher->setAvailability (badge, installs);
    };
    window->setContentOwned (home.release(), true);
    window->centreWithSize (1160, 760);
    qmWindowState::restore (*window);
    // The splash had nothing to focus: the window kept the focus itself.
    window->passFocusOn();
}

void TonebayApp::showMain (int page)
{
    if (window == nullptr)
        return;

    if (dynamic_cast<CatalogHome*> (window->getContentComponent()) == nullptr)
        createHome();

    window->setVisible (true);
    window->toFront (true);

    if (auto* home = dynamic_cast<CatalogHome*> (window->getContentComponent()))
        home->openTab (page);
}

void TonebayApp::showProduct (const juce::String& sku)
{
    showMain (CatalogHome::products);
    if (auto* home = window != nullptr ? dynamic_cast<CatalogHome*> (window->getContentComponent()) : nullptr)
        home->showProduct (sku);
}

void TonebayApp::timerCallback()
{
    keepPaintImages();
    if (window != nullptr)
        if (auto* peer = window->getPeer())
            qmTonebayTheme::enforceNativeDark (peer->getNativeHandle());

    const bool foreground = ownWindowInFront();
    // Asking about the focus, and the window's appearance above, read from the X connection.
    qmPlatform::dispatchQueuedDisplayEventsSoon();
    if (window != nullptr)
    {
        if (dynamic_cast<CatalogHome*> (window->getContentComponent()) == nullptr)
            createHome();
        else if (! window->isVisible() && foreground && ! wasForeground)
            showMain (CatalogHome::products);
    }
    wasForeground = foreground;
}

int TonebayApp::launch (int argc, char* argv[])
{
    juce::JUCEApplicationBase::createInstance = &createTonebayApp;

    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::CharPointer_UTF8 (argv[i]));
    const auto commandLine = qmLaunch::commandLineOf (arguments);

    if (qmLaunch::singleInstance (commandLine))
    {
        auto claim = qmPlatform::InstanceChannel::Claim::unavailable;
        // An ending instance is waited for as long as its shut-down may take, and a little more.
        instanceChannel = qmPlatform::InstanceChannel::claim (qmPlatform::InstanceChannel::defaultFolder(),
                                                              applicationName, commandLine, claim,
                                                              qmSettings::quitBoundMs (quitBoundMs) + 5000);
        if (claim == qmPlatform::InstanceChannel::Claim::handedOver
            || claim == qmPlatform::InstanceChannel::Claim::busy)
            return 0;
    }

    qmPlatform::keepUnsetDisplayUnopened();
    const int exitCode = juce::JUCEApplicationBase::main (argc, (const char**) argv);
    instanceChannel.reset();
    return exitCode;
}
