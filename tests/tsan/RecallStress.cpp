// A render thread calls processBlock without pause while this (message) thread recalls the factory
// presets one after another. Now and then bypass is on when a preset is picked, which then applies
// at once, and now and then a host thread restores the state saved before the pick while the pick
// waits, which then must never land. Every other recall must be applied exactly once and only while
// the output is silent, the output must stay finite, and under ThreadSanitizer the threads must
// share nothing but atomics and what the state lock guards.
#include "OrvendalPresets.h"
#include "PluginProcessor.h"
#include "StressHome.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <random>
#include <thread>
#include <tuple>

namespace
{
    using Clock = std::chrono::steady_clock;

    bool sameParams (const KestruneDSP::CompressorEngine::Params& a, const KestruneDSP::CompressorEngine::Params& b)
    {
        const auto fields = [] (const KestruneDSP::CompressorEngine::Params& q)
        {
            return std::tie (q.thresholdDb, q.compressionRatio, q.attackMs, q.releaseMs, q.makeupDb, q.mixAmount,
                             q.contourMode, q.sidechainFilterOn, q.sidechainCutoffHz);
        };

        return fields (a) == fields (b);
    }

    bool waitUntil (const std::function<bool()>& done, KestruneAudioProcessor& p, Clock::time_point deadline)
    {
        // The processor's 2 ms timer, called directly: this thread plays the message thread.
        while (! done())
        {
            if (Clock::now() > deadline)
                return false;

            p.timerCallback();
            std::this_thread::yield();
        }

        return true;
    }
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;

    const StressHome stressHome ("kestrune-stress-home");
    if (! stressHome.isValid())
        return 1;

    int failures = 0;

    {
        KestruneAudioProcessor p;
        p.prepareToPlay (48000.0, 128);

        std::atomic<bool> stop { false }, garbage { false }, hostRestoring { false };
        std::atomic<long> blocks { 0 }, audibleChanges { 0 };

        std::thread render ([&]
        {
            juce::AudioBuffer<float> buffer (2, 128);
            juce::MidiBuffer midi;
            double phase = 0.0;
            auto lastParams = p.engine.params;
            bool first = true;

            while (! stop.load())
            {
                for (int i = 0; i < buffer.getNumSamples(); ++i, phase += 0.05)
                    for (int ch = 0; ch < 2; ++ch)
                        buffer.setSample (ch, i, 0.5f * (float) std::sin (phase));

                // A recall changes the values only while they cannot be heard: the first block
                // that runs the engine with new values starts at gain 0 (the output faded out, or
                // the processed signal crossfading in from bypass). A host's restore is abrupt.
                const auto gainBefore = p.outputFade.current * p.wetGain.current;
                const auto restoring = hostRestoring.load();
                p.processBlock (buffer, midi);

                if (! first && ! restoring && ! sameParams (p.engine.params, lastParams) && gainBefore > 0.0f)
                    ++audibleChanges;

                lastParams = p.engine.params;
                first = false;

                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < buffer.getNumSamples(); ++i)
                        if (! std::isfinite (buffer.getSample (ch, i)))
                            garbage = true;

                ++blocks;
            }
        });

        const auto factory = OrvendalPresets::getPresetsRoot ("Kestrune").getChildFile ("Factory");
        const char* const names[] = { "Init", "Transparent Control", "Gentle Glue", "Transient Preserve", "Controlled Existence", "Pumped Up" };
        auto* bypass = p.apvts.getParameter ("bypass");
        const auto deadline = Clock::now() + std::chrono::seconds (60);
        int applied = 0;
        const int recalls = 120;

        std::mt19937 random (7);
        int dropped = 0;

        for (int i = 0; i < recalls; ++i)
        {
            // The previous recall's fade back in must have begun, or the request is refused.
            if (! waitUntil ([&] { return p.fadeStage.load() == KestruneAudioProcessor::FadeStage::idle; }, p, deadline))
                break;

            const auto name = juce::String (names[i % 6]);
            const auto file = factory.getChildFile (name + ".kstpreset");

            if (i % 5 == 4)
            {
                // Fully bypassed: nothing to fade, the pick applies at once.
                bypass->setValueNotifyingHost (1.0f);
                const auto start = blocks.load();
                waitUntil ([&] { return blocks.load() > start + 20; }, p, deadline);

                p.recallPresetFile (file);

                if (p.recallPending || p.currentPresetName != name)
                {
                    std::fprintf (stderr, "recall %d waited while bypassed\n", i);
                    ++failures;
                }

                bypass->setValueNotifyingHost (0.0f);
                ++applied;
                continue;
            }

            if (i % 7 == 3)
            {
                // A host restores what was saved before the pick, somewhere in its fade: the restore
                // is the newer and stands, whether it dropped the pick or came after it.
                juce::MemoryBlock saved;
                p.getStateInformation (saved);
                const auto savedName = p.currentPresetName;
                const auto delay = std::chrono::microseconds (random() % 400);

                p.recallPresetFile (file);
                hostRestoring = true;
                std::atomic<bool> restored { false };
                std::thread host ([&]
                {
                    std::this_thread::sleep_for (delay);
                    p.setStateInformation (saved.getData(), (int) saved.getSize());
                    restored = true;
                });

                waitUntil ([&] { return restored.load(); }, p, deadline);
                host.join();
                waitUntil ([&] { return ! p.recallPending && p.fadeStage.load() == KestruneAudioProcessor::FadeStage::idle; }, p, deadline);
                const auto start = blocks.load();
                waitUntil ([&] { return blocks.load() > start + 2; }, p, deadline);
                hostRestoring = false;

                if (p.currentPresetName != savedName)
                {
                    std::fprintf (stderr, "recall %d landed on the restored state: %s, wanted %s\n", i,
                                  p.currentPresetName.toRawUTF8(), savedName.toRawUTF8());
                    ++failures;
                }

                ++dropped;
                continue;
            }

            p.recallPresetFile (file);

            if (! p.recallPending)
            {
                std::fprintf (stderr, "recall %d was refused\n", i);
                ++failures;
                continue;
            }

            if (! waitUntil ([&] { return ! p.recallPending; }, p, deadline))
                break;

            if (p.currentPresetName != name || p.isPresetDirty())
            {
                std::fprintf (stderr, "recall %d applied %s, wanted %s\n", i, p.currentPresetName.toRawUTF8(), name.toRawUTF8());
                ++failures;
            }

            ++applied;
        }

        stop = true;
        render.join();

        if (applied + dropped != recalls)
        {
            std::fprintf (stderr, "only %d of %d recalls were applied or dropped in time\n", applied + dropped, recalls);
            ++failures;
        }

        if (audibleChanges.load() > 0)
        {
            std::fprintf (stderr, "%ld recalls changed the values while the output was not silent\n", audibleChanges.load());
            ++failures;
        }

        if (garbage.load())
        {
            std::fprintf (stderr, "output was not finite\n");
            ++failures;
        }

        std::printf ("%d recalls and %d restores during a pick over %ld blocks\n", applied, dropped, blocks.load());
    }

    return failures == 0 ? 0 : 1;
}
