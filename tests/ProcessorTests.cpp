#include <gtest/gtest.h>

#include "KestruneHeader.h"
#include "support/AllocationCounter.h"
#include "support/ProcessorFixture.h"

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

using namespace KestruneTest;

namespace
{
    using Stage = KestruneAudioProcessor::FadeStage;

    juce::AudioBuffer<float> noiseBlock (juce::Random& rng, int n, float peak = 0.5f)
    {
        juce::AudioBuffer<float> b (2, n);
        fillNoise (b, rng, peak);
        return b;
    }
} // namespace

TEST_F (ProcessorTest, FixedAnswersToTheHost)
{
    EXPECT_EQ (processor->getName(), "Kestrune");
    EXPECT_EQ (processor->getNumPrograms(), 1);
    EXPECT_EQ (processor->getCurrentProgram(), 0);
    EXPECT_EQ (processor->getProgramName (0), juce::String());
    EXPECT_FALSE (processor->acceptsMidi());
    EXPECT_FALSE (processor->producesMidi());
    EXPECT_FALSE (processor->isMidiEffect());
    EXPECT_EQ (processor->getTailLengthSeconds(), 0.0);
    EXPECT_EQ (processor->getBypassParameter(), processor->apvts.getParameter ("bypass"));
    EXPECT_TRUE (processor->hasEditor());
    EXPECT_EQ (processor->getLatencySamples(), 0);
}

TEST_F (ProcessorTest, DefaultsRangesAndSnapping)
{
    struct Def { const char* id; const char* name; float plain; float normalised; const char* label; };
    const Def defs[] = {
        { "threshold", "Threshold", -12.0f, 0.75f, "dB" },
        { "ratio", "Ratio", 4.0f, 0.478f, ":1" },
        { "attack", "Attack", 10.0f, 0.359f, "ms" },
        { "release", "Release", 100.0f, 0.487f, "ms" },
        { "makeup", "Makeup", 0.0f, 0.5f, "dB" },
        { "mix", "Mix", 100.0f, 1.0f, "%" },
        { "contour", "Contour", 0.0f, 0.0f, "" },
        { "bypass", "Bypass", 0.0f, 0.0f, "" },
        { "sidechainFilterEnabled", "Sidechain HPF", 0.0f, 0.0f, "" },
        { "sidechainFilterHz", "Sidechain HPF Freq", 80.0f, 0.435f, "Hz" },
    };

    const auto& params = processor->getParameters();
    ASSERT_EQ (params.size(), 10);

    for (int i = 0; i < 10; ++i)
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), defs[i].id); // the processor's own order is the layout order
        EXPECT_EQ (p->getVersionHint(), 1);
        EXPECT_EQ (p->getName (100), defs[i].name);
        EXPECT_EQ (p->getLabel(), defs[i].label);
        EXPECT_NEAR (p->getDefaultValue(), defs[i].normalised, 1.0e-3f) << defs[i].id;
        EXPECT_NEAR (processor->apvts.getRawParameterValue (defs[i].id)->load(), defs[i].plain, 1.0e-5f) << defs[i].id;
    }

    auto* contour = dynamic_cast<juce::AudioParameterChoice*> (processor->apvts.getParameter ("contour"));
    ASSERT_NE (contour, nullptr);
    EXPECT_EQ (contour->choices, (juce::StringArray { "Transparent", "Cohesive", "Deep" }));

    struct Snap { const char* id; float set; float read; };
    for (const auto& s : { Snap { "release", 100.4f, 100.0f }, Snap { "release", 100.6f, 101.0f },
                           Snap { "threshold", -60.0f, -48.0f }, Snap { "ratio", 30.0f, 20.0f },
                           Snap { "sidechainFilterHz", 5.0f, 20.0f }, Snap { "contour", 1.4f, 1.0f } })
    {
        setPlain (*processor, s.id, s.set);
        EXPECT_NEAR (processor->apvts.getRawParameterValue (s.id)->load(), s.read, 1.0e-4f) << s.id << " " << s.set;
    }
}

