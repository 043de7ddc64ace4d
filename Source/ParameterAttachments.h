#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// The editor's controls attach to their parameters without the undo manager. A host may save or
// restore the state on a thread of its own, and those paths meet the undo history under the
// processor's state lock; an attachment would begin its transactions outside that lock. The
// processor's gesture listener begins them instead, under it.
namespace KestruneAttachments
{
    inline std::unique_ptr<juce::SliderParameterAttachment> attach (juce::AudioProcessorValueTreeState& state,
                                                                    const juce::String& parameterID,
                                                                    juce::Slider& slider)
    {
        auto* parameter = state.getParameter (parameterID);
        jassert (parameter != nullptr);
        return parameter != nullptr ? std::make_unique<juce::SliderParameterAttachment> (*parameter, slider) : nullptr;
    }

    inline std::unique_ptr<juce::ButtonParameterAttachment> attach (juce::AudioProcessorValueTreeState& state,
                                                                    const juce::String& parameterID,
                                                                    juce::Button& button)
    {
        auto* parameter = state.getParameter (parameterID);
        jassert (parameter != nullptr);
        return parameter != nullptr ? std::make_unique<juce::ButtonParameterAttachment> (*parameter, button) : nullptr;
    }
} // namespace KestruneAttachments
