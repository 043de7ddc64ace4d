#pragma once

#include <juce_core/juce_core.h>

/** Where the maker's products keep their preset files. Nothing here creates a folder. */
namespace OrvendalPresets
{
    /** Music/Orvendal Audio/<productName>/Presets */
    juce::File getPresetsRoot (const juce::String& productName);

    /** The presets root, then the login name of the current user ("User" when it is empty). */
    juce::File getUserFolder (const juce::String& productName);

    /** The same for a given login name. */
    juce::File getUserFolder (const juce::String& productName, const juce::String& loginName);

    /** The login name of the process's user, from the user database; empty when there is none. */
    juce::String getLoginName();
} // namespace OrvendalPresets