TEST_F (ProcessorTest, BusLayouts)
{
    using CS = juce::AudioChannelSet;
    struct Case { CS in; CS out; bool ok; };
    const Case cases[] = {
        { CS::stereo(), CS::stereo(), true },
        { CS::mono(), CS::mono(), true },
        { CS::mono(), CS::stereo(), false },
        { CS::stereo(), CS::mono(), false },
        { CS::disabled(), CS::stereo(), false },
        { CS::disabled(), CS::mono(), false },
        { CS::create5point1(), CS::create5point1(), false },
        { CS::createLCR(), CS::createLCR(), false },
    };

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (processor->checkBusesLayoutSupported (layout), c.ok)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST_F (ProcessorTest, BypassCrossfadesThenPassesInputBitIdentical)
{
    // A twin that never bypasses gives the processed signal the crossfade blends from.
    KestruneAudioProcessor twin;
    twin.prepareToPlay (sampleRate, blockSize);
    for (auto* p : { processor.get(), &twin })
        setPlain (*p, "threshold", -30.0f);

    juce::Random rng (7);
    juce::MidiBuffer midi;

    for (int k = 0; k < 4; ++k)
    {
        auto a = noiseBlock (rng, blockSize);
        auto b = a;
        process (a);
        twin.processBlock (b, midi);
    }

    setPlain (*processor, "bypass", 1.0f);
    const int rampLength = 720; // floor (0.015 * 48000)
    int sample = 0;

    for (int k = 0; k < 4; ++k)
    {
        const auto dry = noiseBlock (rng, blockSize);
        auto out = dry;
        auto processed = dry;
        process (out);
        twin.processBlock (processed, midi);

        for (int i = 0; i < blockSize; ++i, ++sample)
        {
            const float w = sample < rampLength ? 1.0f - (float) (sample + 1) / (float) rampLength : 0.0f;
            for (int ch = 0; ch < 2; ++ch)
            {
                const float expected = w * processed.getSample (ch, i) + (1.0f - w) * dry.getSample (ch, i);
                if (sample >= rampLength)
                    ASSERT_EQ (out.getSample (ch, i), dry.getSample (ch, i)) << "sample " << sample;
                else
                    ASSERT_NEAR (out.getSample (ch, i), expected, 1.0e-5f) << "sample " << sample;
            }
        }
    }

    // Fully bypassed: the engine is not called.
    const float grBefore = processor->engine.gainReductionDb.load();
    auto loud = noiseBlock (rng, blockSize, 1.0f);
    const auto copy = loud;
    process (loud);
    EXPECT_EQ (processor->engine.gainReductionDb.load(), grBefore);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (std::memcmp (loud.getReadPointer (ch), copy.getReadPointer (ch), sizeof (float) * (size_t) blockSize), 0);
}

TEST_F (ProcessorTest, BypassReversalMidCrossfadeTurnsAroundWithoutAJump)
{
    juce::Random rng (3);
    auto warm = noiseBlock (rng, blockSize);
    process (warm);

    setPlain (*processor, "bypass", 1.0f);
    auto first = noiseBlock (rng, 300);
    process (first);
    const float reached = processor->wetGain.current;
    EXPECT_NEAR (reached, 1.0f - 300.0f / 720.0f, 1.0e-5f);

    setPlain (*processor, "bypass", 0.0f);
    auto second = noiseBlock (rng, 1);
    process (second);
    const float step = (1.0f - reached) / 720.0f;
    EXPECT_NEAR (processor->wetGain.current, reached + step, 1.0e-6f);
    EXPECT_EQ (processor->wetGain.countdown, 719);
}

TEST (ProcessorBypass, OnAtPrepareTakesTheEarlyReturnAtOnce)
{
    KestruneAudioProcessor p;
    setPlain (p, "bypass", 1.0f);
    p.prepareToPlay (44100.0, 256);
    juce::Random rng (1);
    juce::AudioBuffer<float> buffer (2, 256);
    fillNoise (buffer, rng, 1.0f);
    const auto copy = buffer;
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ (buffer.getSample (ch, i), copy.getSample (ch, i));
}

TEST_F (ProcessorTest, RawValueThresholdsAndContourRounding)
{
    struct Case { float bypass; float sc; float contour; bool bypassOn; bool scOn; int mode; };
    const Case cases[] = {
        { 0.5f, 0.5f, 0.0f, false, false, 0 },
        { 0.51f, 0.51f, 1.0f, true, true, 1 },
        { 0.0f, 1.0f, 2.0f, false, true, 2 },
        { 0.0f, 0.0f, 2.6f, false, false, 0 },
        { 0.0f, 0.0f, -1.0f, false, false, 0 },
        { 0.0f, 0.0f, 1.4f, false, false, 1 },
    };

    for (const auto& c : cases)
    {
        KestruneAudioProcessor p;
        p.prepareToPlay (48000.0, 64);
        p.bypassValue->store (c.bypass);
        p.sidechainFilterEnabledValue->store (c.sc);
        p.contourValue->store (c.contour);
        p.mixValue->store (50.0f);
        juce::AudioBuffer<float> buffer (2, 64);
        buffer.clear();
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);

        EXPECT_EQ (p.lastBypassed, c.bypassOn);
        EXPECT_EQ (p.engine.params.sidechainFilterOn, c.scOn);
        EXPECT_EQ (p.engine.params.contourMode, c.mode) << c.contour;
        EXPECT_EQ (p.engine.params.mixAmount, 0.5f);
    }
}

// A host's automation is outside data: a NaN or infinite raw value never reaches the engine, the
// block keeps that parameter's last finite value instead.
TEST (ProcessorRawValues, NonFiniteValueKeepsTheLastFiniteOne)
{
    using Raw = std::atomic<float>* KestruneAudioProcessor::*;
    struct Setting { const char* id; Raw raw; float finite; };
    const Setting settings[] = {
        { "threshold", &KestruneAudioProcessor::thresholdValue, -30.0f },
        { "ratio", &KestruneAudioProcessor::ratioValue, 8.0f },
        { "attack", &KestruneAudioProcessor::attackValue, 1.0f },
        { "release", &KestruneAudioProcessor::releaseValue, 300.0f },
        { "makeup", &KestruneAudioProcessor::makeupValue, 6.0f },
        { "mix", &KestruneAudioProcessor::mixValue, 40.0f },
        { "contour", &KestruneAudioProcessor::contourValue, 2.0f },
        { "sidechainFilterEnabled", &KestruneAudioProcessor::sidechainFilterEnabledValue, 1.0f },
        { "sidechainFilterHz", &KestruneAudioProcessor::sidechainFilterHzValue, 150.0f },
        { "bypass", &KestruneAudioProcessor::bypassValue, 1.0f },
    };

    const auto paramsOf = [] (const KestruneDSP::CompressorEngine::Params& p)
    {
        return std::vector<float> { p.thresholdDb, p.compressionRatio, p.attackMs, p.releaseMs, p.makeupDb, p.mixAmount,
                                    (float) p.contourMode, p.sidechainFilterOn ? 1.0f : 0.0f, p.sidechainCutoffHz };
    };

    for (const auto& changed : settings)
    {
        for (const auto bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity() })
        {
            SCOPED_TRACE (juce::String (changed.id) + " at " + juce::String (bad));
            KestruneAudioProcessor p;
            p.prepareToPlay (48000.0, 64);

            // Bypass is switched on only in its own row: the crossfade keeps the engine running.
            for (const auto& s : settings)
                if (&s == &changed || s.raw != &KestruneAudioProcessor::bypassValue)
                    (p.*(s.raw))->store (s.finite);

            juce::Random rng (3);
            auto buffer = noiseBlock (rng, 64);
            juce::MidiBuffer midi;
            p.processBlock (buffer, midi);
            const auto before = paramsOf (p.engine.params);
            const auto bypassedBefore = p.lastBypassed;

            (p.*(changed.raw))->store (bad);
            buffer = noiseBlock (rng, 64);
            p.processBlock (buffer, midi);

            EXPECT_EQ (paramsOf (p.engine.params), before);
            EXPECT_EQ (p.lastBypassed, bypassedBefore);

            int nonFinite = 0;

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 64; ++i)
                    nonFinite += std::isfinite (buffer.getSample (ch, i)) ? 0 : 1;

            EXPECT_EQ (nonFinite, 0);
        }
    }
}

