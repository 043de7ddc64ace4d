#include <gtest/gtest.h>

#include "KestruneDSP.h"
#include "support/ReferenceEngine.h"

#include <cmath>
#include <random>

using KestruneDSP::CompressorEngine;
using KestruneDSP::LinearRamp;

namespace
{
    float softKneeGainReduction (float overDb, float ratio)
    {
        const float slope = 1.0f - 1.0f / std::max (ratio, 1.0f);
        if (overDb <= -3.0f) return 0.0f;
        if (overDb >= 3.0f) return slope * overDb;
        return slope * (overDb + 3.0f) * (overDb + 3.0f) / 12.0f;
    }

    CompressorEngine::Params fastParams (float thresholdDb, float ratio)
    {
        CompressorEngine::Params p;
        p.thresholdDb = thresholdDb;
        p.compressionRatio = ratio;
        p.attackMs = 0.1f;
        p.releaseMs = 10.0f;
        return p;
    }

    // Runs a constant-magnitude signal until the detector settles; returns the output/input gain.
    float settledGain (CompressorEngine& engine, float amplitude, int samples = 48000)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        float gain = 0.0f;

        for (int done = 0; done < samples; done += 512)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (ch, i, (i % 2 == 0 ? amplitude : -amplitude));
            engine.process (buffer);
            gain = std::abs (buffer.getSample (0, 511)) / amplitude;
        }

        return gain;
    }
} // namespace

TEST (Engine, SteadyStateFollowsSoftKneeCurve)
{
    struct Case { float overDb; float ratio; };
    const Case cases[] = { { -10.0f, 4.0f }, { -3.0f, 4.0f }, { -1.5f, 4.0f }, { 0.0f, 4.0f }, { 1.5f, 4.0f },
                           { 3.0f, 4.0f }, { 12.0f, 4.0f }, { 20.0f, 20.0f }, { 20.0f, 1.0f }, { 6.0f, 0.5f } };

    for (const auto& c : cases)
    {
        CompressorEngine engine;
        engine.prepare (48000.0, 512);
        const float levelDb = -6.0f;
        engine.setParams (fastParams (levelDb - c.overDb, c.ratio));
        const float gain = settledGain (engine, std::pow (10.0f, levelDb / 20.0f));
        const float expectedGr = softKneeGainReduction (c.overDb, c.ratio);

        EXPECT_NEAR (-20.0f * std::log10 (gain), expectedGr, 1.0e-3f) << "over " << c.overDb << " ratio " << c.ratio;
        EXPECT_NEAR (engine.gainReductionDb.load(), expectedGr, 1.0e-3f);
    }
}

TEST (Engine, KneeJoinsBothStraightParts)
{
    // The engine's own settled output, against values worked out by hand rather than by the curve helper.
    const float slope = 1.0f - 1.0f / 4.0f;
    struct Case { float overDb; float gainReductionDb; };

    for (const auto& c : { Case { -3.0f, 0.0f }, Case { 3.0f, 3.0f * slope }, Case { 0.0f, 0.75f * slope } })
    {
        CompressorEngine engine;
        engine.prepare (48000.0, 512);
        const float levelDb = -6.0f;
        engine.setParams (fastParams (levelDb - c.overDb, 4.0f));
        const float gain = settledGain (engine, std::pow (10.0f, levelDb / 20.0f));

        EXPECT_NEAR (-20.0f * std::log10 (gain), c.gainReductionDb, 1.0e-3f) << "over " << c.overDb;
        EXPECT_NEAR (engine.gainReductionDb.load(), c.gainReductionDb, 1.0e-3f) << "over " << c.overDb;
    }
}

TEST (Engine, AttackAndReleaseFollowTheirTimeConstants)
{
    const double rate = 48000.0;
    CompressorEngine engine;
    engine.prepare (rate, 4800);
    auto p = fastParams (-60.0f, 4.0f);
    p.attackMs = 10.0f;
    p.releaseMs = 100.0f;
    engine.setParams (p);

    // Step up from silence to -6 dB: after one attack time constant the envelope has covered 1 - 1/e.
    const float level = std::pow (10.0f, -6.0f / 20.0f);
    const int attackSamples = (int) (0.010 * rate);
    juce::AudioBuffer<float> buffer (2, attackSamples);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), level, attackSamples);
    engine.process (buffer);
    const float levelDb = 20.0f * std::log10 (level);
    EXPECT_NEAR (engine.envelopeDb, levelDb + (-100.0f - levelDb) * std::exp (-1.0f), 0.05f);

    // Let it settle, then release into a quieter level: one release time constant covers 1 - 1/e.
    juce::AudioBuffer<float> settle (2, 4800);
    for (int k = 0; k < 10; ++k)
    {
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (settle.getWritePointer (ch), level, 4800);
        engine.process (settle);
    }

    const float quiet = std::pow (10.0f, -46.0f / 20.0f);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (settle.getWritePointer (ch), quiet, 4800);
    engine.process (settle);
    EXPECT_NEAR (engine.envelopeDb, -46.0f + 40.0f * std::exp (-1.0f), 0.05f);
}

