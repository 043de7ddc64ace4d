#include "TestDisplay.h"

#include "WindowManagerAtoms.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace KestruneTest
{
    namespace
    {
        constexpr const char* invalidDisplay = ":no-display";

        // Stays open: a server without clients resets and forgets the atoms, and with -terminate
        // the server ends once this process has closed it. Kept reachable so that leak checkers
        // see it as kept rather than lost.
        void* keptConnection = nullptr;

        /** DISPLAY as the run was given it (the invalid name is ours, not given). */
        std::string givenDisplay()
        {
            const char* given = std::getenv ("DISPLAY");

            if (given == nullptr || *given == 0 || std::string (given) == invalidDisplay)
                return {};

            return given;
        }

        bool prepareServer (const std::string& displayName)
        {
            using OpenDisplay = void* (*) (const char*);
            using InternAtom = unsigned long (*) (void*, const char*, int);
            using ErrorHandler = int (*) (void*, void*);
            using SetErrorHandler = ErrorHandler (*) (ErrorHandler);

            auto* lib = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);

            if (lib == nullptr)
                return false;

            auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (lib, "XOpenDisplay"));
            auto internAtom = reinterpret_cast<InternAtom> (dlsym (lib, "XInternAtom"));
            auto setErrorHandler = reinterpret_cast<SetErrorHandler> (dlsym (lib, "XSetErrorHandler"));

            if (openDisplay == nullptr || internAtom == nullptr || setErrorHandler == nullptr)
                return false;

            auto* display = openDisplay (displayName.c_str());

            if (display == nullptr)
                return false;

            for (const auto* name : windowManagerAtoms)
                internAtom (display, name, 0);

            // Without a window manager some requests still fail, and Xlib's default handler ends
            // the process on the first error; a host installs a handler of its own.
            setErrorHandler ([] (void*, void*) { return 0; });

            keptConnection = display;
            return true;
        }

        void stopServer (pid_t pid)
        {
            kill (pid, SIGTERM);
            waitpid (pid, nullptr, 0);
        }

        /** Starts Xvfb on the display number and returns its process id once it accepts clients,
            or -1 when it did not get there within 10 s (the number was taken, or no Xvfb). */
        pid_t startServer (int displayNumber)
        {
            int fds[2];

            if (pipe (fds) != 0)
                return -1;

            // Everything the child needs is made before fork: between fork and exec it may only
            // make system calls.
            const auto display = ":" + std::to_string (displayNumber);
            const auto readyFd = std::to_string (fds[1]);
            const char* const args[] = { "Xvfb", display.c_str(), "-displayfd", readyFd.c_str(), "-nolisten", "tcp",
                                         "-screen", "0", "1280x800x24", "-terminate", nullptr };
            const auto parent = getpid();
            const auto child = fork();

            if (child == 0)
            {
                // The server goes down with this process, even after a crash.
                prctl (PR_SET_PDEATHSIG, SIGTERM);

                if (getppid() != parent)
                    _exit (1);

                close (fds[0]);
                const int devNull = open ("/dev/null", O_WRONLY);
                dup2 (devNull, STDOUT_FILENO);
                dup2 (devNull, STDERR_FILENO);
                execvp ("Xvfb", const_cast<char* const*> (args));
                _exit (127);
            }

            close (fds[1]);

            if (child < 0)
            {
                close (fds[0]);
                return -1;
            }

            // Xvfb writes the number when it accepts clients.
            std::string number;
            pollfd ready { fds[0], POLLIN, 0 };

            while (poll (&ready, 1, 10000) > 0)
            {
                char c = 0;

                if (read (fds[0], &c, 1) != 1 || c == '\n')
                    break;

                number += c;
            }

            close (fds[0]);

            if (number == std::to_string (displayNumber))
                return child;

            stopServer (child);
            return -1;
        }

        /** Starts and prepares a private Xvfb; returns its display name, or nothing. */
        std::string startPrivateServer()
        {
            // A number far from :0, which JUCE falls back to when DISPLAY is unset: processes
            // without a window running beside this one must never reach this short-lived server.
            for (int attempt = 0; attempt < 8; ++attempt)
            {
                const auto number = 1000 + (int) ((getpid() * 8 + attempt) % 9000);

                if (const auto pid = startServer (number); pid > 0)
                {
                    const auto name = ":" + std::to_string (number);

                    if (prepareServer (name))
                        return name;

                    // Without our connection -terminate never fires.
                    stopServer (pid);
                    return {};
                }
            }

            return {};
        }

        /** Brings up the display once; true when there is one. */
        bool startDisplay()
        {
            static const bool available = []
            {
                if (const auto name = startPrivateServer(); ! name.empty())
                {
                    setenv ("DISPLAY", name.c_str(), 1);
                    return true;
                }

                return ! givenDisplay().empty();
            }();

            return available;
        }

        bool anyOnScreenSuiteSelected()
        {
            const auto& unitTest = *::testing::UnitTest::GetInstance();
            const std::string suffix = "OnScreen";

            for (int i = 0; i < unitTest.total_test_suite_count(); ++i)
            {
                const auto* suite = unitTest.GetTestSuite (i);
                const std::string name = suite->name();

                if (suite->should_run() && name.size() >= suffix.size()
                    && name.compare (name.size() - suffix.size(), suffix.size(), suffix) == 0)
                    return true;
            }

            return false;
        }

        class DisplayForTheRun : public ::testing::Environment
        {
        public:
            void SetUp() override
            {
                if (anyOnScreenSuiteSelected())
                    startDisplay();
                else if (givenDisplay().empty())
                    setenv ("DISPLAY", invalidDisplay, 1);
            }
        };

        [[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new DisplayForTheRun());
    } // namespace

    DisplayState ensureDisplay()
    {
        if (! startDisplay())
            return DisplayState::unavailable;

        return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr
                   ? DisplayState::ready
                   : DisplayState::desktopWithoutOne;
    }
} // namespace KestruneTest
