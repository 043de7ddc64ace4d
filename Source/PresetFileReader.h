#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <optional>

/** Takes parameter values out of a preset file: the rules every reader of a ".kstpreset" file follows. */
namespace KestrunePresetFile
{
    using Values = std::map<juce::String, float>;

    /** Files larger than this are not presets (ours are about 500 bytes) and are not read. */
    constexpr size_t kMaxFileBytes = 1 << 20;

    /** The values of the eligible parameters that the document names. Nothing when the document does
        not parse or its root is not `stateType` (letter case ignored); an empty map when it parses but
        names none of them. */
    std::optional<Values> readValues (const void* data, size_t size,
                                      const juce::String& stateType,
                                      const juce::StringArray& eligibleIDs);

    /** The same for a file: nothing when it is missing, not a regular file, unreadable or too large. */
    std::optional<Values> readValues (const juce::File& file,
                                      const juce::String& stateType,
                                      const juce::StringArray& eligibleIDs);
} // namespace KestrunePresetFile