TEST (Engine, ContourLengthensReleaseOnSustainedMaterial)
{
    auto releaseAfterLoudPassage = [] (int contour)
    {
        CompressorEngine engine;
        engine.prepare (48000.0, 4800);
        auto p = fastParams (-30.0f, 4.0f);
        p.releaseMs = 100.0f;
        p.contourMode = contour;
        engine.setParams (p);

        juce::AudioBuffer<float> buffer (2, 4800);
        for (int k = 0; k < 40; ++k) // two seconds at -6 dB: program level settles above the threshold
        {
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.5f, 4800);
            engine.process (buffer);
        }

        buffer.clear();
        engine.process (buffer); // 100 ms of silence
        return engine.envelopeDb;
    };

    const float transparent = releaseAfterLoudPassage (0);
    const float cohesive = releaseAfterLoudPassage (1);
    const float deep = releaseAfterLoudPassage (2);

    // A slower release leaves the envelope higher after the same time.
    EXPECT_LT (transparent, cohesive - 1.0f);
    EXPECT_LT (cohesive, deep - 1.0f);
}

TEST (Engine, SidechainCutoffIsClamped)
{
    struct Case { double rate; float requested; float effective; };
    const Case cases[] = { { 44100.0, 5.0f, 20.0f }, { 44100.0, 800.0f, 500.0f }, { 1000.0, 480.0f, 450.0f }, { 48000.0, 120.0f, 120.0f } };

    for (const auto& c : cases)
    {
        auto coefficientsFor = [&] (float cutoff)
        {
            CompressorEngine engine;
            engine.prepare (c.rate, 16);
            auto p = CompressorEngine::Params();
            p.sidechainFilterOn = true;
            p.sidechainCutoffHz = cutoff;
            engine.setParams (p);
            juce::AudioBuffer<float> empty (2, 0);
            engine.process (empty);
            return std::array<float, 5> { engine.b0, engine.b1, engine.b2, engine.a1, engine.a2 };
        };

        EXPECT_EQ (coefficientsFor (c.requested), coefficientsFor (c.effective)) << c.rate << " " << c.requested;
    }
}

TEST (Engine, SilenceAndEmptyBlocks)
{
    CompressorEngine engine;
    engine.prepare (44100.0, 256);
    engine.setParams (fastParams (-40.0f, 4.0f));

    juce::AudioBuffer<float> loud (2, 256);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (loud.getWritePointer (ch), 0.9f, 256);
    engine.process (loud);
    const float grAfterLoud = engine.gainReductionDb.load();
    ASSERT_GT (grAfterLoud, 0.0f);

    // An empty block leaves the meter value alone but still picks up new coefficients.
    auto p = fastParams (-40.0f, 4.0f);
    p.attackMs = 50.0f;
    engine.setParams (p);
    juce::AudioBuffer<float> empty (2, 0);
    engine.process (empty);
    EXPECT_EQ (engine.gainReductionDb.load(), grAfterLoud);
    EXPECT_EQ (engine.cachedAttackMs, 50.0);

    juce::AudioBuffer<float> silence (2, 256);
    for (int k = 0; k < 200; ++k)
    {
        silence.clear();
        engine.process (silence);
    }
    EXPECT_EQ (engine.gainReductionDb.load(), 0.0f);
    EXPECT_EQ (silence.getMagnitude (0, 256), 0.0f);
}

