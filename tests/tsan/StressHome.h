#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <string>

// A fresh HOME for as long as a stress program runs: every processor writes the factory presets there.
class StressHome
{
public:
    explicit StressHome (const char* name)
    {
        std::string pattern = std::string ("/tmp/") + name + "-XXXXXX";

        if (::mkdtemp (pattern.data()) != nullptr)
        {
            ::setenv ("HOME", pattern.c_str(), 1);
            folder = juce::File (pattern);
        }
    }

    ~StressHome()
    {
        if (isValid())
            folder.deleteRecursively();
    }

    bool isValid() const { return folder != juce::File(); }

    juce::File folder;
};
