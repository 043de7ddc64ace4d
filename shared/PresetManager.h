#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace PresetManager
{
    /** One line of the preset list. */
    struct PresetEntry
    {
        juce::String name;   // the file name without extension, as shown in the menu
        juce::File file;
        bool isFactory = false;
    };

    /** The preset files directly inside a folder, sorted by name ignoring case; empty when the
        folder does not exist. */
    std::vector<PresetEntry> scanFolder (const juce::File& folder, bool isFactory);

    /** True when a trimmed, typed preset name can only ever name a file directly inside the
        folder it is saved to: no separator, not "." or "..", no leading "~" (home expansion),
        no control characters, and not empty. */
    bool isSafePresetName (const juce::String& trimmedName);

    /** Whether two paths name the same file: exact on a case-sensitive file system, ignoring
        letter case only where the file system does too. */
    bool isSamePresetPath (const juce::File& a, const juce::File& b);
} // namespace PresetManager
