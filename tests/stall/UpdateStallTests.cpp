/*  The update check against a name server that never answers. This program runs with the stalling
    resolver preloaded: every name lookup waits KESTRUNE_STALL_MS and then fails.
*/
#include <gtest/gtest.h>

#include "OrvendalUpdateService.h"

#include <dirent.h>

#include <cstdlib>
#include <memory>

using namespace OrvendalUpdate;

namespace
{
    const juce::String stalledManifest { "http://updates.kestrune-stall.invalid/updates/kestrune.json" };

    ProductConfig stalledConfig()
    {
        return { "kestrune", stalledManifest, "http://127.0.0.1:9/kestrune-release-notes.html", "1.0.2" };
    }

    void stallLookupsFor (int ms)
    {
        setenv ("KESTRUNE_STALL_MS", juce::String (ms).toRawUTF8(), 1);
    }

    double now()
    {
        return juce::Time::getMillisecondCounterHiRes();
    }

    int threadCount()
    {
        int count = 0;

        if (auto* dir = opendir ("/proc/self/task"))
        {
            while (auto* entry = readdir (dir))
                if (entry->d_name[0] != '.')
                    ++count;

            closedir (dir);
        }

        return count;
    }

    // Whatever JUCE logs while it lives, such as a thread being killed by force.
    class LogCapture final : private juce::Logger
    {
    public:
        LogCapture()           { juce::Logger::setCurrentLogger (this); }
        ~LogCapture() override { juce::Logger::setCurrentLogger (nullptr); }

        juce::String text() const
        {
            const juce::ScopedLock sl (lock);
            return logged;
        }

    private:
        void logMessage (const juce::String& message) override
        {
            const juce::ScopedLock sl (lock);
            logged << message << "\n";
        }

        juce::CriticalSection lock;
        juce::String logged;
    };

    int waitForOutcome (const Service& service, int timeoutMs)
    {
        const auto end = now() + timeoutMs;

        while (service.state.load() == State::checking && now() < end)
            juce::Thread::sleep (5);

        return service.state.load();
    }

    // Lets every lookup that is still asleep wake up and end, then gives the threads back their number.
    bool threadsReturnTo (int count, int withinMs)
    {
        const auto end = now() + withinMs;

        while (threadCount() != count && now() < end)
            juce::Thread::sleep (10);

        return threadCount() == count;
    }
} // namespace

// One check of a service of its own, whose every name lookup stalls for stallMs.
class UpdateCheckStall : public ::testing::Test
{
protected:
    void startStalledCheck (int ms)
    {
        stallMs = ms;
        stallLookupsFor (stallMs);
        threadsBefore = threadCount();
        service = std::make_unique<Service> (stalledConfig());
        startedAt = now();
        ASSERT_TRUE (startCheck (*service));
    }

    // Destroys the service; gives back how long that took.
    double destroyService()
    {
        const auto destroyedAt = now();
        service.reset();
        return now() - destroyedAt;
    }

    void expectNoForceAndNoThreadLeftAfterTheStall()
    {
        EXPECT_FALSE (log.text().containsIgnoreCase ("killing thread")) << log.text();

        // The lookup still asleep inside the resolver ends by itself, touching nothing of ours, and
        // the process goes on past it.
        EXPECT_TRUE (threadsReturnTo (threadsBefore, stallMs + 2000));
    }

    LogCapture log;
    std::unique_ptr<Service> service;
    int stallMs = 0, threadsBefore = 0;
    double startedAt = 0;
};

TEST_F (UpdateCheckStall, LookupThatNeverAnswersFailsWithinTheConnectionBound)
{
    startStalledCheck (15000);

    EXPECT_EQ (waitForOutcome (*service, stallMs + 5000), State::failed);
    const auto checkMs = now() - startedAt;
    RecordProperty ("checkMs", juce::String (checkMs, 0).toStdString());
    EXPECT_LT (checkMs, 5000.0) << "the 4000 ms connection bound covers the name lookup";

    EXPECT_LT (destroyService(), 500.0);
    expectNoForceAndNoThreadLeftAfterTheStall();
}

TEST_F (UpdateCheckStall, DestroyedDuringTheLookupStopsPromptlyWithoutForce)
{
    startStalledCheck (6000);
    juce::Thread::sleep (500);
    ASSERT_EQ (service->state.load(), State::checking);

    const auto destroyMs = destroyService();
    RecordProperty ("destroyMs", juce::String (destroyMs, 0).toStdString());
    EXPECT_LT (destroyMs, 2000.0);
    expectNoForceAndNoThreadLeftAfterTheStall();
}

TEST_F (UpdateCheckStall, ProcessExitsPromptlyWithACheckInItsLookup)
{
    stallLookupsFor (6000);

    juce::ChildProcess child;
    ASSERT_TRUE (child.start (juce::StringArray { KESTRUNE_EXIT_WITH_CHECK, "lookup" },
                              juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));

    const auto output = child.readAllProcessOutput();
    const auto endedAt = juce::Time::getMillisecondCounter();
    ASSERT_TRUE (child.waitForProcessToFinish (10000));
    EXPECT_EQ (child.getExitCode(), 0u) << output;

    const auto returnedAt = static_cast<juce::uint32> (output.fromFirstOccurrenceOf ("returning at ", false, false).getLargeIntValue());
    ASSERT_GT (returnedAt, 0u) << output;

    const auto teardownMs = static_cast<int> (endedAt - returnedAt);
    RecordProperty ("teardownMs", teardownMs);
    EXPECT_LT (teardownMs, 2000) << output;
    EXPECT_FALSE (output.containsIgnoreCase ("killing thread")) << output;
}
