#include "MenuBarLauncher.h"

#include <look/TonebayTheme.h>

#include <platform/Opener.h>

#include <engine/storage/InstallPlaces.h>

#include <platform/ui/TrayIcon.h>

namespace
{
// The icon's own size; a tray that gives it less gets it scaled down.
constexpr int iconWidth = 44, iconHeight = 36;
} // namespace

MenuBarLauncher::MenuBarLauncher()
{
    setSize (iconWidth, iconHeight);
    setAvailability (0, 0);
    tray = std::make_unique<qmPlatform::TrayIcon> (*this);
    // The toolkit drops a window's paint image after 3 s without painting; when it makes one anew
    // it places the window again, which rewrites its size hints. A GTK tray then shrinks the
    // item's slot to 1 pixel for good, and a window manager answers for a framed window with a
    // configure notice, which the toolkit takes for the window being dragged by its title bar:
    // it closes the open menu, so that the menu opened by the click that made the window paint
    // (its focus or its hover ending) went at once. Painting the icon, and one pixel of every
    // framed window shown, each second keeps their images.
    startTimer (1000);
}

void MenuBarLauncher::timerCallback()
{
    repaint();
    for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
    {
        auto* peer = juce::ComponentPeer::getPeer (i);
        if ((peer->getStyleFlags() & juce::ComponentPeer::windowIsTemporary) == 0 && peer->getComponent().isVisible())
            peer->repaint ({ 0, 0, 1, 1 });
    }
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
    repaint();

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
        m.addItem ("Open " + name, [app] { qmPlatform::openApplication (app); });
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
    addAppEntry (m, "qmStudio", "music-qmstudio");
    m.addSeparator();
    m.addItem ("Quit Quillmark Vantry", []
    {
        if (juce::JUCEApplicationBase::getInstance() != nullptr)
            juce::JUCEApplicationBase::quit();
    });
    return m;
}
