#pragma once

#include <juce_core/juce_core.h>

class KestruneAudioProcessor;

// Helpers for the header's tests: files, knob moves and preset recalls driven without a host.
namespace KestruneTest
{
    /** Writes text to a file, creating its parent folders. */
    void writeFile (const juce::File& file, const juce::String& text = "x");

    /** Plays silent blocks and runs the processor's poll until a pending preset recall has been
        applied and its fade-in has started; then flushes the parameter values into the state
        tree, as the parameter state's own timer would. */
    void completePendingRecall (KestruneAudioProcessor& processor);

    /** A knob move as the editor makes it: one gesture on one parameter, to a plain value. */
    void moveParameter (KestruneAudioProcessor& processor, const juce::String& id, float plainValue);

    /** The plain value of a parameter. */
    float plainValue (KestruneAudioProcessor& processor, const juce::String& id);
} // namespace KestruneTest
