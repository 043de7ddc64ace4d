/*
 * Keeps one process-wide launcher that open() consults on each call, using the default browser
 * while it is empty.
 */
#include "OrvendalLinks.h"

namespace OrvendalLinks
{
    namespace
    {
        Launcher& installedLauncher()
        {
            static Launcher launcher;
            return launcher;
        }
    } // namespace

    void open (const juce::URL& url)
    {
        if (auto& launcher = installedLauncher())
            launcher (url);
        else
            url.launchInDefaultBrowser();
    }

    ScopedLauncher::ScopedLauncher (Launcher replacement)
        : previous (std::exchange (installedLauncher(), std::move (replacement)))
    {
    }

    ScopedLauncher::~ScopedLauncher()
    {
        // Scopes must end in reverse order of creation, since each restores the launcher it found.
        installedLauncher() = std::move (previous);
    }
} // namespace OrvendalLinks
