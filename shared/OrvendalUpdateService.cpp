#include "OrvendalUpdateService.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace OrvendalUpdate
{
namespace
{

constexpr int connectionTimeoutMs = 4000;
constexpr int readingTimeoutMs = 4000;
constexpr int maxManifestBytes = 16384;
constexpr int readChunkBytes = 4096;
constexpr int stopTimeoutMs = 2000;
constexpr int deepestNesting = 64;

bool hasReached (juce::uint32 deadline) noexcept
{
    // Compared as a signed difference: the millisecond counter wraps after about 49 days.
    return static_cast<juce::int32> (juce::Time::getMillisecondCounter() - deadline) >= 0;
}

juce::uint32 msFromNow (int ms) noexcept
{
    return juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (ms);
}

/*  JUCE's web streams block inside connect() until the body starts and inside read() until the
    buffer is full or the transfer ends, so a slow or stalled server could hold the worker past the
    reading deadline and past the owner's stop timeout (after which the thread would be killed by
    force). This cancels the stream from outside when its deadline comes or the worker is told to
    exit, which makes the blocked call return.
*/
class StreamWatchdog final : private juce::Thread::Listener
{
public:
    StreamWatchdog (juce::Thread& workerToWatch, juce::WebInputStream& streamToCancel)
        : worker (workerToWatch), stream (streamToCancel)
    {
    }

    ~StreamWatchdog() override
    {
        {
            const std::lock_guard<std::mutex> sl (lock);
            finished = true;
        }

        wake.notify_all();

        if (watcher.joinable())
            watcher.join();

        worker.removeListener (this);
    }

    bool start (juce::uint32 firstDeadline)
    {
        deadline = firstDeadline;
        worker.addListener (this);

        try
        {
            watcher = std::thread ([this] { watch(); });
        }
        catch (...)
        {
            return false;
        }

        // A stop request sent before the listener was in place would otherwise go unseen.
        if (worker.threadShouldExit())
            exitSignalSent();

        return true;
    }

    void setDeadline (juce::uint32 newDeadline)
    {
        {
            const std::lock_guard<std::mutex> sl (lock);
            deadline = newDeadline;
        }

        wake.notify_all();
    }

    bool hasCancelled()
    {
        const std::lock_guard<std::mutex> sl (lock);
        return cancelled;
    }

private:
    void exitSignalSent() override
    {
        {
            const std::lock_guard<std::mutex> sl (lock);
            exitRequested = true;
        }

        wake.notify_all();
    }

    void watch()
    {
        std::unique_lock<std::mutex> ul (lock);

        while (! finished)
        {
            if (exitRequested || hasReached (deadline))
            {
                cancelled = true;
                stream.cancel();
                return;
            }

            const auto remaining = deadline - juce::Time::getMillisecondCounter();
            wake.wait_for (ul, std::chrono::milliseconds (remaining));
        }
    }

    juce::Thread& worker;
    juce::WebInputStream& stream;

    std::mutex lock;
    std::condition_variable wake;
    juce::uint32 deadline = 0;
    bool exitRequested = false, finished = false, cancelled = false;
    std::thread watcher;
};

// The manifest text, or nothing when the download failed, was cut short or overran its time.
std::optional<juce::String> fetchManifest (juce::Thread& worker, const juce::String& address)
{
    // A plain GET: no extra headers, JUCE's default redirects.
    juce::WebInputStream stream (juce::URL (address), false);
    stream.withConnectionTimeout (connectionTimeoutMs);

    StreamWatchdog watchdog (worker, stream);

    // Opening covers the connection and the wait for the response; bound it as a whole, since a
    // server may accept and then answer slowly for ever.
    if (! watchdog.start (msFromNow (connectionTimeoutMs)))
        return {};

    if (! stream.connect (nullptr) || stream.isError() || watchdog.hasCancelled() || worker.threadShouldExit())
        return {};

    const auto deadline = msFromNow (readingTimeoutMs);
    watchdog.setDeadline (deadline);

    juce::MemoryBlock collected;
    char buffer[readChunkBytes];

    for (;;)
    {
        const auto size = static_cast<int> (collected.getSize());

        if (size >= maxManifestBytes)
            break;

        // Whatever arrived before a stop or the deadline is dropped.
        if (worker.threadShouldExit() || hasReached (deadline) || watchdog.hasCancelled())
            return {};

        const auto bytesRead = stream.read (buffer, juce::jmin (readChunkBytes, maxManifestBytes - size));

        if (bytesRead > 0)
        {
            collected.append (buffer, static_cast<size_t> (bytesRead));
            continue;
        }

        // A transfer that broke off (reset, shorter than announced, timed out) is no manifest,
        // even when part of it arrived.
        if (collected.isEmpty() || stream.isError())
            return {};

        break;
    }

    // The terminator ends the text at the first zero byte and keeps the decoder inside the block.
    collected.append ("", 1);
    return juce::String (juce::CharPointer_UTF8 (static_cast<const char*> (collected.getData())));
}

/*  JSON::parse recurses once per level of nesting, so a few thousand brackets overflow a worker
    on a small default stack (512 KB on some systems). A manifest is nearly flat; deeper text is
    refused before parsing. Strings are skipped as the parser reads them (double or single quotes,
    a backslash taking the next character), so brackets hidden behind quotes still count.
*/
bool nestsDeeperThan (const juce::String& text, int limit)
{
    int depth = 0;
    juce::juce_wchar quote = 0;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (quote != 0)
        {
            if (c == '\\' && ! p.isEmpty())
                ++p;
            else if (c == quote)
                quote = 0;
        }
        else if (c == '"' || c == '\'')
        {
            quote = c;
        }
        else if (c == '[' || c == '{')
        {
            if (++depth > limit)
                return true;
        }
        else if (c == ']' || c == '}')
        {
            --depth;
        }
    }

    return false;
}

std::optional<Version> readLatestStable (const juce::String& text, const juce::String& slug)
{
    if (nestsDeeperThan (text, deepestNesting))
        return {};

    const auto manifest = juce::JSON::parse (text);
    auto* object = manifest.getDynamicObject();

    if (object == nullptr)
        return {};

    const juce::Identifier productKey ("product"), latestKey ("latestStable");

    if (! object->hasProperty (productKey) || ! object->hasProperty (latestKey))
        return {};

    if (object->getProperty (productKey).toString() != slug)
        return {};

    const auto& latest = object->getProperty (latestKey);

    if (! latest.isString())
        return {};

    return parseVersion (latest.toString());
}

bool isGreater (const Version& a, const Version& b) noexcept
{
    if (a.major != b.major) return a.major > b.major;
    if (a.minor != b.minor) return a.minor > b.minor;
    return a.patch > b.patch;
}

struct Registry
{
    juce::CriticalSection lock;
    std::map<juce::String, std::unique_ptr<Service>> services;
};

Registry& registry()
{
    static Registry instance;
    return instance;
}

} // namespace

