#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <mutex>
#include <thread>

/*  A small HTTP/1.1 server inside the test program, listening on 127.0.0.1 at a free port. It
    answers one connection at a time with a response chosen per request path, and can misbehave
    the way a broken or hostile server would: stall before answering, stall part-way through the
    body, or trickle the body out slowly.
*/
class LoopbackHttpServer
{
public:
    struct Response
    {
        int status = 200;
        juce::String contentType { "application/json" };
        juce::MemoryBlock body;

        // Read the request, then send nothing at all until the client hangs up or the server stops.
        bool stallBeforeHeaders = false;
        // 0 or more: announce the whole body but send only this many bytes of it, then hold the
        // connection until the client hangs up or the server stops.
        int stallAfterBytes = -1;
        // 0 or more: announce the whole body, send this many bytes of it, pause, then hang up.
        int closeAfterBytes = -1;
        // More than 0: send the body this many bytes at a time, one piece every trickleIntervalMs.
        int trickleBytes = 0;
        int trickleIntervalMs = 0;

        static Response text (const juce::String& body, int status = 200,
                              const juce::String& contentType = "application/json");
    };

    using Handler = std::function<Response (const juce::String& path)>;

    LoopbackHttpServer();
    ~LoopbackHttpServer();

    bool isListening() const noexcept     { return port > 0; }
    int getPort() const noexcept          { return port; }
    juce::String urlFor (const juce::String& path) const;

    void setResponse (const Response& response);
    void setHandler (Handler handler);

    // Requests whose header arrived complete.
    int getRequestCount() const;
    juce::String getLastRequestLine() const;

    // A port on 127.0.0.1 that nothing listens on: bound once, then released.
    static int findClosedPort();

private:
    void serve();
    void answer (int client);
    bool sendAll (int client, const void* data, size_t size);
    bool holdConnection (int client, int ms);

    int listener = -1;
    int port = 0;
    juce::WaitableEvent stopping { true };
    std::thread thread;

    mutable std::mutex lock;
    Handler handler;
    int requestCount = 0;
    juce::String lastRequestLine;
};
