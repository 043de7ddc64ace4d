#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <utility>

/** Opens web and mail links in the desktop's browser or mail client. */
namespace OrvendalLinks
{
    using Launcher = std::function<void (const juce::URL&)>;

    /** Hands the address to the installed launcher, by default juce::URL::launchInDefaultBrowser.
        Whether it could be opened is not reported. Message thread only. */
    void open (const juce::URL& url);

    /** Replaces the launcher while it lives, so that tests can record addresses instead of
        opening a browser. Restores the previous launcher when destroyed. */
    class ScopedLauncher
    {
    public:
        explicit ScopedLauncher (Launcher replacement);
        ~ScopedLauncher();

    private:
        Launcher previous;

        JUCE_DECLARE_NON_COPYABLE (ScopedLauncher)
    };
} // namespace OrvendalLinks
