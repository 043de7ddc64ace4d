/*
 * Declares the selector card and its lamp button. The parameter is the single source of truth:
 * selectedMode and the glow levels are display state that timerCallback() derives from it, so they
 * can trail it by a tick or more.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "ParameterAttachments.h"

#include <memory>

/** The release-contour selector: three lamp buttons whose lights glide to the mode that the
    parameter holds, whoever set it. */
class ContourCard : public juce::Component,
                    public juce::Timer
{
public:
    /* Sizes the glow array and the mode table and bounds modeFromValue(), so a new mode needs a
       table row and a wider row layout. */
    static constexpr int kNumModes = 3;
    static constexpr int kUiTimerIntervalMs = 33;

    class ModeButton : public juce::Button
    {
    public:
        ModeButton (const juce::String& name, juce::Colour colour);
        ~ModeButton() override = default;

        void focusGained (juce::Component::FocusChangeType cause) override;
        void focusLost (juce::Component::FocusChangeType cause) override;
        void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

        const juce::Colour colour;
        /* Written by the card's timer, from 0 for dark to 1 for fully lit. */
        float glow = 0.0f;
        bool keyboardFocusShown = false;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModeButton)
    };

    ContourCard (juce::AudioProcessorValueTreeState& apvts, const juce::String& parameterId);
    ~ContourCard() override = default;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    /** The mode that a plain parameter value selects: rounded half away from zero, clamped to 0..2. */
    static int modeFromValue (float plainValue) noexcept;

    int getSelectedMode() const noexcept { return selectedMode; }
    /* Neither this nor getButton() checks its index; pass 0 to kNumModes - 1. */
    float getModeLevel (int mode) const noexcept { return glow[mode]; }
    ModeButton& getButton (int mode) const noexcept { return *buttons.getUnchecked (mode); }

private:
    int readMode() const noexcept;

    juce::AudioProcessorValueTreeState& apvts;
    const juce::String parameterId;
    juce::Slider slider;
    /* Declared after the slider so that it is destroyed before the control it is attached to. */
    std::unique_ptr<KestruneAttachments::SliderAttachment> attachment;
    juce::OwnedArray<ModeButton> buttons;
    int selectedMode = 0;
    float glow[kNumModes] {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ContourCard)
};