TEST (Engine, MixAndChannelCounts)
{
    // Mix 0: the output equals the input once the glide has ended; a third channel passes untouched.
    CompressorEngine engine;
    engine.prepare (48000.0, 1024);
    auto p = fastParams (-40.0f, 10.0f);
    engine.setParams (p);
    p.mixAmount = -0.5f; // clamped to 0
    engine.setParams (p);

    juce::AudioBuffer<float> buffer (3, 1024);
    for (int block = 0; block < 2; ++block)
    {
        for (int ch = 0; ch < 3; ++ch)
            for (int i = 0; i < 1024; ++i)
                buffer.setSample (ch, i, 0.5f * std::sin (0.01f * (float) (i + ch)));
        engine.process (buffer);
    }

    for (int ch = 0; ch < 3; ++ch)
        for (int i = 0; i < 1024; ++i)
            ASSERT_EQ (buffer.getSample (ch, i), 0.5f * std::sin (0.01f * (float) (i + ch)));

    // One channel: only channel 0 is written, detected as both sides.
    CompressorEngine mono;
    mono.prepare (48000.0, 64);
    mono.setParams (fastParams (-40.0f, 4.0f));
    juce::AudioBuffer<float> one (1, 64);
    juce::FloatVectorOperations::fill (one.getWritePointer (0), 0.5f, 64);
    mono.process (one);
    EXPECT_LT (one.getSample (0, 63), 0.5f);
}

TEST (Engine, MatchesPlainReadingSampleForSample)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        CompressorEngine engine;
        KestruneTest::ReferenceEngine reference;
        const int maxBlock = 512;
        engine.prepare (rate, maxBlock);
        reference.prepare (rate, maxBlock);

        std::mt19937 rng (1234);
        std::uniform_real_distribution<float> noise (-0.6f, 0.6f);
        std::uniform_int_distribution<int> blockSize (0, maxBlock);

        CompressorEngine::Params p;
        p.thresholdDb = -24.0f;

        for (int block = 0; block < 400; ++block)
        {
            // A schedule of parameter moves that exercises every glide and branch.
            if (block % 40 == 5)  p.contourMode = (p.contourMode + 1) % 3;
            if (block % 50 == 10) p.makeupDb = p.makeupDb == 0.0f ? 6.0f : 0.0f;
            if (block % 60 == 20) p.mixAmount = p.mixAmount == 1.0f ? 0.4f : 1.0f;
            if (block % 70 == 30) p.sidechainFilterOn = ! p.sidechainFilterOn;
            if (block % 80 == 40) p.thresholdDb = p.thresholdDb == -24.0f ? -36.0f : -24.0f;
            if (block % 90 == 45) p.releaseMs = p.releaseMs == 100.0f ? 400.0f : 100.0f;
            if (block % 45 == 15) p.compressionRatio = p.compressionRatio == 4.0f ? 12.0f : 4.0f;
            if (block % 65 == 25) p.sidechainCutoffHz = p.sidechainCutoffHz == 80.0f ? 300.0f : 80.0f;

            const int n = blockSize (rng);
            const float level = (block / 25) % 2 == 0 ? 1.0f : 0.05f;
            juce::AudioBuffer<float> buffer (2, n);
            std::vector<std::vector<float>> plain (2, std::vector<float> ((size_t) n));

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                {
                    const float s = level * noise (rng);
                    buffer.setSample (ch, i, s);
                    plain[(size_t) ch][(size_t) i] = s;
                }

            engine.setParams (p);
            reference.setParams (p);
            engine.process (buffer);
            reference.process (plain);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ (buffer.getSample (ch, i), plain[(size_t) ch][(size_t) i])
                        << "rate " << rate << " block " << block << " ch " << ch << " i " << i;

            if (n > 0)
                ASSERT_EQ (engine.gainReductionDb.load(), reference.gainReductionDb);
        }
    }
}

TEST (LinearRampTest, StepsAndLengths)
{
    struct Case { double rate; int steps; };
    for (const auto& c : { Case { 44100.0, 661 }, Case { 48000.0, 720 }, Case { 96000.0, 1440 } })
    {
        LinearRamp ramp;
        ramp.reset (c.rate, 0.015);
        EXPECT_EQ (ramp.stepsToTarget, c.steps);
        ramp.setCurrentAndTargetValue (1.0f);
        ramp.setTargetValue (0.0f);
        int count = 0;
        while (ramp.isSmoothing())
        {
            ramp.getNextValue();
            ++count;
        }
        EXPECT_EQ (count, c.steps);
        EXPECT_EQ (ramp.current, 0.0f);
    }

    LinearRamp r;
    r.reset (48000.0, 0.015);
    r.setCurrentAndTargetValue (1.0f);
    r.setTargetValue (1.0f + 1.0e-8f); // approximately equal: ignored
    EXPECT_FALSE (r.isSmoothing());

    LinearRamp immediate; // no steps: jumps
    immediate.setTargetValue (0.25f);
    EXPECT_EQ (immediate.current, 0.25f);
    EXPECT_FALSE (immediate.isSmoothing());
}
