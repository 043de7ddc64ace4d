// A render thread calls processBlock without pause while this (message) thread recalls the factory
// presets one after another and now and then switches bypass on for the length of a recall. Every
// recall must be applied exactly once and only while the output is silent, the output must stay
// finite, and under ThreadSanitizer the two threads must share nothing but atomics.
#include "OrvendalPresets.h"
#include "PluginProcessor.h"
#include "StressHome.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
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

        std::atomic<bool> stop { false }, garbage { false };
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

                // A recall changes the values only while the output is silent: the first block
                // that runs the engine with new values starts at gain 0.
                const auto gainBefore = p.outputFade.current;
                p.processBlock (buffer, midi);

                if (! first && ! sameParams (p.engine.params, lastParams) && gainBefore > 0.0f)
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

        for (int i = 0; i < recalls; ++i)
        {
            // The previous recall's fade back in must have begun, or the request is refused.
            if (! waitUntil ([&] { return p.fadeStage.load() == KestruneAudioProcessor::FadeStage::idle; }, p, deadline))
                break;

            const auto name = juce::String (names[i % 6]);
            const bool bypassDuringRecall = i % 5 == 4;

            if (bypassDuringRecall)
            {
                bypass->setValueNotifyingHost (1.0f);
                // Past the crossfade: fully bypassed blocks leave the handshake alone.
                const auto start = blocks.load();
                waitUntil ([&] { return blocks.load() > start + 20; }, p, deadline);
            }

            p.recallPresetFile (factory.getChildFile (name + ".kstpreset"));

            if (! p.recallPending)
            {
                std::fprintf (stderr, "recall %d was refused\n", i);
                ++failures;
                continue;
            }

            if (bypassDuringRecall)
            {
                const auto start = blocks.load();
                waitUntil ([&] { return blocks.load() > start + 20; }, p, deadline);

                if (! p.recallPending)
                {
                    std::fprintf (stderr, "recall %d ran while bypassed\n", i);
                    ++failures;
                }

                bypass->setValueNotifyingHost (0.0f);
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

        if (applied != recalls)
        {
            std::fprintf (stderr, "only %d of %d recalls were applied in time\n", applied, recalls);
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

        std::printf ("%d recalls over %ld blocks\n", applied, blocks.load());
    }

    return failures == 0 ? 0 : 1;
}
