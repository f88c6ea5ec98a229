#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The application's dark look: fixed palette colours and text buttons drawn as rounded,
    outlined pills with a bold font sized from the button's height. Every control that holds the
    keyboard focus (button, checkbox, tab, chooser, text box, and a list or scrolling frame that
    asks for a focus outline) gets a focus ring 2 pixels wide, in the accent colour or, on a ground too close to
    it, in white; in the look's dialogs
    Space presses the focused button, and a dialog's icon stands whole in its column left of the
    text. The selected tab of a tab bar is marked with a bar in the accent colour and white text. */
class TonebayLook : public juce::LookAndFeel_V4
{
public:
    TonebayLook();
    ~TonebayLook() override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted,
                           bool shouldDrawButtonAsDown) override;
    void drawAlertBox (juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea,
                       juce::TextLayout&) override;
    void drawTabButton (juce::TabBarButton&, juce::Graphics&, bool isMouseOver, bool isMouseDown) override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    /** The ring of a list or a scrolling frame (juce::Component::setHasFocusOutline): laid over its
        edges; of a component that embeds another program's window (a web page), laid around it. */
    std::unique_ptr<juce::FocusOutline> createFocusOutlineForComponent (juce::Component&) override;
    /** An open chooser's list jumps by typed letters, Home, End, Page Up and Page Down
        (KeyboardUse::jumpInOpenChooser); and when a menu has gone, its window gives the display's
        focus back to the program's window, for the component that had the focus, should the
        menu have taken it (as a click into it does without a window manager). */
    void preparePopupMenuWindow (juce::Component&) override;
    juce::AlertWindow* createAlertWindow (const juce::String& title, const juce::String& message,
                                          const juce::String& button1, const juce::String& button2,
                                          const juce::String& button3, juce::MessageBoxIconType iconType,
                                          int numButtons, juce::Component* associatedComponent) override;

    /** The accent of the brand badge and the web pages: the focus ring's colour and the selected tab's mark. */
    static constexpr juce::uint32 accentColour = 0xffe34f60;
    /** The focus ring's colour on `ground`: the accent where it contrasts at least 3:1 with the
        ground, otherwise white or black, whichever contrasts more. A translucent ground counts as
        laid over the window's background. */
    static juce::Colour focusRingColour (juce::Colour ground);
    /** The focus ring's width in pixels. */
    static constexpr float focusRingWidth = 2.0f;

    /** Where a dialog's icon stands: inside the 80-pixel column left of its text, below the top. */
    static juce::Rectangle<float> alertIconArea();

    /** The depth of the bar that marks the selected tab, along its edge next to the content. */
    static constexpr int selectedTabBarDepth = 3;

    /** The height of a text button's font: 0.42 of the button's height, from 12 to 15 pixels. */
    static float textButtonFontHeight (int buttonHeight);

    /** The filled area of a button: its bounds moved in by half a pixel on every side. */
    static juce::Rectangle<float> buttonArea (juce::Rectangle<int> localBounds);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TonebayLook)
};

/** Draws the maker's two-colour word mark ("quillmark" white, "Music" red) left-aligned into the
    box at (x, y), 750 pixels wide and 1.45 font heights tall. Message thread. */
void drawQuillmarkBrand (juce::Graphics& g, float x, float y, float height);

/** The word mark as attributed text, as drawQuillmarkBrand() draws it. */
juce::AttributedString quillmarkBrandText (float height);