TEST_F (ProcessorTest, OutputFadeHandshakeRunsActionInSilence)
{
    juce::Random rng (11);
    int actionRuns = 0;
    float outputPeakWhenActionRan = -1.0f;
    juce::AudioBuffer<float> last (2, 64);

    ASSERT_TRUE (processor->armOutputFade ([&] { ++actionRuns; outputPeakWhenActionRan = last.getMagnitude (0, 64); }));
    EXPECT_FALSE (processor->armOutputFade ([&] { actionRuns += 100; })); // refused while pending

    // 720 samples of fade, then one block that sees completion at its start.
    int processed = 0;
    while (! (processor->fadeStage.load() == Stage::silent) && processed < 48000)
    {
        processor->timerCallback(); // the 2 ms poll: nothing to do until silent
        EXPECT_EQ (actionRuns, 0);
        last = noiseBlock (rng, 64);
        process (last);
        processed += 64;
    }

    EXPECT_TRUE ((processor->fadeStage.load() == Stage::silent));
    EXPECT_LE (processed, 720 + 64 + 64);
    EXPECT_EQ (last.getMagnitude (0, 64), 0.0f);
    EXPECT_FALSE (processor->armOutputFade ({})); // still refused while silent

    processor->timerCallback();
    EXPECT_EQ (actionRuns, 1);
    EXPECT_EQ (outputPeakWhenActionRan, 0.0f);
    EXPECT_EQ (processor->fadeStage.load(), Stage::fadeInRequested);
    EXPECT_FALSE (processor->recallPending);

    // The fade back in takes 720 samples; then the output is the full processed signal again.
    for (int k = 0; k < 12; ++k)
    {
        last = noiseBlock (rng, 64);
        process (last);
    }
    EXPECT_EQ (processor->fadeStage.load(), Stage::idle);
    EXPECT_EQ (processor->outputFade.current, 1.0f);
    EXPECT_FALSE (processor->outputFade.isSmoothing());
    EXPECT_TRUE (processor->armOutputFade ({}));
}

namespace
{
    // The processor's idle-audio clock, moved by hand.
    std::atomic<juce::uint32> fakeNowMs { 0 };
    juce::uint32 fakeClock() noexcept { return fakeNowMs.load(); }

    /** Largest change between neighbouring samples of channel 0, across blocks. */
    struct StepMeter
    {
        void add (const juce::AudioBuffer<float>& b)
        {
            for (int i = 0; i < b.getNumSamples(); ++i)
            {
                const auto x = b.getSample (0, i);
                if (started)
                    largest = juce::jmax (largest, std::abs (x - last));
                last = x;
                started = true;
            }
        }

        bool started = false;
        float last = 0.0f, largest = 0.0f;
    };

    juce::AudioBuffer<float> dcBlock (int n, float level)
    {
        juce::AudioBuffer<float> b (2, n);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (b.getWritePointer (ch), level, n);
        return b;
    }
} // namespace

// Nothing audible plays, or nothing would ever fade it: the action runs at once, without a wait
// in which later requests would be refused.
TEST (ProcessorOutputFade, RunsAtOnceWhenNothingAudiblePlays)
{
    const struct
    {
        const char* label;
        std::function<void (KestruneAudioProcessor&)> setUp;
    } rows[] = {
        { "fully bypassed", [] (KestruneAudioProcessor& p)
          {
              setPlain (p, "bypass", 1.0f);
              p.prepareToPlay (48000.0, 256);
              auto b = dcBlock (256, 0.5f);
              juce::MidiBuffer midi;
              p.processBlock (b, midi);
          } },
        { "bypassed after a crossfade", [] (KestruneAudioProcessor& p)
          {
              p.prepareToPlay (48000.0, 256);
              setPlain (p, "bypass", 1.0f);
              juce::MidiBuffer midi;
              for (int k = 0; k < 5; ++k)
              {
                  auto b = dcBlock (256, 0.5f);
                  p.processBlock (b, midi);
              }
          } },
        { "resources released", [] (KestruneAudioProcessor& p)
          {
              p.prepareToPlay (48000.0, 256);
              auto b = dcBlock (256, 0.5f);
              juce::MidiBuffer midi;
              p.processBlock (b, midi);
              p.releaseResources();
          } },
        { "never prepared", [] (KestruneAudioProcessor&) {} },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.label);
        KestruneAudioProcessor p;
        row.setUp (p);

        int runs = 0;
        ASSERT_TRUE (p.armOutputFade ([&] { ++runs; }));
        EXPECT_EQ (runs, 1);
        EXPECT_FALSE (p.recallPending);
        EXPECT_EQ (p.fadeStage.load(), Stage::idle);

        ASSERT_TRUE (p.armOutputFade ([&] { ++runs; }));
        EXPECT_EQ (runs, 2) << "a second request is served as well";
    }

    // Still bypassed, the input passes untouched: no fade ran on it.
    KestruneAudioProcessor p;
    rows[0].setUp (p);
    ASSERT_TRUE (p.armOutputFade ({}));
    auto b = dcBlock (256, 0.5f);
    juce::MidiBuffer midi;
    p.processBlock (b, midi);
    EXPECT_EQ (b.getMagnitude (0, 256), 0.5f);
    EXPECT_EQ (b.findMinMax (1, 0, 256).getStart(), 0.5f);
}

