/*  Starts the process's update check and returns from main while it is still in flight, as a host
    or the Standalone app quitting mid-check does. The check's owner is then torn down by the static
    destructors, beside those of JUCE and the network libraries.

        kestrune_exit_with_check silent   a loopback server that takes the connection and never answers
                                          the TLS handshake
        kestrune_exit_with_check lookup   a name to look up (run with the stalling resolver preloaded)

    Prints the monotonic millisecond counter as main returns, so the caller can time the teardown.
*/
#include "OrvendalUpdateService.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

namespace
{
    // The kernel completes connections to a listening socket that never accepts: a server that
    // takes the request and stays silent. The socket stays open until the process is gone.
    int silentServerPort()
    {
        const auto fd = socket (AF_INET, SOCK_STREAM, 0);

        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t length = sizeof (address);

        if (fd < 0
            || bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0
            || listen (fd, 8) != 0
            || getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length) != 0)
            return 0;

        return ntohs (address.sin_port);
    }
}

int main (int argc, char** argv)
{
    const auto lookup = argc > 1 && std::strcmp (argv[1], "lookup") == 0;
    juce::String manifestUrl { "http://updates.kestrune-stall.invalid/updates/kestrune.json" };

    if (! lookup)
    {
        const auto port = silentServerPort();

        if (port == 0)
            return 2;

        manifestUrl = "https://127.0.0.1:" + juce::String (port) + "/updates/kestrune.json";
    }

    auto* service = OrvendalUpdate::serviceFor ({ "kestrune", manifestUrl, "http://127.0.0.1:9/kestrune-release-notes.html", "1.0.2" });

    if (! OrvendalUpdate::startCheck (*service))
        return 3;

    juce::Thread::sleep (300);

    if (service->state.load() != OrvendalUpdate::State::checking)
        return 4;

    std::printf ("returning at %u\n", juce::Time::getMillisecondCounter());
    std::fflush (stdout);
    return 0;
}
