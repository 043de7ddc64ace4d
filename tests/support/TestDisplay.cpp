#include "TestDisplay.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <dlfcn.h>

namespace juce::detail
{
    // JUCE's own step of its message loop on Linux (what runDispatchLoop repeats).
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace KestruneTest
{
    namespace
    {
        using OpenDisplay = void* (*) (const char*);
        using InternAtom = unsigned long (*) (void*, const char*, int);

        // JUCE uses a few window-manager atoms on every new window without checking that they
        // exist, which a bare X server without a window manager makes fail. Interning them first
        // avoids that.
        // The connection stays open so that Xvfb (started with -terminate) ends with this process.
        bool prepareServer (const juce::String& displayName)
        {
            auto* lib = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);

            if (lib == nullptr)
                return false;

            auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (lib, "XOpenDisplay"));
            auto internAtom = reinterpret_cast<InternAtom> (dlsym (lib, "XInternAtom"));

            if (openDisplay == nullptr || internAtom == nullptr)
                return false;

            auto* display = openDisplay (displayName.toRawUTF8());

            if (display == nullptr)
                return false;

            for (const auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                      "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE",
                                      "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
                internAtom (display, name, 0);
            return true;
        }

        bool startPrivateServer()
        {
            static juce::ChildProcess server;

            if (! server.start (juce::StringArray { "Xvfb", "-displayfd", "1", "-nolisten", "tcp",
                                                    "-screen", "0", "1280x800x24", "-terminate" },
                                juce::ChildProcess::wantStdOut))
                return false;

            // Xvfb writes the display number it chose once it accepts connections.
            juce::String number;

            for (char c = 0; server.readProcessOutput (&c, 1) == 1 && c != '\n';)
                number << c;

            if (! number.trim().containsOnly ("0123456789") || number.trim().isEmpty())
                return false;

            const auto displayName = ":" + number.trim();

            if (! prepareServer (displayName))
                return false;

            setenv ("DISPLAY", displayName.toRawUTF8(), 1);
            return true;
        }
    } // namespace

    bool dispatchUntil (const std::function<bool()>& condition, int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() >= end)
                return false;

            if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
        }

        return true;
    }

    DisplayState ensureDisplay()
    {
        static const bool started = startPrivateServer();

        if (! started)
            return DisplayState::unavailable;

        return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr
                   ? DisplayState::ready
                   : DisplayState::desktopWithoutOne;
    }
} // namespace KestruneTest
