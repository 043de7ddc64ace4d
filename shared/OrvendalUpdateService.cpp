#include "OrvendalUpdateService.h"

#include "OrvendalUtf8.h"

#include <nlohmann/json.hpp>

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

// The manifest's bytes, or nothing when the download failed, was cut short or overran its time.
std::optional<juce::MemoryBlock> fetchManifest (juce::Thread& worker, const juce::String& address)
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

    return collected;
}

/*  The one gate in front of juce::JSON::parse. JUCE's parser is lenient (it reads whatever follows a
    '-' as a number, takes single quotes and unknown escapes, ignores what follows the value) and
    recurses once per level of nesting, so a scan that only counted brackets could be fooled into
    letting thousands of levels through to overflow the worker's stack. This is a strict JSON
    parse (RFC 8259: the grammar, UTF-8, paired surrogates, numbers within a double's range, nothing
    after the value) that does not recurse itself and stops at the level past deepestNesting, so
    what reaches JUCE's parser nests no deeper than counted here.
*/
class StrictJsonGate
{
public:
    static bool accepts (const juce::String& text)
    {
        const auto* data = text.toRawUTF8();
        StrictJsonGate gate;
        return nlohmann::json::sax_parse (data, data + text.getNumBytesAsUTF8(), &gate);
    }

    // The parser's events: only nesting is counted; every error refuses.
    using Json = nlohmann::json;

    bool start_object (std::size_t)  { return ++depth <= deepestNesting; }
    bool start_array (std::size_t)   { return ++depth <= deepestNesting; }
    bool end_object()                { --depth; return true; }
    bool end_array()                 { --depth; return true; }

    bool null()                                                      { return true; }
    bool boolean (bool)                                              { return true; }
    bool number_integer (Json::number_integer_t)                     { return true; }
    bool number_unsigned (Json::number_unsigned_t)                   { return true; }
    bool number_float (Json::number_float_t, const Json::string_t&)  { return true; }
    bool string (Json::string_t&)                                    { return true; }
    bool binary (Json::binary_t&)                                    { return true; }
    bool key (Json::string_t&)                                       { return true; }

    bool parse_error (std::size_t, const std::string&, const Json::exception&)  { return false; }

private:
    int depth = 0;
};

std::optional<Version> readLatestStable (const juce::String& text, const juce::String& slug)
{
    if (! StrictJsonGate::accepts (text))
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
    Registry()
    {
        // Statics are destroyed in the reverse order of their making, and a check in flight uses JUCE's
        // network lock and the network libraries, whose clean-up runs from statics and exit handlers
        // of their own. Making them all before the registry has it, and every check it owns, torn down
        // first. A stream that is never opened sends nothing.
        const juce::WebInputStream prepareNetwork (juce::URL ("http://127.0.0.1/"), false);
    }

    juce::CriticalSection lock;
    std::map<juce::String, std::unique_ptr<Service>> services;
};

/*  The C library does not unload a module while a thread still has a thread-local object of it to
    destroy. The worker takes one, so that a host unloading the plug-in while a check runs leaves the
    module mapped until the worker has returned through its last instruction.
*/
struct ModuleHold
{
    ~ModuleHold() {}
};

thread_local ModuleHold moduleHold;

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
State outcomeOfManifest (const void* data, size_t size, const ProductConfig& config)
{
    // The download stops at the limit; bytes beyond it are not part of the manifest.
    const auto text = OrvendalUtf8::textFrom (static_cast<const char*> (data),
                                              juce::jmin (size, static_cast<size_t> (maxManifestBytes)));

    std::optional<Version> latest;

    if (text.isNotEmpty() && config.slug.isNotEmpty())
        latest = readLatestStable (text, config.slug);

    const auto current = parseVersion (config.currentVersion);

    if (latest.has_value() && current.has_value())
        return isGreater (*latest, *current) ? State::updateAvailable : State::upToDate;

    return State::failed;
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
    static_cast<void> (&moduleHold);

    const auto body = fetchManifest (*this, config.manifestUrl);

    if (threadShouldExit())
        return;

    const auto outcome = body.has_value() ? outcomeOfManifest (body->getData(), body->getSize(), config)
                                          : State::failed;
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
