#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "ParameterAttachments.h"

#include <memory>
#include <optional>

/** Looks the parameter up and writes its unit label and whether its range spans both sides of 0.
    An unknown ID leaves both out-arguments unchanged. */
void readParameterPresentation (juce::AudioProcessorValueTreeState& apvts,
                                const juce::String& parameterId,
                                juce::String& unit,
                                bool& bipolar);

/** The transient readout text of the slider's current value: the parameter's own value text,
    a plus sign for positive bipolar values, then the unit (glued on when it starts with a colon). */
juce::String formatTransientValue (juce::Slider& slider, const juce::String& unit, bool bipolar);

/** A titled knob bound to one float parameter, with a fading value readout and an inline
    value editor opened by a right click or Ctrl-click. */
class ParameterCard : public juce::Component,
                      public juce::Timer
{
public:
    struct Config
    {
        juce::String label;
        juce::String parameterId;
        juce::String tooltip;
    };

    static constexpr int kReadoutHoldTicks = 22;
    static constexpr int kUiTimerIntervalMs = 33;
    static constexpr float kRotaryStart = juce::MathConstants<float>::pi * 0.75f;
    static constexpr float kRotaryEnd = juce::MathConstants<float>::pi * 2.25f;

    /** The card's knob. A press that opens the value field belongs to the card, not to the knob:
        the knob takes no drag from it (a host would take the empty gesture for a touch), and a
        second such press makes no double click that resets it. JUCE's slider ignores the drag and
        the release of a press it did not take. */
    class Knob : public juce::Slider
    {
    public:
        Knob() = default;

        void mouseDown (const juce::MouseEvent& e) override;
        void mouseDoubleClick (const juce::MouseEvent& e) override;

    private:
        bool pressOpensValueEditor = false;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Knob)
    };

    ParameterCard (juce::AudioProcessorValueTreeState& apvts, Config config);
    ~ParameterCard() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    /** True for the clicks that open the value editor: the right button, or any button with Ctrl
        held. JUCE counts Ctrl as a popup-menu click only on macOS, so Ctrl is tested on its own. */
    static bool isValueEditorClick (const juce::ModifierKeys& mods) noexcept;

    /** Turns the editor's text into a value for the knob, or nothing when the text does not start
        with a number: such text would otherwise read as 0 and silently move the parameter. */
    static std::optional<double> valueFromEditorText (juce::Slider& slider, const juce::String& text);

    const Config& getConfig() const noexcept { return config; }
    juce::Slider& getSlider() noexcept { return slider; }
    juce::TextEditor* getValueEditor() const noexcept { return valueEditor.get(); }
    const juce::String& getUnitLabel() const noexcept { return unitLabel; }
    bool isBipolar() const noexcept { return bipolar; }
    float getReadoutAlpha() const noexcept { return readoutAlpha; }
    int getReadoutHoldTicks() const noexcept { return readoutHoldTicks; }

private:
    void openValueEditor();
    void closeValueEditor (bool commit);
    void showReadout();
    juce::Rectangle<int> valueEditorBounds() const;

    Config config;
    Knob slider;
    juce::RangedAudioParameter* parameter = nullptr;
    std::unique_ptr<KestruneAttachments::SliderAttachment> attachment;
    std::unique_ptr<juce::TextEditor> valueEditor;
    juce::String unitLabel;
    bool bipolar = false;
    bool dragging = false;
    float readoutAlpha = 0.0f;
    int readoutHoldTicks = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterCard)
};
