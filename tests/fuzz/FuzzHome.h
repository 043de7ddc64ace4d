#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <string>

/** Fuzz targets construct processors, which write the factory presets under HOME: give them a
    private temporary home for the life of the process. */
inline void useTemporaryHomeForThisProcess()
{
    static const juce::File home = []
    {
        std::string pattern = "/tmp/kestrune-fuzz-home-XXXXXX";

        if (::mkdtemp (pattern.data()) == nullptr)
            std::abort();

        ::setenv ("HOME", pattern.c_str(), 1);
        return juce::File (pattern);
    }();

    static const auto removeAtExit = std::atexit ([] { home.deleteRecursively(); });
    juce::ignoreUnused (removeAtExit);
}