// Bypass switched off after the last fully bypassed block: the audio resumes with the processed
// signal at the next block, so a request waits for its fade like any other.
TEST (ProcessorOutputFade, WaitsWhenTheBypassWasJustSwitchedOff)
{
    KestruneAudioProcessor p;
    setPlain (p, "bypass", 1.0f);
    p.prepareToPlay (48000.0, 256);
    juce::MidiBuffer midi;
    auto b = dcBlock (256, 0.5f);
    p.processBlock (b, midi);
    ASSERT_TRUE (p.fullyBypassed.load());

    setPlain (p, "bypass", 0.0f);
    int runs = 0;
    ASSERT_TRUE (p.armOutputFade ([&] { ++runs; }));
    EXPECT_EQ (runs, 0);
    EXPECT_TRUE (p.recallPending);
}

// Blocks stop in the middle of a fade (a host that stops calling the plug-in): the action runs once
// no block has come for the idle bound, 100 ms or three of the blocks that come, and never sooner; when
// blocks come again the output rises from where the fade stopped. Blocks that come late, two
// periods apart, still count as running audio: the action waits for silence.
TEST (ProcessorOutputFade, RunsWhenBlocksStopForTheIdleBound)
{
    const struct
    {
        double rate;
        int prepared, block;
        juce::uint32 boundMs;
    } rows[] = {
        { 48000.0, 64, 64, 100 },
        { 44100.0, 4096, 4096, 279 },   // 3 x 92.9 ms
        { 44100.0, 65536, 512, 100 },   // the blocks that come, not the announced maximum
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.prepared);
        KestruneAudioProcessor p;
        p.millisecondCounter = fakeClock;
        fakeNowMs = 1000;
        p.prepareToPlay (row.rate, row.prepared);

        juce::MidiBuffer midi;
        StepMeter steps;
        int runs = 0;
        const auto render = [&]
        {
            auto b = dcBlock (row.block, 0.5f);
            p.processBlock (b, midi);
            steps.add (b);
        };
        const auto tickFor = [&] (juce::uint32 ms)
        {
            for (juce::uint32 t = 0; t < ms && runs == 0; t += 2)
            {
                fakeNowMs += 2;
                p.timerCallback();
            }
        };

        // Late blocks: the action runs only once the output is silent.
        const auto lateGapMs = (juce::uint32) std::floor (2000.0 * row.block / row.rate);
        ASSERT_TRUE (p.armOutputFade ([&] { ++runs; EXPECT_EQ (p.outputFade.current, 0.0f); }));

        for (int k = 0; k < 40 && runs == 0; ++k)
        {
            render();
            tickFor (lateGapMs);
        }

        ASSERT_EQ (runs, 1);

        for (int k = 0; k < 20000 / row.block + 2; ++k)
            render();

        // Blocks stop one block into the next fade.
        runs = 0;
        ASSERT_TRUE (p.armOutputFade ([&] { ++runs; }));
        render();
        const auto stoppedAt = fakeNowMs.load();
        fakeNowMs += 2;
        p.timerCallback();
        ASSERT_EQ (p.fadeStage.load(), Stage::fadingOut);

        while (fakeNowMs.load() + 2 < stoppedAt + row.boundMs)
        {
            fakeNowMs += 2;
            p.timerCallback();
            ASSERT_EQ (runs, 0) << "after " << fakeNowMs.load() - stoppedAt << " ms";
        }

        fakeNowMs = stoppedAt + row.boundMs;
        p.timerCallback();
        EXPECT_EQ (runs, 1);
        EXPECT_FALSE (p.recallPending);

        for (int k = 0; k < 20000 / row.block + 2; ++k)
        {
            render();
            p.timerCallback();
        }

        EXPECT_EQ (runs, 1);
        EXPECT_EQ (p.fadeStage.load(), Stage::idle);
        EXPECT_EQ (p.outputFade.current, 1.0f);
        EXPECT_LT (steps.largest, 0.01f);
    }
}

namespace
{
    /** Renders blocks of n samples as a host plays them, the clock moving with the audio. */
    void playFor (KestruneAudioProcessor& p, double rate, int n, double seconds)
    {
        juce::MidiBuffer midi;
        const auto start = fakeNowMs.load();

        for (double played = 0.0; played < seconds; played += n / rate)
        {
            fakeNowMs = start + (juce::uint32) std::lround (played * 1000.0);
            auto b = dcBlock (n, 0.5f);
            p.processBlock (b, midi);
        }
    }
} // namespace

