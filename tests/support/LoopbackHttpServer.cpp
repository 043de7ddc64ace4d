/*
 * Answers HTTP requests from one background thread over a loopback socket. The constructor opens
 * the listener and starts the thread, which accepts a client, answers it and closes it before
 * taking the next. The handler, the request count and the last request line are shared with the
 * test's thread under one mutex, while the listener and the port are settled before the thread
 * starts. The accept loop and the connection holds wait in short polls, so the destructor's stop
 * signal soon gets through to them.
 */
#include "support/LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace
{

#ifdef MSG_NOSIGNAL
constexpr int sendFlags = MSG_NOSIGNAL;  // a client that hangs up must not kill the test program
#else
constexpr int sendFlags = 0;
#endif

// Caps a stall at 30 s, so a client that never hangs up still gives the thread back.
constexpr int longestHoldMs = 30000;
constexpr size_t largestRequestHeader = 65536;

// On success the caller owns the returned descriptor and has to close it. On failure the result is
// -1 and boundPort is left untouched.
int openLoopbackListener (int& boundPort)
{
    const auto fd = ::socket (AF_INET, SOCK_STREAM, 0);

    if (fd < 0)
        return -1;

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    address.sin_port = 0;  // the system picks a free port

    socklen_t length = sizeof (address);

    // getsockname has to follow bind, which is what replaces port 0 with the real number.
    if (::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0
        || ::listen (fd, 16) != 0
        || ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length) != 0)
    {
        ::close (fd);
        return -1;
    }

    boundPort = ntohs (address.sin_port);
    return fd;
}

const char* reasonFor (int status)
{
    switch (status)
    {
        case 200: return "OK";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default:  return "Status";
    }
}

} // namespace

LoopbackHttpServer::Response LoopbackHttpServer::Response::text (const juce::String& body, int status,
                                                                  const juce::String& contentType)
{
    Response r;
    r.status = status;
    r.contentType = contentType;
    // The size counts UTF-8 bytes without the terminating zero, so Content-Length later matches
    // what is sent.
    r.body.append (body.toRawUTF8(), body.getNumBytesAsUTF8());
    return r;
}

LoopbackHttpServer::LoopbackHttpServer()
{
    listener = openLoopbackListener (port);

    // Without a listener no thread starts and port ends as 0, which isListening() reports as
    // false.
    if (listener >= 0)
        thread = std::thread ([this] { serve(); });
    else
        port = 0;
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    // Signal, join, then close: the thread must be finished before its descriptor goes away. The
    // event is manual-reset, so it stays set for both serve() and holdConnection().
    stopping.signal();

    if (thread.joinable())
        thread.join();

    if (listener >= 0)
        ::close (listener);
}

juce::String LoopbackHttpServer::urlFor (const juce::String& path) const
{
    return "http://127.0.0.1:" + juce::String (port) + path;
}

void LoopbackHttpServer::setResponse (const Response& response)
{
    // The lambda keeps its own copy of the response and gives it for every path.
    setHandler ([response] (const juce::String&) { return response; });
}

void LoopbackHttpServer::setHandler (Handler newHandler)
{
    const std::lock_guard<std::mutex> sl (lock);
    handler = std::move (newHandler);
}

int LoopbackHttpServer::getRequestCount() const
{
    const std::lock_guard<std::mutex> sl (lock);
    return requestCount;
}

juce::String LoopbackHttpServer::getLastRequestLine() const
{
    const std::lock_guard<std::mutex> sl (lock);
    return lastRequestLine;
}

int LoopbackHttpServer::findClosedPort()
{
    int closedPort = 0;
    const auto fd = openLoopbackListener (closedPort);

    if (fd < 0)
        return 0;

    ::close (fd);
    return closedPort;
}

bool LoopbackHttpServer::holdConnection (int client, int ms)
{
    // Returns early, with false, when the server stops or the client hangs up.
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (ms);

    // The signed difference survives the wrap of the 32-bit counter: with end at 5 and the counter
    // at 4294967290 it is 11, so the wait goes on.
    while (static_cast<juce::int32> (end - juce::Time::getMillisecondCounter()) > 0)
    {
        if (stopping.wait (0))
            return false;

        pollfd waiting { client, POLLIN, 0 };

        if (::poll (&waiting, 1, 10) > 0)
        {
            char ignored[256];

            // recv gives 0 once the client has closed and a negative value on an error. Bytes from
            // a client that is still there are thrown away.
            if (::recv (client, ignored, sizeof (ignored), 0) <= 0)
                return false;
        }
    }

    return true;
}

