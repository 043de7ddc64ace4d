#pragma once

#include <juce_core/juce_core.h>

/** Points HOME at a fresh, empty folder for as long as it lives, then restores HOME and removes
    the folder, so that no test reads or writes the real Music folder. */
class ScopedTemporaryHome
{
public:
    ScopedTemporaryHome();
    ~ScopedTemporaryHome();

    const juce::File& folder() const noexcept { return home; }

    /** The Kestrune presets root that a processor uses under this home. */
    juce::File presetsRoot() const;
    juce::File factoryFolder() const;

private:
    juce::File home;
    juce::String previousHome;
    bool hadHome = false;

    JUCE_DECLARE_NON_COPYABLE (ScopedTemporaryHome)
};