// The audio stopped some time before a pick: measured from the last block that carried samples,
// whatever empty calls a host makes meanwhile to deliver parameter changes. Stopped longer than the
// bound, the pick applies at once, and so does the next; otherwise it waits for the rest of the bound.
TEST (ProcessorOutputFade, APickAfterTheAudioStoppedWaitsOnlyForTheRestOfTheBound)
{
    const struct
    {
        const char* label;
        double rate;
        int prepared;
        std::vector<std::pair<int, double>> played;   // block length, seconds
        juce::uint32 pickedAfterMs, boundMs;
    } rows[] = {
        { "empty calls for 10 s after one block", 48000.0, 256, { { 256, 0.001 } }, 10000, 100 },
        { "a minute after", 48000.0, 512, { { 512, 1.0 } }, 60000, 100 },
        { "40 ms after, empty calls going on", 48000.0, 256, { { 256, 1.0 } }, 40, 100 },
        { "a long announced block, short ones played", 44100.0, 65536, { { 512, 1.0 } }, 40, 100 },
        { "long blocks", 44100.0, 4096, { { 4096, 1.0 } }, 40, 279 },
        { "long blocks, then short ones for two seconds", 44100.0, 4096, { { 4096, 1.0 }, { 512, 2.1 } }, 40, 100 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.label);
        KestruneAudioProcessor p;
        p.millisecondCounter = fakeClock;
        fakeNowMs = 1000;
        p.prepareToPlay (row.rate, row.prepared);

        for (const auto& [n, seconds] : row.played)
            playFor (p, row.rate, n, seconds);

        const auto lastBlockAt = fakeNowMs.load();
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> empty (2, 0);
        int runs = 0;

        // A host delivering parameter changes every 10 ms while stopped.
        const auto moveClockTo = [&] (juce::uint32 ms)
        {
            while (fakeNowMs.load() < ms)
            {
                fakeNowMs = juce::jmin (ms, fakeNowMs.load() + 2);

                if ((fakeNowMs.load() - lastBlockAt) % 10 == 0)
                    p.processBlock (empty, midi);

                p.timerCallback();
            }
        };

        moveClockTo (lastBlockAt + row.pickedAfterMs);
        ASSERT_TRUE (p.armOutputFade ([&] { ++runs; }));

        if (row.pickedAfterMs >= row.boundMs)
        {
            EXPECT_EQ (runs, 1);
            ASSERT_TRUE (p.armOutputFade ([&] { ++runs; }));
            EXPECT_EQ (runs, 2) << "the next pick as well";
            continue;
        }

        moveClockTo (lastBlockAt + row.boundMs - 2);
        EXPECT_EQ (runs, 0) << "2 ms before the bound";
        moveClockTo (lastBlockAt + row.boundMs);
        EXPECT_EQ (runs, 1) << "at the bound";
        EXPECT_FALSE (p.recallPending);
    }
}

// The host's bypass pressed at any point of a recall: the fade shapes the bypassed path too, so
// the output never steps, the action still runs once, and the input then passes untouched.
TEST (ProcessorOutputFade, BypassPressedDuringARecallNeverStepsTheOutput)
{
    constexpr int block = 64;
    constexpr float level = 0.5f;
    const auto fadeStep = level / 720.0f; // 15 ms at 48 kHz

    for (int delay = 0; delay <= 26; ++delay)
    {
        SCOPED_TRACE (delay);
        KestruneAudioProcessor p;
        setPlain (p, "mix", 0.0f); // the processed signal equals the input: only the fades move it
        p.prepareToPlay (48000.0, block);

        int runs = 0;
        ASSERT_TRUE (p.armOutputFade ([&] { ++runs; }));

        StepMeter steps;
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> b;

        for (int k = 0; k < delay + 40; ++k)
        {
            if (k == delay)
                setPlain (p, "bypass", 1.0f);

            b = dcBlock (block, level);
            p.processBlock (b, midi);
            steps.add (b);
            p.timerCallback();
        }

        EXPECT_EQ (runs, 1);
        EXPECT_LE (steps.largest, fadeStep * 1.01f);
        EXPECT_EQ (b.getSample (0, block - 1), level);
        EXPECT_TRUE (p.fullyBypassed.load());
    }
}

// Whatever replaces the state meanwhile drops the waiting action, at any point of the fade: it
// never runs, and the output comes back as after any recall.
TEST (ProcessorOutputFade, DroppedActionNeverRunsAndTheOutputComesBack)
{
    const struct
    {
        const char* label;
        int blocksBefore;   // -1: until silent
        Stage stage;
    } rows[] = {
        { "requested", 0, Stage::fadeOutRequested },
        { "fading out", 4, Stage::fadingOut },
        { "silent", -1, Stage::silent },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.label);
        KestruneAudioProcessor p;
        p.prepareToPlay (48000.0, 64);
        EXPECT_FALSE (p.dropPendingRecall());

        int runs = 0;
        ASSERT_TRUE (p.armOutputFade ([&] { ++runs; }));

        StepMeter steps;
        juce::MidiBuffer midi;
        const auto render = [&]
        {
            auto b = dcBlock (64, 0.5f);
            p.processBlock (b, midi);
            steps.add (b);
        };

        for (int k = 0; row.blocksBefore < 0 ? p.fadeStage.load() != Stage::silent : k < row.blocksBefore; ++k)
            render();

        ASSERT_EQ (p.fadeStage.load(), row.stage);
        EXPECT_TRUE (p.dropPendingRecall());
        EXPECT_FALSE (p.recallPending);

        for (int k = 0; k < 20; ++k)
        {
            p.timerCallback();
            render();
        }

        EXPECT_EQ (runs, 0);
        EXPECT_EQ (p.fadeStage.load(), Stage::idle);
        EXPECT_EQ (p.outputFade.current, 1.0f);
        EXPECT_LE (steps.largest, 0.5f / 720.0f * 1.01f);
        EXPECT_TRUE (p.armOutputFade ({}));
    }
}