void LoopbackHttpServer::serve()
{
    while (! stopping.wait (0))
    {
        pollfd waiting { listener, POLLIN, 0 };

        // The 20 ms limit brings the loop back to the stop check when nobody connects.
        if (::poll (&waiting, 1, 20) <= 0)
            continue;

        const auto client = ::accept (listener, nullptr, nullptr);

        if (client < 0)
            continue;

        // A client that stops reading must not hold this thread for ever.
        timeval sendTimeout { 10, 0 };
        ::setsockopt (client, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof (sendTimeout));

        answer (client);
        ::close (client);
    }
}

bool LoopbackHttpServer::sendAll (int client, const void* data, size_t size)
{
    auto* bytes = static_cast<const char*> (data);

    // send may take only part of the data, so the pointer and the remaining size move on by what
    // was taken.
    while (size > 0)
    {
        const auto sent = ::send (client, bytes, size, sendFlags);

        if (sent <= 0)
            return false;

        bytes += sent;
        size -= static_cast<size_t> (sent);
    }

    return true;
}

void LoopbackHttpServer::answer (int client)
{
    std::string header;
    char buffer[4096];

    while (header.find ("\r\n\r\n") == std::string::npos)
    {
        pollfd waiting { client, POLLIN, 0 };

        // A client that stays silent for 2 s or sends an oversized header is dropped without being
        // counted.
        if (header.size() > largestRequestHeader || ::poll (&waiting, 1, 2000) <= 0)
            return;

        const auto received = ::recv (client, buffer, sizeof (buffer), 0);

        if (received <= 0)
            return;

        header.append (buffer, static_cast<size_t> (received));
    }

    // "GET /a.json HTTP/1.1" gives the path "/a.json", the text between the first two spaces.
    const auto requestLine = juce::String (header.substr (0, header.find ("\r\n")));
    const auto path = requestLine.fromFirstOccurrenceOf (" ", false, false).upToFirstOccurrenceOf (" ", false, false);

    Response response;
    {
        // The handler runs with the lock held, so it must not call this server's setters or
        // request getters: the mutex is not recursive. Without a handler the default response goes
        // out, a 200 with an empty body.
        const std::lock_guard<std::mutex> sl (lock);
        ++requestCount;
        lastRequestLine = requestLine;

        if (handler)
            response = handler (path);
    }

    if (response.stallBeforeHeaders)
    {
        holdConnection (client, longestHoldMs);
        return;
    }

    const auto head = "HTTP/1.1 " + juce::String (response.status) + " " + reasonFor (response.status) + "\r\n"
                    + "Content-Type: " + response.contentType + "\r\n"
                    + "Content-Length: " + juce::String (response.body.getSize()) + "\r\n"
                    + "Connection: close\r\n\r\n";

    if (! sendAll (client, head.toRawUTF8(), head.getNumBytesAsUTF8()))
        return;

    const auto* body = static_cast<const char*> (response.body.getData());
    const auto size = response.body.getSize();

    // The misbehaviours are tried in this order and the first one set wins, so a stall hides a
    // close or a trickle.
    if (response.stallAfterBytes >= 0)
    {
        const auto partial = juce::jmin (size, static_cast<size_t> (response.stallAfterBytes));

        if (sendAll (client, body, partial))
            holdConnection (client, longestHoldMs);

        return;
    }

    if (response.closeAfterBytes >= 0)
    {
        // The pause lets the client start reading before the connection breaks.
        if (sendAll (client, body, juce::jmin (size, static_cast<size_t> (response.closeAfterBytes))))
            holdConnection (client, 300);

        return;
    }

    if (response.trickleBytes > 0)
    {
        for (size_t offset = 0; offset < size; offset += static_cast<size_t> (response.trickleBytes))
        {
            // The last piece may be shorter: 10 bytes at 4 a time go out as 4, 4 and 2.
            const auto piece = juce::jmin (size - offset, static_cast<size_t> (response.trickleBytes));

            if (! sendAll (client, body + offset, piece) || ! holdConnection (client, response.trickleIntervalMs))
                return;
        }

        return;
    }

    sendAll (client, body, size);
}
