#include "HeaderFixtures.h"

#include <cstdlib>

namespace KestruneTest
{
    TemporaryHome::TemporaryHome()
    {
        if (const auto* current = std::getenv ("HOME"))
        {
            hadHome = true;
            previousHome = current;
        }

        home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getNonexistentChildFile ("kestrune-home", {}, false);
        home.createDirectory();
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    }

    TemporaryHome::~TemporaryHome()
    {
        if (hadHome)
            setenv ("HOME", previousHome.toRawUTF8(), 1);
        else
            unsetenv ("HOME");

        home.deleteRecursively();
    }

    void writeFile (const juce::File& file, const juce::String& text)
    {
        file.getParentDirectory().createDirectory();
        file.replaceWithText (text);
    }
} // namespace KestruneTest
