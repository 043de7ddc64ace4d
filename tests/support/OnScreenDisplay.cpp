#include "OnScreenDisplay.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    bool available = false;

    // Without a window manager some of the atoms JUCE uses do not exist, and Xlib's default
    // handler ends the process on the first such error; a host would install its own.
    void ignoreXErrors()
    {
        using ErrorHandler = int (*) (void*, void*);
        using SetErrorHandler = ErrorHandler (*) (ErrorHandler);

        if (auto* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL))
            if (auto* setHandler = reinterpret_cast<SetErrorHandler> (dlsym (x11, "XSetErrorHandler")))
                setHandler ([] (void*, void*) { return 0; });
    }

    bool anyOnScreenTestSelected()
    {
        const auto& unitTest = *::testing::UnitTest::GetInstance();

        for (int i = 0; i < unitTest.total_test_suite_count(); ++i)
        {
            const auto* suite = unitTest.GetTestSuite (i);
            const std::string name = suite->name();
            const std::string suffix = "OnScreen";

            if (suite->should_run() && name.size() >= suffix.size()
                && name.compare (name.size() - suffix.size(), suffix.size(), suffix) == 0)
                return true;
        }

        return false;
    }

    class PrivateXServer : public ::testing::Environment
    {
    public:
        void SetUp() override
        {
            if (const char* given = std::getenv ("DISPLAY"); given != nullptr && *given != 0)
            {
                available = true;
                return;
            }

            if (! anyOnScreenTestSelected())
            {
                // Without DISPLAY, JUCE tries :0; a server someone happens to run there (and may stop
                // mid-run) must not turn windowless tests into windowed ones.
                setenv ("DISPLAY", ":no-display", 1);
                return;
            }

            // A number far from :0, which JUCE falls back to when DISPLAY is unset: tests without
            // a window running beside this one must never reach this short-lived server.
            std::string number;

            for (int attempt = 0; attempt < 8 && number.empty(); ++attempt)
                number = startServer (1000 + (int) ((getpid() * 8 + attempt) % 9000));

            if (number.empty())
                return;

            setenv ("DISPLAY", (":" + number).c_str(), 1);
            ignoreXErrors();
            available = true;
        }

        // The server is not stopped here: JUCE still holds its connection until the process ends,
        // and the server follows the process then.

    private:
        // Starts Xvfb on the given display and returns the number once it accepts clients, or
        // nothing when it could not start there (the number was taken, or no Xvfb).
        std::string startServer (int displayNumber)
        {
            int fds[2];
            if (pipe (fds) != 0)
                return {};

            const auto display = ":" + std::to_string (displayNumber);
            const auto child = fork();

            if (child == 0)
            {
                // The server goes down with this process, even after a crash.
                prctl (PR_SET_PDEATHSIG, SIGTERM);
                close (fds[0]);
                const auto fd = std::to_string (fds[1]);
                const int devNull = open ("/dev/null", O_WRONLY);
                dup2 (devNull, STDOUT_FILENO);
                dup2 (devNull, STDERR_FILENO);
                execlp ("Xvfb", "Xvfb", display.c_str(), "-displayfd", fd.c_str(), "-nolisten", "tcp",
                        "-screen", "0", "1280x800x24", (char*) nullptr);
                _exit (127);
            }

            close (fds[1]);

            if (child < 0)
            {
                close (fds[0]);
                return {};
            }

            // Xvfb writes the number when it is ready; give it at most 10 s.
            std::string number;
            pollfd p { fds[0], POLLIN, 0 };

            while (poll (&p, 1, 10000) > 0)
            {
                char c = 0;
                if (read (fds[0], &c, 1) != 1 || c == '\n')
                    break;
                number += c;
            }

            close (fds[0]);

            if (number.empty())
                waitpid (child, nullptr, 0);
            else
                pid = child;

            return number;
        }

        pid_t pid = -1;
    };

    [[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new PrivateXServer());
} // namespace

bool OnScreenDisplay::isAvailable()
{
    return available;
}
