#pragma once

#include "PluginProcessor.h"

#include <optional>
#include <string>

namespace StateHelpers
{
    inline juce::MemoryBlock save (KestruneAudioProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    inline void load (KestruneAudioProcessor& p, const juce::MemoryBlock& block)
    {
        p.setStateInformation (block.getData(), (int) block.getSize());
    }

    /** The host framing around a text: magic, length (the text's size plus one unless given), text, zero. */
    inline juce::MemoryBlock frame (const std::string& text, std::optional<juce::int32> length = std::nullopt)
    {
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);
        out.writeInt (length.value_or ((juce::int32) text.size() + 1));
        out.write (text.data(), text.size());
        out.writeByte (0);
        return out.getMemoryBlock();
    }

    /** The XML text inside a host-state block. */
    inline std::string textOf (const juce::MemoryBlock& block)
    {
        return std::string (static_cast<const char*> (block.getData()) + 8, block.getSize() - 9);
    }
} // namespace StateHelpers
