// qm-bench-bare-window: the floor this toolkit allows, for bench/idle/wakeups. A window of the
// same toolkit, built with the same settings as the application (the same library of the toolkit's
// modules), that does nothing: a document window with the native title bar, 1160 x 760, filled
// with one colour. SIGUSR1 takes it off the desktop (as the application's window closed to the
// tray), SIGUSR2 puts it back; SIGTERM ends it.
//
//   qm-bench-bare-window --close WINDOW   asks a window to close (WM_DELETE_WINDOW), as a window
//                                         manager's close button does, and ends

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace
{
int signalPipe[2] = { -1, -1 };

void forward (int signalNumber)
{
    const char c = (char) signalNumber;
    [[maybe_unused]] const auto written = ::write (signalPipe[1], &c, 1);
}

class Face : public juce::Component
{
public:
    Face() { setSize (1160, 760); }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff101214)); }
};

class BareWindow : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "qm-bench-bare-window"; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        window = std::make_unique<juce::DocumentWindow> ("Bare toolkit window", juce::Colour (0xff101214),
                                                         juce::DocumentWindow::allButtons, true);
        window->setUsingNativeTitleBar (true);
        window->setContentOwned (new Face(), true);
        window->centreWithSize (1160, 760);
        window->setVisible (true);

        if (::pipe (signalPipe) != 0)
            return;
        juce::LinuxEventLoop::registerFdCallback (signalPipe[0], [this] (int fd)
        {
            char c = 0;
            if (::read (fd, &c, 1) != 1)
                return;
            if (c == SIGTERM)
                quit();
            else if (c == SIGUSR1)
                window->removeFromDesktop();
            else if (c == SIGUSR2)
            {
                window->addToDesktop();
                window->setVisible (true);
            }
        });
        for (const int s : { SIGTERM, SIGUSR1, SIGUSR2 })
            std::signal (s, forward);
    }

    void shutdown() override { window.reset(); }
    void systemRequestedQuit() override { quit(); }

private:
    std::unique_ptr<juce::DocumentWindow> window;
};
} // namespace

int closeWindow (const char* id)
{
    ::Display* d = XOpenDisplay (nullptr);
    if (d == nullptr)
        return 1;
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = (::Window) std::strtoul (id, nullptr, 0);
    event.xclient.message_type = XInternAtom (d, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) XInternAtom (d, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent (d, event.xclient.window, False, NoEventMask, &event);
    XSync (d, False);
    XCloseDisplay (d);
    return 0;
}

int main (int argc, char* argv[])
{
    if (argc == 3 && std::strcmp (argv[1], "--close") == 0)
        return closeWindow (argv[2]);
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return new BareWindow(); };
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