TEST_F (ProcessorTest, PrepareWhileArmedRestartsTheFadeAndRunsOnce)
{
    int runs = 0;
    ASSERT_TRUE (processor->armOutputFade ([&] { ++runs; }));
    juce::Random rng (9);
    auto b = noiseBlock (rng, 256);
    process (b);
    EXPECT_EQ (processor->fadeStage.load(), Stage::fadingOut);

    processor->prepareToPlay (44100.0, 256);
    EXPECT_EQ (processor->outputFade.current, 1.0f);
    EXPECT_EQ (processor->fadeStage.load(), Stage::fadeOutRequested);

    for (int k = 0; k < 10; ++k)
    {
        auto c = noiseBlock (rng, 256);
        process (c);
        processor->timerCallback();
    }
    EXPECT_EQ (runs, 1);
}

TEST_F (ProcessorTest, PrepareDuringTheActionLeavesTheOutputAtFullLevel)
{
    // The host prepares again while the action runs: the fade-out that the preparation asks for
    // again has nothing left to wait for, so the output neither stays silent nor dips, and the
    // action does not run twice.
    int runs = 0;
    ASSERT_TRUE (processor->armOutputFade ([&] { ++runs; processor->prepareToPlay (sampleRate, blockSize); }));
    juce::Random rng (21);

    for (int k = 0; k < 8 && runs == 0; ++k)
    {
        auto b = noiseBlock (rng, blockSize);
        process (b);
        processor->timerCallback();
    }

    ASSERT_EQ (runs, 1);
    EXPECT_EQ (processor->fadeStage.load(), Stage::idle);
    EXPECT_EQ (processor->outputFade.current, 1.0f);

    auto last = noiseBlock (rng, blockSize);
    const auto input = last;
    process (last);
    processor->timerCallback();

    EXPECT_EQ (runs, 1);
    EXPECT_FALSE (processor->outputFade.isSmoothing());
    EXPECT_GT (last.getMagnitude (0, blockSize), 0.5f * input.getMagnitude (0, blockSize));
    EXPECT_TRUE (processor->armOutputFade ({}));
}

TEST_F (ProcessorTest, GesturesGroupIntoUndoTransactions)
{
    auto* threshold = processor->apvts.getParameter ("threshold");
    auto* ratio = processor->apvts.getParameter ("ratio");
    processor->undoManager.clearUndoHistory();

    // Two overlapping gestures on different parameters, each begun as the window begins it: one transaction.
    processor->startEditStep();
    threshold->beginChangeGesture();
    processor->startEditStep();
    ratio->beginChangeGesture();
    threshold->setValueNotifyingHost (0.5f);
    ratio->setValueNotifyingHost (0.7f);
    processor->apvts.copyState(); // the parameter state copies values into its tree (and undo history) here
    ratio->endChangeGesture();
    threshold->endChangeGesture();
    EXPECT_EQ (processor->gestureDepth, 0);

    auto* release = processor->apvts.getParameter ("release");
    processor->startEditStep();
    release->beginChangeGesture();
    release->setValueNotifyingHost (0.2f);
    processor->apvts.copyState();
    release->endChangeGesture();
    ASSERT_TRUE (processor->undoManager.undo());
    EXPECT_NEAR (release->getValue(), release->getDefaultValue(), 1.0e-6f);
    EXPECT_NEAR (threshold->getValue(), 0.5f, 1.0e-6f);
    ASSERT_TRUE (processor->undoManager.undo());
    EXPECT_NEAR (threshold->getValue(), threshold->getDefaultValue(), 1.0e-6f);
    EXPECT_NEAR (ratio->getValue(), ratio->getDefaultValue(), 1.0e-6f);

    // An end without a start leaves the count at zero.
    threshold->endChangeGesture();
    EXPECT_EQ (processor->gestureDepth, 0);

    // During a recall no transaction is opened.
    processor->undoManager.beginNewTransaction ("Recall preset");
    processor->recallDepth = 1;
    processor->startEditStep();
    threshold->beginChangeGesture();
    threshold->setValueNotifyingHost (0.1f);
    processor->apvts.copyState();
    threshold->endChangeGesture();
    processor->recallDepth = 0;
    EXPECT_EQ (processor->undoManager.getCurrentTransactionName(), "Recall preset");
}

// Gestures in quick succession, before the parameter state's own timer has written the values into
// its tree: each is still its own undo step, and an undo right after an edit takes back that edit.
TEST_F (ProcessorTest, QuickSuccessiveGesturesAreSeparateUndoSteps)
{
    auto* threshold = processor->apvts.getParameter ("threshold");
    auto* ratio = processor->apvts.getParameter ("ratio");
    processor->undoManager.clearUndoHistory();

    const auto edit = [this] (juce::RangedAudioParameter* p, float plain)
    {
        processor->startEditStep();
        p->beginChangeGesture();
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
        p->endChangeGesture();
    };

    edit (threshold, -20.0f);
    edit (ratio, 6.0f);
    KestruneHeader::undoAction (*processor);
    EXPECT_NEAR (plainValue (*processor, "ratio"), 4.0f, 1.0e-4f);
    EXPECT_NEAR (plainValue (*processor, "threshold"), -20.0f, 1.0e-4f);

    KestruneHeader::undoAction (*processor);
    EXPECT_NEAR (plainValue (*processor, "threshold"), -12.0f, 1.0e-4f);
}

