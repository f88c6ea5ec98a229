#include "MenuBarLauncher.h"

#include <look/TonebayTheme.h>

#include <platform/Opener.h>

#include <engine/release/ReleaseManifest.h>
#include <engine/storage/InstallPlaces.h>

#include <platform/ui/TrayIcon.h>

namespace
{
// The icon's own size; a tray that gives it less gets it scaled down.
constexpr int iconWidth = 44, iconHeight = 36;

// How long the pointer rests on the item before its label shows, as tooltips do elsewhere.
constexpr int tipDelayMs = 700;

// The label beside the pointer, drawn as the look draws tooltips.
class Tip : public juce::Component
{
public:
    explicit Tip (const juce::String& t) : text (t)
    {
        setOpaque (true);
        setAlwaysOnTop (true);
        setInterceptsMouseClicks (false, false);
        const auto mouse = juce::Desktop::getMousePosition();
        const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForPoint (mouse);
        setBounds (getLookAndFeel().getTooltipBounds (text, mouse, display != nullptr ? display->userArea : juce::Rectangle<int>()));
        addToDesktop (juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresKeyPresses
                      | juce::ComponentPeer::windowIgnoresMouseClicks | juce::ComponentPeer::windowHasDropShadow);
        setVisible (true);
    }

    void paint (juce::Graphics& g) override { getLookAndFeel().drawTooltip (g, text, getWidth(), getHeight()); }

private:
    juce::String text;
};
} // namespace

MenuBarLauncher::MenuBarLauncher()
{
    // The toolkit's tray icon puts itself on the desktop: a window whose timer runs at the
    // display's rate for as long as it exists, shown or not. The item draws in the tray layer's
    // window instead.
    removeFromDesktop();
    setSize (iconWidth, iconHeight);
    tray = std::make_unique<qmPlatform::TrayIcon> (*this);
    tray->onPress = [this]
    {
        hover (false);
        menu();
    };
    tray->onHover = [this] (bool inside) { hover (inside); };
    setAvailability (0, 0);
}

void MenuBarLauncher::hover (bool inside)
{
    tip.reset();
    if (inside)
        startTimer (tipDelayMs);
    else
        stopTimer();
}

void MenuBarLauncher::timerCallback()
{
    stopTimer();
    tip = std::make_unique<Tip> (getTooltip());
}

void* MenuBarLauncher::getNativeHandle() const
{
    return tray != nullptr ? tray->nativeWindow() : nullptr;
}

MenuBarLauncher::~MenuBarLauncher() = default;

juce::Image MenuBarLauncher::iconImage (int updateCount)
{
    juce::Image image (juce::Image::ARGB, iconWidth, iconHeight, true);
    juce::Graphics g (image);
    g.setColour (juce::Colours::black);
    g.setFont (juce::Font (26.0f, juce::Font::bold));
    g.drawText ("qm", juce::Rectangle<int> (0, 0, 40, 35), juce::Justification::centred, true);
    if (updateCount > 0)
        g.fillEllipse (37.0f, 1.0f, 6.0f, 6.0f);
    return image;
}

juce::String MenuBarLauncher::label (int updateCount)
{
    juce::String text ("quillmarkMusic Tonebay");
    if (updateCount != 0)
        text << " - " << updateCount << " updates or installs available";
    return text;
}

void MenuBarLauncher::setAvailability (int updateCount, int installCount)
{
    updates = updateCount;
    installs = installCount;

    icon = iconImage (updates);
    if (tray != nullptr)
        tray->repaint();

    const auto text = label (updates);
    qmTonebayTheme::labelLauncher (getNativeHandle(), text);
    setIconTooltip (text);
    setTooltip (text);
}

void MenuBarLauncher::paint (juce::Graphics& g)
{
    // The letters stand on white, which fills the whole slot: a tray that composites nothing
    // shows the image's transparent parts black.
    g.fillAll (juce::Colours::white);
    g.drawImage (icon, getLocalBounds().toFloat(),
                 juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize);
}

void MenuBarLauncher::mouseDown (const juce::MouseEvent&)
{
    menu();
}

void MenuBarLauncher::menu()
{
    qmPlatform::showTrayMenu (menuItems());
}

juce::File MenuBarLauncher::installedApp (const juce::String& name)
{
    return qmDelivery::installedApp (name);
}

void MenuBarLauncher::addAppEntry (juce::PopupMenu& m, const juce::String& name, const juce::String& sku)
{
    juce::Component::SafePointer<MenuBarLauncher> self (this);
    const auto app = installedApp (name);
    if (app != juce::File())
    {
        // An app that does not start says so, as the library page's Open buttons do.
        m.addItem ("Open " + name, [self, app, name]
        {
            if (! qmPlatform::openApplication (app) && self != nullptr && self->onOpenFailed)
                self->onOpenFailed (name);
        });
        return;
    }

    m.addItem ("Install " + name + "...", [self, sku]
    {
        if (self != nullptr && self->onInstall)
            self->onInstall (sku);
    });
}

juce::PopupMenu MenuBarLauncher::menuItems()
{
    juce::Component::SafePointer<MenuBarLauncher> self (this);
    auto open = [self] (int page)
    {
        return [self, page]
        {
            if (self != nullptr && self->onOpen)
                self->onOpen (page);
        };
    };

    juce::PopupMenu m;
    m.addSectionHeader ("Quillmark Vantry");
    m.addItem ("Plug-ins & presets", open (6));
    m.addItem ("Open Quillmark Vantry", open (0));
    m.addItem (updates != 0 ? "Updates (" + juce::String (updates) + ")" : juce::String ("Updates"), open (3));
    if (installs != 0)
        m.addItem (juce::String (installs) + " product" + (installs != 1 ? "s" : "") + " ready to install", open (3));
    m.addSeparator();
    addAppEntry (m, "qmScore", "music-qmcompose");
    addAppEntry (m, "qmStudio", qmDelivery::dawSku);
    m.addSeparator();
    m.addItem ("Quit Quillmark Vantry", []
    {
        if (juce::JUCEApplicationBase::getInstance() != nullptr)
            juce::JUCEApplicationBase::quit();
    });
    return m;
}
