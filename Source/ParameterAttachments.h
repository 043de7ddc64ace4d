#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "PluginProcessor.h"

#include <memory>

// The editor's controls attach to their parameters without the undo manager. A host may save or
// restore the state on a thread of its own, and those paths meet the undo history under the
// processor's state lock; an attachment would begin its transactions outside that lock. The
// processor begins them instead, under it, just before each gesture: JUCE's gesture listeners run
// under the parameter's listener lock, which the audio thread takes too.
namespace KestruneAttachments
{
    /** What the window does just before it begins a gesture on a parameter of this state. */
    inline void beforeGesture (juce::AudioProcessorValueTreeState& state)
    {
        if (auto* processor = dynamic_cast<KestruneAudioProcessor*> (&state.processor))
            processor->startEditStep();
    }

    /** Begins the step on a knob's drag start: every change of a knob by the user (drag, wheel,
        double-click, accessibility) opens with one. */
    struct SliderHook final : juce::Slider::Listener
    {
        SliderHook (juce::AudioProcessorValueTreeState& s, juce::RangedAudioParameter&) : state (s) {}
        void sliderDragStarted (juce::Slider*) override { beforeGesture (state); }
        void sliderValueChanged (juce::Slider*) override {}

        juce::AudioProcessorValueTreeState& state;
    };

    /** Begins the step on a click that changes a switch; the attachment's own updates of the switch
        find the parameter at that value already, and begin no gesture. */
    struct ButtonHook final : juce::Button::Listener
    {
        ButtonHook (juce::AudioProcessorValueTreeState& s, juce::RangedAudioParameter& p) : state (s), parameter (p) {}

        void buttonClicked (juce::Button* button) override
        {
            if ((parameter.getValue() >= 0.5f) != button->getToggleState())
                beforeGesture (state);
        }

        juce::AudioProcessorValueTreeState& state;
        juce::RangedAudioParameter& parameter;
    };

    /** JUCE's attachment, preceded by a listener of our own on the control: JUCE calls a control's
        listeners in the order they were added, so ours runs before the attachment begins its gesture. */
    template <typename JuceAttachment, typename Control, typename Hook>
    class Attachment
    {
    public:
        Attachment (juce::AudioProcessorValueTreeState& s, juce::RangedAudioParameter& p, Control& c)
            : state (s), parameter (p), control (c), hook (s, p)
        {
            control.addListener (&hook);
            attachment = std::make_unique<JuceAttachment> (parameter, control);
        }

        ~Attachment()
        {
            attachment.reset();
            control.removeListener (&hook);
        }

        /** An edit that is whole in itself (a click, a typed value) as one gesture: begin, the value,
            end, as JUCE's ParameterAttachment::setValueAsCompleteGesture makes it. A value that the
            parameter already holds sends nothing, so a host records no empty edit. The control
            follows through the attachment. */
        void setAsCompleteGesture (float plainValue)
        {
            const auto newValue = parameter.convertTo0to1 (plainValue);

            if (juce::approximatelyEqual (parameter.getValue(), newValue))
                return;

            beforeGesture (state);
            parameter.beginChangeGesture();
            parameter.setValueNotifyingHost (newValue);
            parameter.endChangeGesture();
        }

    private:
        juce::AudioProcessorValueTreeState& state;
        juce::RangedAudioParameter& parameter;
        Control& control;
        Hook hook;
        std::unique_ptr<JuceAttachment> attachment;

        JUCE_DECLARE_NON_COPYABLE (Attachment)
    };

    using SliderAttachment = Attachment<juce::SliderParameterAttachment, juce::Slider, SliderHook>;
    using ButtonAttachment = Attachment<juce::ButtonParameterAttachment, juce::Button, ButtonHook>;

    template <typename Result, typename Control>
    std::unique_ptr<Result> attachTo (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID,
                                      Control& control)
    {
        auto* parameter = state.getParameter (parameterID);
        jassert (parameter != nullptr);
        return parameter != nullptr ? std::make_unique<Result> (state, *parameter, control) : nullptr;
    }

    inline auto attach (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID, juce::Slider& slider)
    {
        return attachTo<SliderAttachment> (state, parameterID, slider);
    }

    inline auto attach (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID, juce::Button& button)
    {
        return attachTo<ButtonAttachment> (state, parameterID, button);
    }

} // namespace KestruneAttachments
