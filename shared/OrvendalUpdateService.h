#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <optional>

/*  Background check of the maker's update manifest: one low-priority worker per product key per
    process downloads a small JSON file once, compares its latest stable version with the running
    one and publishes the outcome in an atomic state that the editor polls.
*/
namespace OrvendalUpdate
{

struct ProductConfig
{
    juce::String slug;             // registry key, thread-name suffix, and the manifest's "product"
    juce::String manifestUrl;
    juce::String releaseNotesUrl;  // not fetched here, but required for a check to start
    juce::String currentVersion;
};

// Values of Service::state.
enum State : int
{
    idle            = 0,
    checking        = 1,
    upToDate        = 2,
    updateAvailable = 3,
    failed          = 4
};

struct Version
{
    int major = 0, minor = 0, patch = 0;
};

// "1.2.3", optionally with one leading v/V and surrounding white space; three pieces of 1 to 9
// ASCII digits each. Anything else gives nothing.
std::optional<Version> parseVersion (const juce::String& text);

// What a check concludes from the body it downloaded: only the first 16384 bytes count, up to the
// first zero byte. They must be UTF-8 and strict JSON nested at most 64 deep: an object whose
// "product" is config.slug and whose "latestStable" is a version string newer or not than
// config.currentVersion. Anything else is failed. The worker and the fuzz target both call this.
State outcomeOfManifest (const void* data, size_t size, const ProductConfig& config);

class Service : private juce::Thread
{
public:
    explicit Service (const ProductConfig& configToUse);

    // Stops the worker within the stop timeout; a check cut short publishes nothing.
    ~Service() override;

    using juce::Thread::startThread;

    const ProductConfig config;
    std::atomic<int> state { State::idle };

private:
    void run() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Service)
};

// The process's service for config.slug, created (not started) on the first request; later
// requests get the same service with the configuration it was created with. The pointer stays
// valid for the life of the process. Safe to call from any thread.
Service* serviceFor (const ProductConfig& config);

// Starts the service's one check: with any configuration string empty the state goes from idle to
// failed and nothing is fetched; otherwise from idle to checking and the worker starts. Only the
// caller that wins the exchange from idle starts anything. Returns at once; true when this call
// started the worker.
bool startCheck (Service& service);

} // namespace OrvendalUpdate
