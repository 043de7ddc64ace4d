#include "TestDisplay.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <dlfcn.h>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <unistd.h>

extern char** environ;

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

        // Stays open so that Xvfb (started with -terminate) ends with this process; kept
        // reachable so that leak checkers see it as kept rather than lost.
        void* keptConnection = nullptr;

        // JUCE uses a few window-manager atoms on every new window without checking that they
        // exist, which a bare X server without a window manager makes fail. Interning them first
        // avoids that.
        bool prepareServer (const char* displayName)
        {
            auto* lib = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);

            if (lib == nullptr)
                return false;

            auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (lib, "XOpenDisplay"));
            auto internAtom = reinterpret_cast<InternAtom> (dlsym (lib, "XInternAtom"));

            if (openDisplay == nullptr || internAtom == nullptr)
                return false;

            auto* display = openDisplay (displayName);

            if (display == nullptr)
                return false;

            for (const auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                      "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE",
                                      "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
                internAtom (display, name, 0);

            keptConnection = display;
            return true;
        }

        bool startPrivateServer()
        {
            int fds[2];

            if (pipe (fds) != 0)
                return false;

            // Xvfb writes the display number it chose to this pipe once it accepts connections.
            const auto fdArgument = std::to_string (fds[1]);
            const char* const args[] = { "Xvfb", "-displayfd", fdArgument.c_str(), "-nolisten", "tcp",
                                         "-screen", "0", "1280x800x24", "-terminate", nullptr };

            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init (&actions);
            posix_spawn_file_actions_addclose (&actions, fds[0]);
            posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);

            pid_t pid = 0;
            const auto spawned = posix_spawnp (&pid, "Xvfb", &actions, nullptr, const_cast<char* const*> (args), environ) == 0;
            posix_spawn_file_actions_destroy (&actions);
            close (fds[1]);

            std::string number;
            char c = 0;

            while (spawned && read (fds[0], &c, 1) == 1 && c != '\n')
                number += c;

            close (fds[0]);

            const auto displayName = ":" + number;

            if (number.empty() || number.find_first_not_of ("0123456789") != std::string::npos
                || ! prepareServer (displayName.c_str()))
            {
                // Without our connection -terminate never fires: stop the server ourselves.
                if (spawned)
                    kill (pid, SIGTERM);

                return false;
            }

            setenv ("DISPLAY", displayName.c_str(), 1);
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
