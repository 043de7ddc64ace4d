#pragma once

#include <juce_core/juce_core.h>

namespace KestruneTest
{
    /** Points HOME at a fresh temporary folder for its lifetime, so that preset folders under
        the Music folder are the test's own; restores HOME and removes the folder afterwards. */
    class TemporaryHome
    {
    public:
        TemporaryHome();
        ~TemporaryHome();

        const juce::File& folder() const { return home; }

    private:
        juce::File home;
        juce::String previousHome;
        bool hadHome = false;

        JUCE_DECLARE_NON_COPYABLE (TemporaryHome)
    };

    /** Writes text to a file, creating its parent folders. */
    void writeFile (const juce::File& file, const juce::String& text = "x");
} // namespace KestruneTest
