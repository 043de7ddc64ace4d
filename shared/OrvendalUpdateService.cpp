#include "OrvendalUpdateService.h"

#include "OrvendalUtf8.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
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
    letting thousands of levels through to overflow the worker's stack. This accepts exactly the
    JSON grammar (RFC 8259) with at most deepestNesting levels and refuses everything else, so what
    reaches the parser nests no deeper than counted here.
*/
class StrictJsonScan
{
public:
    static bool accepts (const juce::String& text)
    {
        StrictJsonScan scan (text.toRawUTF8(), text.getNumBytesAsUTF8());
        return scan.document();
    }

private:
    StrictJsonScan (const char* start, size_t size) noexcept : p (start), end (start + size) {}

    bool document()
    {
        // Kinds of the open containers, '[' or '{'; iterative, so the scan itself cannot run deep.
        std::array<char, deepestNesting> open {};
        int depth = 0;

        for (;;)
        {
            // A value is expected here.
            skipWhiteSpace();

            if (at ('[') || at ('{'))
            {
                if (depth == deepestNesting)
                    return false;

                const auto kind = *p++;
                open[(size_t) depth++] = kind;
                skipWhiteSpace();

                if (at (kind == '[' ? ']' : '}'))
                {
                    ++p;
                    --depth;
                }
                else
                {
                    if (kind == '{' && ! member())
                        return false;

                    continue;
                }
            }
            else if (! scalar())
            {
                return false;
            }

            // After a value: a separator, the end of containers, or the end of the document.
            for (;;)
            {
                skipWhiteSpace();

                if (depth == 0)
                    return p == end;

                const auto kind = open[(size_t) depth - 1];

                if (at (','))
                {
                    ++p;

                    if (kind == '{' && ! member())
                        return false;

                    break;
                }

                if (! at (kind == '[' ? ']' : '}'))
                    return false;

                ++p;
                --depth;
            }
        }
    }

    // A name and its colon, up to the value.
    bool member()
    {
        skipWhiteSpace();

        if (! string())
            return false;

        skipWhiteSpace();

        if (! at (':'))
            return false;

        ++p;
        return true;
    }

    bool scalar()
    {
        if (at ('"'))
            return string();

        if (at ('-') || isDigit())
            return number();

        return literal ("true") || literal ("false") || literal ("null");
    }

    bool string()
    {
        if (! at ('"'))
            return false;

        ++p;

        while (p != end)
        {
            const auto c = static_cast<unsigned char> (*p++);

            if (c == '"')
                return true;

            if (c < 0x20)
                return false;

            if (c == '\\')
            {
                if (p == end)
                    return false;

                const auto e = *p++;

                if (e == 'u')
                {
                    for (int i = 0; i < 4; ++i, ++p)
                        if (p == end || juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) *p) < 0)
                            return false;
                }
                else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't')
                {
                    return false;
                }
            }
        }

        return false;
    }

    // -? (0 | [1-9][0-9]*) (.[0-9]+)? ([eE][+-]?[0-9]+)?
    bool number()
    {
        if (at ('-'))
            ++p;

        if (at ('0'))
            ++p;
        else if (! digits())
            return false;

        if (at ('.'))
        {
            ++p;

            if (! digits())
                return false;
        }

        if (at ('e') || at ('E'))
        {
            ++p;

            if (at ('+') || at ('-'))
                ++p;

            if (! digits())
                return false;
        }

        return true;
    }

    bool digits()
    {
        const auto start = p;

        while (isDigit())
            ++p;

        return p != start;
    }

    bool literal (const char* word)
    {
        const auto length = std::strlen (word);

        if ((size_t) (end - p) < length || std::memcmp (p, word, length) != 0)
            return false;

        p += length;
        return true;
    }

    void skipWhiteSpace() noexcept
    {
        while (at (' ') || at ('\t') || at ('\n') || at ('\r'))
            ++p;
    }

    bool at (char c) const noexcept  { return p != end && *p == c; }
    bool isDigit() const noexcept    { return p != end && *p >= '0' && *p <= '9'; }

    const char* p;
    const char* const end;
};

std::optional<Version> readLatestStable (const juce::String& text, const juce::String& slug)
{
    if (! StrictJsonScan::accepts (text))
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
