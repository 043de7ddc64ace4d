/*
 * Lists a folder's preset files in a repeatable order and judges typed names and path pairs.
 * scanFolder reads the disk; the two checks work on text alone.
 */
#include "PresetManager.h"

#include <algorithm>

namespace PresetManager
{
    std::vector<PresetEntry> scanFolder (const juce::File& folder, bool isFactory)
    {
        std::vector<PresetEntry> entries;

        if (! folder.isDirectory())
            return entries;

        for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*.kstpreset",
                                                       juce::File::FollowSymlinks::yes))
            entries.push_back ({ file.getFileNameWithoutExtension(), file, isFactory });

        // Names that differ only in case get a fixed order so the list does not shuffle between scans.
        std::sort (entries.begin(), entries.end(), [] (const PresetEntry& a, const PresetEntry& b)
        {
            // "bass" and "Bass" tie here, so the case-sensitive compare decides. Equal names must
            // give false both ways, as std::sort needs a strict ordering.
            const auto byName = a.name.compareIgnoreCase (b.name);
            return byName != 0 ? byName < 0 : a.name.compare (b.name) < 0;
        });

        return entries;
    }

    bool isSafePresetName (const juce::String& trimmedName)
    {
        // The name has to be trimmed by the caller: ".." with a space in front would not match
        // here.
        if (trimmedName.isEmpty() || trimmedName == "." || trimmedName == ".." || trimmedName.startsWithChar ('~'))
            return false;

        for (auto p = trimmedName.getCharPointer(); ! p.isEmpty(); ++p)
        {
            const auto c = *p;

            if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f)
                return false;
        }

        return true;
    }

    bool isSamePresetPath (const juce::File& a, const juce::File& b)
    {
        const auto& pathA = a.getFullPathName();
        const auto& pathB = b.getFullPathName();
        return juce::File::areFileNamesCaseSensitive() ? pathA == pathB : pathA.equalsIgnoreCase (pathB);
    }
} // namespace PresetManager