//==============================================================================
std::optional<Version> parseVersion (const juce::String& text)
{
    auto trimmed = text.trim();

    if (trimmed.startsWithChar ('v') || trimmed.startsWithChar ('V'))
        trimmed = trimmed.substring (1);

    if (trimmed.isEmpty())
        return {};

    juce::StringArray pieces;
    pieces.addTokens (trimmed, ".", "");

    if (pieces.size() != 3)
        return {};

    int values[3] {};

    for (int i = 0; i < 3; ++i)
    {
        const auto& piece = pieces[i];

        // Nine digits at most, so the value always fits an int.
        if (piece.isEmpty() || piece.length() > 9)
            return {};

        for (auto p = piece.getCharPointer(); ! p.isEmpty(); ++p)
        {
            const auto c = *p;

            if (c < '0' || c > '9')
                return {};

            values[i] = values[i] * 10 + static_cast<int> (c - '0');
        }
    }

    return Version { values[0], values[1], values[2] };
}

//==============================================================================
Service::Service (const ProductConfig& configToUse)
    : juce::Thread ("OrvendalUpdateCheck:" + configToUse.slug),
      config (configToUse)
{
}

Service::~Service()
{
    stopThread (stopTimeoutMs);
}

void Service::run()
{
    const auto text = fetchManifest (*this, config.manifestUrl);

    if (threadShouldExit())
        return;

    std::optional<Version> latest;

    if (text.has_value() && text->isNotEmpty() && config.slug.isNotEmpty())
        latest = readLatestStable (*text, config.slug);

    const auto current = parseVersion (config.currentVersion);

    auto outcome = State::failed;

    if (latest.has_value() && current.has_value())
        outcome = isGreater (*latest, *current) ? State::updateAvailable : State::upToDate;

    state.exchange (outcome);
}

//==============================================================================
Service* serviceFor (const ProductConfig& config)
{
    auto& r = registry();
    const juce::ScopedLock sl (r.lock);

    auto& service = r.services[config.slug];

    if (service == nullptr)
        service = std::make_unique<Service> (config);

    return service.get();
}

bool startCheck (Service& service)
{
    const auto& c = service.config;
    auto expected = static_cast<int> (State::idle);

    if (c.slug.isEmpty() || c.manifestUrl.isEmpty() || c.releaseNotesUrl.isEmpty() || c.currentVersion.isEmpty())
    {
        service.state.compare_exchange_strong (expected, State::failed);
        return false;
    }

    if (! service.state.compare_exchange_strong (expected, State::checking))
        return false;

    if (service.startThread (juce::Thread::Priority::low))
        return true;

    // No worker could be created: say so instead of showing "checking" for ever.
    expected = State::checking;
    service.state.compare_exchange_strong (expected, State::failed);
    return false;
}

} // namespace OrvendalUpdate