// JUCE calls the gesture listener under the parameter's listener lock, which the audio thread takes
// too (a host's automation, an LV2 host's enable port). Beginning a gesture there allocates nothing
// and waits for nothing, even with values pending and a host thread holding the state lock; the
// window's step before the gesture keeps each edit its own undo step.
TEST_F (ProcessorTest, GestureStartAllocatesAndWaitsOnNothingUnderTheParameterLock)
{
    const std::vector<std::pair<const char*, float>> pending {
        { "ratio", 8.0f }, { "attack", 30.0f }, { "release", 300.0f },
        { "makeup", 3.0f }, { "mix", 70.0f }, { "sidechainFilterHz", 150.0f }
    };
    auto* threshold = processor->apvts.getParameter ("threshold");
    processor->undoManager.clearUndoHistory();

    // One earlier edit of six values, which the parameter state's timer has not yet written.
    processor->startEditStep();
    for (const auto& [id, plain] : pending)
    {
        auto* p = processor->apvts.getParameter (id);
        p->beginChangeGesture();
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
        p->endChangeGesture();
    }

    const auto beginCounted = [&]
    {
        const ScopedAllocationCounter counter;
        threshold->beginChangeGesture();
        return counter.count();
    };

    {
        juce::WaitableEvent locked, gestureBegan;
        bool gestureWaited = false;
        std::thread host ([&]
        {
            const juce::ScopedLock lock (processor->stateLock);
            locked.signal();
            gestureWaited = ! gestureBegan.wait (2000);
        });

        locked.wait();
        EXPECT_EQ (beginCounted(), 0u) << "with a host thread holding the state lock";
        gestureBegan.signal();
        threshold->endChangeGesture();
        host.join();
        EXPECT_FALSE (gestureWaited);
    }

    processor->startEditStep();
    EXPECT_EQ (beginCounted(), 0u) << "as the window begins it";
    threshold->setValueNotifyingHost (threshold->convertTo0to1 (-30.0f));
    threshold->endChangeGesture();
    EXPECT_EQ (processor->gestureDepth, 0);

    KestruneHeader::undoAction (*processor);
    EXPECT_NEAR (plainValue (*processor, "threshold"), -12.0f, 1.0e-4f);
    for (const auto& [id, plain] : pending)
        EXPECT_NEAR (plainValue (*processor, id), plain, 1.0e-3f) << id;

    KestruneHeader::undoAction (*processor);
    for (const auto& [id, plain] : pending)
        EXPECT_NEAR (processor->apvts.getParameter (id)->getValue(), processor->apvts.getParameter (id)->getDefaultValue(), 1.0e-6f) << id;
}

TEST_F (ProcessorTest, BlocksLargerThanPreparedAreProcessedInPieces)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        KestruneAudioProcessor chunked, reference;
        for (auto* p : { &chunked, &reference })
        {
            setPlain (*p, "threshold", -30.0f);
            setPlain (*p, "contour", 2.0f);
        }
        chunked.prepareToPlay (rate, 256);
        reference.prepareToPlay (rate, 256);

        juce::Random rng (21);
        juce::MidiBuffer midi;
        auto big = noiseBlock (rng, 1000);
        auto pieces = big;
        chunked.processBlock (big, midi); // four times the prepared size

        for (int start = 0; start < 1000; start += 256)
        {
            const int n = juce::jmin (256, 1000 - start);
            juce::AudioBuffer<float> part (pieces.getArrayOfWritePointers(), 2, start, n);
            reference.processBlock (part, midi);
        }

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 1000; ++i)
                ASSERT_EQ (big.getSample (ch, i), pieces.getSample (ch, i));
    }
}

TEST (ProcessorAudio, VaryingBlockSizesStayFiniteWithoutDenormals)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        KestruneAudioProcessor p;
        setPlain (p, "contour", 1.0f);
        setPlain (p, "sidechainFilterEnabled", 1.0f);
        p.prepareToPlay (rate, 4096);
        juce::Random rng (42);
        juce::MidiBuffer midi;

        for (int k = 0; k < 200; ++k)
        {
            const int n = 1 + rng.nextInt (4096);
            juce::AudioBuffer<float> b (2, n);
            // Loud noise, then decaying tiny values that would go denormal in a filter.
            fillNoise (b, rng, k < 100 ? 0.9f : 1.0e-30f);
            p.processBlock (b, midi);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                {
                    const float v = b.getSample (ch, i);
                    ASSERT_TRUE (std::isfinite (v));
                    ASSERT_TRUE (v == 0.0f || std::fpclassify (v) == FP_NORMAL);
                }
        }

        EXPECT_EQ (std::fpclassify (p.engine.filterState[0].y1) == FP_SUBNORMAL, false);
    }
}

