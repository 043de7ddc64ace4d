/*
 * Declares the overrides through which JUCE asks one object for the drawing, fonts and text boxes
 * of the window's buttons, knobs, menus, alerts and tooltips. The editor installs it on itself,
 * and children without a look-and-feel of their own inherit it. The faceplate's timer rewrites the
 * public tint and then repaints.
 */
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The window's look-and-feel. Per-component variants are chosen by boolean properties:
// "orvendalBypassStyle" and "orvendalIndicatorToggle" on toggle buttons, "orvendalWordValue" on sliders.
class KestruneLookAndFeel : public juce::LookAndFeel_V4
{
public:
    KestruneLookAndFeel();
    ~KestruneLookAndFeel() override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;

    void drawToggleButton (juce::Graphics&, juce::ToggleButton&,
                           bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;
    juce::Font getAlertWindowFont() override;

    void drawPopupMenuSectionHeader (juce::Graphics&, const juce::Rectangle<int>& area,
                                     const juce::String& sectionName) override;
    juce::Font getPopupMenuFont() override;

    juce::Font getLabelFont (juce::Label&) override;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    // The slider takes ownership of the returned label, so each call has to hand back a new one.
    juce::Label* createSliderTextBox (juce::Slider&) override;

    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    // JUCE sizes the tooltip window from the rectangle that getTooltipBounds returned, so both
    // overrides have to agree on the layout of the text.
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

    juce::TextLayout layoutTooltipText (const juce::String& text) const;

    // Tint of the continuous knobs' value arc; the faceplate follows the contour mode with it.
    juce::Colour knobTint;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestruneLookAndFeel)
};
