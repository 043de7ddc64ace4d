#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

/** How an Audio Unit host numbers and orders the parameters: part of the saved-project format,
    so it is kept as plain functions that every platform can check. */
namespace KestruneHostParameters
{
    /** The string hash of the ID (h = 31 h + code point, 32 bits) with the top bit cleared. */
    inline std::uint32_t auParameterNumber (const juce::String& parameterID) noexcept
    {
        std::uint32_t h = 0;

        for (auto t = parameterID.getCharPointer(); ! t.isEmpty();)
            h = 31u * h + (std::uint32_t) t.getAndAdvance();

        return h & 0x7fffffffu;
    }

    struct Entry
    {
        juce::String parameterID;
        int versionHint = 0;
    };

    /** The IDs in the order a host lists them: by version hint, then by parameter number. */
    inline juce::StringArray hostListOrder (juce::Array<Entry> entries)
    {
        std::stable_sort (entries.begin(), entries.end(), [] (const Entry& a, const Entry& b)
        {
            if (a.versionHint != b.versionHint)
                return a.versionHint < b.versionHint;

            return auParameterNumber (a.parameterID) < auParameterNumber (b.parameterID);
        });

        juce::StringArray ids;

        for (const auto& e : entries)
            ids.add (e.parameterID);

        return ids;
    }
} // namespace KestruneHostParameters
