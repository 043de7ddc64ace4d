#pragma once

#include "PluginProcessor.h"

namespace KestruneTest
{
    /** Sets a parameter by its plain value, as a host or the editor would. */
    inline void setPlain (KestruneAudioProcessor& p, const juce::String& id, float plain)
    {
        auto* parameter = p.apvts.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
    }

    /** The plain value of a parameter, as the audio thread reads it. */
    inline float plainValue (KestruneAudioProcessor& p, const juce::String& id)
    {
        return p.apvts.getRawParameterValue (id)->load();
    }
} // namespace KestruneTest
