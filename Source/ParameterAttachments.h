#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// The editor's controls attach to their parameters without the undo manager. A host may save or
// restore the state on a thread of its own, and those paths meet the undo history under the
// processor's state lock; an attachment would begin its transactions outside that lock. The
// processor's gesture listener begins them instead, under it.
namespace KestruneAttachments
{
    template <typename Attachment, typename Control>
    std::unique_ptr<Attachment> attachTo (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID,
                                          Control& control)
    {
        auto* parameter = state.getParameter (parameterID);
        jassert (parameter != nullptr);
        return parameter != nullptr ? std::make_unique<Attachment> (*parameter, control) : nullptr;
    }

    inline auto attach (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID, juce::Slider& slider)
    {
        return attachTo<juce::SliderParameterAttachment> (state, parameterID, slider);
    }

    inline auto attach (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID, juce::Button& button)
    {
        return attachTo<juce::ButtonParameterAttachment> (state, parameterID, button);
    }

    /** An edit that is whole in itself (a click, a typed value) as one gesture: begin, the value,
        end, as JUCE's ParameterAttachment::setValueAsCompleteGesture makes it. A value that the
        parameter already holds sends nothing, so a host records no empty edit. The control follows
        through its attachment. */
    inline void setAsCompleteGesture (juce::RangedAudioParameter& parameter, float plainValue)
    {
        const auto newValue = parameter.convertTo0to1 (plainValue);

        if (juce::approximatelyEqual (parameter.getValue(), newValue))
            return;

        parameter.beginChangeGesture();
        parameter.setValueNotifyingHost (newValue);
        parameter.endChangeGesture();
    }
} // namespace KestruneAttachments