TEST_F (ProcessorTest, ProcessBlockAllocatesNothing)
{
    juce::Random rng (13);
    juce::MidiBuffer midi;
    std::vector<juce::AudioBuffer<float>> blocks;
    for (int k = 0; k < 64; ++k)
        blocks.push_back (noiseBlock (rng, 1 + (k * 37) % blockSize));
    auto oversized = noiseBlock (rng, blockSize * 3);

    int recallRuns = 0;
    size_t allocations = 0;

    {
        ScopedAllocationCounter counter;
        for (int k = 0; k < 64; ++k)
        {
            // Parameter changes, a NaN from the host, contour and filter switches, bypass in and out, and a recall fade.
            if (k == 4)  { processor->thresholdValue->store (-40.0f); processor->makeupValue->store (6.0f); processor->mixValue->store (40.0f); }
            if (k == 8)  processor->contourValue->store (2.0f);
            if (k == 12) processor->sidechainFilterEnabledValue->store (1.0f);
            if (k == 14) processor->attackValue->store (std::numeric_limits<float>::quiet_NaN());
            if (k == 16) processor->bypassValue->store (1.0f);
            if (k == 30) processor->bypassValue->store (0.0f);
            if (k == 40) processor->fadeStage = Stage::fadeOutRequested;
            if (k == 50 && processor->fadeStage.load() == Stage::silent) { ++recallRuns; processor->fadeStage = Stage::fadeInRequested; }
            processor->processBlock (blocks[(size_t) k], midi);
        }
        processor->processBlock (oversized, midi);
        allocations = counter.count();
    }

    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (recallRuns, 1);
}

// A host's stop (reset) during a bypass crossfade: the crossfade ends where it was heading and the
// engine starts from rest, as in a fresh instance prepared with the same settings.
TEST_F (ProcessorTest, ResetEndsABypassCrossfadeAsAFreshInstanceWould)
{
    for (const bool bypassAtTheStop : { true, false })
    {
        SCOPED_TRACE (bypassAtTheStop ? "bypass switched on just before the stop" : "bypass switched off just before the stop");
        KestruneAudioProcessor stopped;
        setPlain (stopped, "threshold", -30.0f);
        setPlain (stopped, "bypass", bypassAtTheStop ? 0.0f : 1.0f);
        stopped.prepareToPlay (sampleRate, blockSize);
        juce::Random rng (23);
        juce::MidiBuffer midi;

        for (int k = 0; k < 8; ++k)
        {
            auto loud = noiseBlock (rng, blockSize, 0.9f);
            stopped.processBlock (loud, midi);
        }

        setPlain (stopped, "bypass", bypassAtTheStop ? 1.0f : 0.0f);
        auto partOfTheCrossfade = noiseBlock (rng, 300, 0.9f);
        stopped.processBlock (partOfTheCrossfade, midi);
        ASSERT_TRUE (stopped.wetGain.isSmoothing());
        stopped.reset();

        KestruneAudioProcessor fresh;
        setPlain (fresh, "threshold", -30.0f);
        setPlain (fresh, "bypass", bypassAtTheStop ? 1.0f : 0.0f);
        fresh.prepareToPlay (sampleRate, blockSize);

        int differing = 0;
        float largestDifference = 0.0f;

        for (int k = 0; k < 4; ++k)
        {
            const auto input = noiseBlock (rng, blockSize, 0.2f);
            auto a = input, b = input;
            stopped.processBlock (a, midi);
            fresh.processBlock (b, midi);

            for (int ch = 0; ch < 2; ++ch)
            {
                for (int i = 0; i < blockSize; ++i)
                {
                    differing += juce::exactlyEqual (a.getSample (ch, i), b.getSample (ch, i)) ? 0 : 1;
                    largestDifference = juce::jmax (largestDifference, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
                }
            }
        }

        EXPECT_EQ (differing, 0) << "largest difference " << largestDifference;
    }
}

// A host may stop at any point of a preset recall's fade, and call reset on its audio thread.
TEST_F (ProcessorTest, ResetAllocatesNothingAndKeepsARecallInProgress)
{
    juce::Random rng (29);

    const std::pair<Stage, const char*> stages[] {
        { Stage::fadeOutRequested, "fade-out requested" }, { Stage::fadingOut, "fading out" },
        { Stage::silent, "silent" }, { Stage::fadeInRequested, "fade-in requested" },
    };

    for (const auto& [stage, name] : stages)
    {
        SCOPED_TRACE (name);
        processor->prepareToPlay (sampleRate, blockSize);
        int runs = 0;
        ASSERT_TRUE (processor->armOutputFade ([&] { ++runs; }));

        for (int k = 0; k < 40 && processor->fadeStage.load() != stage; ++k)
        {
            auto b = noiseBlock (rng, 64);
            process (b);

            if (stage == Stage::fadeInRequested)
                processor->timerCallback();
        }

        ASSERT_EQ (processor->fadeStage.load(), stage);
        const auto fade = processor->outputFade;
        size_t allocations = 0;

        {
            ScopedAllocationCounter counter;
            processor->reset();
            allocations = counter.count();
        }

        EXPECT_EQ (allocations, 0u);
        EXPECT_EQ (processor->fadeStage.load(), stage);
        EXPECT_TRUE (processor->recallPending == (stage != Stage::fadeInRequested));
        EXPECT_EQ (processor->outputFade.current, fade.current);
        EXPECT_EQ (processor->outputFade.target, fade.target);
        EXPECT_EQ (processor->outputFade.countdown, fade.countdown);

        // The recall still runs once and the output comes back.
        for (int k = 0; k < 40 && processor->fadeStage.load() != Stage::idle; ++k)
        {
            auto b = noiseBlock (rng, 64);
            process (b);
            processor->timerCallback();
        }

        EXPECT_EQ (runs, 1);
        EXPECT_EQ (processor->fadeStage.load(), Stage::idle);
        EXPECT_EQ (processor->outputFade.target, 1.0f);
    }
}
