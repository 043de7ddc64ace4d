/*
 * Builds the path of a product's preset folder for the current user, falling back to a folder
 * named User when no login name is found.
 */
#include "OrvendalPresets.h"

#if ! JUCE_WINDOWS
 #include <pwd.h>
 #include <unistd.h>
#endif

namespace OrvendalPresets
{
    juce::File getPresetsRoot (const juce::String& productName)
    {
        return juce::File::getSpecialLocation (juce::File::userMusicDirectory)
            .getChildFile ("Orvendal Audio")
            .getChildFile (productName)
            .getChildFile ("Presets");
    }

    juce::File getUserFolder (const juce::String& productName)
    {
        return getUserFolder (productName, getLoginName());
    }

    juce::File getUserFolder (const juce::String& productName, const juce::String& loginName)
    {
        return getPresetsRoot (productName).getChildFile (loginName.isNotEmpty() ? loginName : juce::String ("User"));
    }

    juce::String getLoginName()
    {
       #if JUCE_WINDOWS
        return juce::SystemStats::getLogonName();
       #else
        // The user database rather than $USER, which any parent process may set to anything.
        auto bufferSize = ::sysconf (_SC_GETPW_R_SIZE_MAX);

        // sysconf gives -1 when the system names no size.
        if (bufferSize <= 0)
            bufferSize = 16384;

        juce::HeapBlock<char> buffer ((size_t) bufferSize);
        passwd entry {};
        passwd* found = nullptr;

        // A user without an entry is not an error: the call returns 0 and leaves found null, so
        // both are checked.
        if (::getpwuid_r (::geteuid(), &entry, buffer.get(), (size_t) bufferSize, &found) != 0 || found == nullptr
            || found->pw_name == nullptr)
            return {};

        // pw_name points into buffer, so the text is copied into the String before buffer is
        // freed.
        return juce::String::fromUTF8 (found->pw_name);
       #endif
    }
} // namespace OrvendalPresets
