/*
 * Checks a stereo compressor by sending known signals through it and comparing the output, the
 * reduction meter and internal state with worked-out values, with a plain reference engine, or
 * with a second run. An engine is prepared, given parameters and then fed blocks, which process
 * overwrites in place, so inputs are refilled or copied for every block. The render helpers use
 * fixed random seeds, so two runs with the same arguments get the same material and can be
 * compared. Many tests repeat over the vector paths this CPU offers, and the kernel tests call the
 * decibel and gain passes directly.
 */
#include <gtest/gtest.h>

#include "KestruneDSP.h"
#include "KestruneDSP.kernels.h"
#include "support/AllocationCounter.h"
#include "support/ReferenceEngine.h"

#include <cfloat>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

using KestruneDSP::CompressorEngine;
using KestruneDSP::LinearRamp;
using KestruneDSP::VectorPath;

namespace
{
    // Expected reduction in dB for a level overDb above the threshold. The knee is 6 dB wide. At
    // ratio 4 the slope is 0.75, so -3 gives 0, 0 gives 0.75 * 9 / 12 = 0.5625, and +3 gives 0.75
    // * 36 / 12 = 2.25, which is also what the straight line gives there, so the branches meet
    // without a step.
    float softKneeGainReduction (float overDb, float ratio)
    {
        // A ratio below 1 counts as 1, which makes the slope 0: no reduction, no expansion, and no
        // division by zero.
        const float slope = 1.0f - 1.0f / std::max (ratio, 1.0f);
        if (overDb <= -3.0f) return 0.0f;
        if (overDb >= 3.0f) return slope * overDb;
        return slope * (overDb + 3.0f) * (overDb + 3.0f) / 12.0f;
    }

    // The time constants are far shorter than the second that settledGain runs by default, so a
    // test reads the static curve and not a point on the way to it. Fields not set here keep their
    // defaults.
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

        // Counts in whole blocks, so the default 48000 samples become 94 blocks, or 48128 samples.
        // Only the gain of the last block is returned.
        for (int done = 0; done < samples; done += 512)
        {
            // Refilled each time because process has overwritten the buffer. The alternating sign
            // holds the magnitude constant on every sample without adding a DC offset.
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (ch, i, (i % 2 == 0 ? amplitude : -amplitude));
            engine.process (buffer);
            // Sample 511 has an odd index and so carries the negative sign, hence the absolute
            // value. The amplitude must not be 0.
            gain = std::abs (buffer.getSample (0, 511)) / amplitude;
        }

        return gain;
    }
} // namespace

TEST (Engine, SteadyStateFollowsSoftKneeCurve)
{
    struct Case { float overDb; float ratio; };
    // Covers both knee edges, points inside and outside the knee, a ratio of 1, and a ratio below
    // 1, which must behave like 1.
    const Case cases[] = { { -10.0f, 4.0f }, { -3.0f, 4.0f }, { -1.5f, 4.0f }, { 0.0f, 4.0f }, { 1.5f, 4.0f },
                           { 3.0f, 4.0f }, { 12.0f, 4.0f }, { 20.0f, 20.0f }, { 20.0f, 1.0f }, { 6.0f, 0.5f } };

    for (const auto& c : cases)
    {
        CompressorEngine engine;
        engine.prepare (48000.0, 512);
        const float levelDb = -6.0f;
        // The signal stays at -6 dB and the threshold moves instead: 12 dB over puts it at -18 dB,
        // and ratio 4 should then take off 0.75 * 12 = 9 dB.
        engine.setParams (fastParams (levelDb - c.overDb, c.ratio));
        const float gain = settledGain (engine, std::pow (10.0f, levelDb / 20.0f));
        const float expectedGr = softKneeGainReduction (c.overDb, c.ratio);

        // The audio and the meter are checked separately, so an error in just one of them shows.
        // Reading the reduction straight from the output gain holds only while the default
        // parameters add no makeup and blend in no dry signal.
        EXPECT_NEAR (-20.0f * std::log10 (gain), expectedGr, 1.0e-3f) << "over " << c.overDb << " ratio " << c.ratio;
        EXPECT_NEAR (engine.gainReductionDb.load(), expectedGr, 1.0e-3f);
    }
}

TEST (Engine, KneeJoinsBothStraightParts)
{
    // The engine's own settled output, against values worked out by hand rather than by the curve helper.
    const float slope = 1.0f - 1.0f / 4.0f;
    struct Case { float overDb; float gainReductionDb; };

    // In numbers: 0 dB at the lower edge, 3 * 0.75 = 2.25 dB at the upper edge, and 0.75 * 0.75 =
    // 0.5625 dB at the threshold itself.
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
    // 480 samples. The buffer is exactly one attack time constant long, so the envelope read after
    // process is the value at that moment.
    const int attackSamples = (int) (0.010 * rate);
    juce::AudioBuffer<float> buffer (2, attackSamples);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), level, attackSamples);
    engine.process (buffer);
    const float levelDb = 20.0f * std::log10 (level);
    // The envelope is smoothed in dB and starts from the -100 dB floor, so 94 dB of distance
    // shrink to 94 * 0.368 = 34.6 dB, and the expected value is about -40.6 dB.
    EXPECT_NEAR (engine.envelopeDb, levelDb + (-100.0f - levelDb) * std::exp (-1.0f), 0.05f);

    // Let it settle, then release into a quieter level: one release time constant covers 1 - 1/e.
    juce::AudioBuffer<float> settle (2, 4800);
    // Ten blocks of 4800 samples are one second, or 100 attack time constants, so the envelope
    // sits at -6 dB when the release begins.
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
    // The 4800 quiet samples last 100 ms, exactly one release time constant. The 40 dB drop has
    // then 40 * 0.368 = 14.7 dB left to go, which gives about -31.3 dB.
    EXPECT_NEAR (engine.envelopeDb, -46.0f + 40.0f * std::exp (-1.0f), 0.05f);
}

TEST (Engine, ContourLengthensReleaseOnSustainedMaterial)
{
    // Builds a fresh engine for each contour mode, so no detector state carries over between the
    // three measurements. The envelope is returned while the release is still under way, where a
    // difference in speed shows.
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
    // The 1 dB margins ask for a clear order of the three modes, not one that rounding alone could
    // produce.
    EXPECT_LT (cohesive, deep - 1.0f);
}

TEST (Engine, SidechainCutoffIsClamped)
{
    struct Case { double rate; float requested; float effective; };
    // The limits are 20 Hz at the bottom and, at the top, the lower of 500 Hz and 0.45 of the
    // sample rate: at 1000 Hz that is 450. The last case lies inside the range and must stay as it
    // is.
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
            // A block without frames is enough to have the coefficients computed, and it leaves no
            // audio history in the way.
            juce::AudioBuffer<float> empty (2, 0);
            engine.process (empty);
            return std::array<float, 5> { engine.b0, engine.b1, engine.b2, engine.a1, engine.a2 };
        };

        // Exact equality is right here: once the cutoff is clamped, both engines do the same
        // arithmetic on the same number.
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
    // Guards the comparison after the empty block. Were the reduction 0 here, an engine that
    // cleared its meter on empty blocks would pass unnoticed.
    ASSERT_GT (grAfterLoud, 0.0f);

    // An empty block leaves the meter value alone but still picks up new coefficients.
    auto p = fastParams (-40.0f, 4.0f);
    p.attackMs = 50.0f;
    engine.setParams (p);
    juce::AudioBuffer<float> empty (2, 0);
    engine.process (empty);
    EXPECT_EQ (engine.gainReductionDb.load(), grAfterLoud);
    // The cache holds the attack time the current coefficients were made from, so 50 shows that
    // the empty block did take up the new parameters.
    EXPECT_EQ (engine.cachedAttackMs, 50.0);

    juce::AudioBuffer<float> silence (2, 256);
    // 200 blocks of 256 frames at 44.1 kHz are about 1.16 s, more than 100 times the 10 ms
    // release.
    for (int k = 0; k < 200; ++k)
    {
        silence.clear();
        engine.process (silence);
    }
    // Exactly 0 can be asked for because the envelope has fallen below the knee's lower edge, 3 dB
    // under the threshold at -43 dB, where the curve returns 0 and not a small remainder.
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
    // The first block takes up the glide. The checks after the loop read what the second block
    // left in the buffer.
    for (int block = 0; block < 2; ++block)
    {
        for (int ch = 0; ch < 3; ++ch)
            for (int i = 0; i < 1024; ++i)
                buffer.setSample (ch, i, 0.5f * std::sin (0.01f * (float) (i + ch)));
        engine.process (buffer);
    }

    // The expected sample is computed by the same expression as the input, so it can be compared
    // bit for bit. The offset by ch makes the channels differ, so swapped channels would fail too.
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
    // 0.5 is about -6 dB, 34 dB above the threshold, and a 0.1 ms attack is about 5 samples, so a
    // strong reduction is in place by sample 63.
    EXPECT_LT (one.getSample (0, 63), 0.5f);
}

namespace
{
    // Lists the paths from slowest to fastest. Portable is there on any CPU, and a CPU whose
    // fastest path is AVX2 is tested on SSE2 as well, so the middle path does not go untested on
    // newer machines.
    std::vector<VectorPath> pathsOnThisCpu()
    {
        const auto fastest = CompressorEngine::fastestVectorPath();
        std::vector<VectorPath> paths { VectorPath::portable };
        if (fastest != VectorPath::portable) paths.push_back (VectorPath::sse2);
        if (fastest == VectorPath::avx2) paths.push_back (VectorPath::avx2);
        return paths;
    }

    const char* nameOf (VectorPath path)
    {
        return path == VectorPath::avx2 ? "avx2" : path == VectorPath::sse2 ? "sse2" : "portable";
    }

    // Noise keeps the level dense and steady, while bursts over a sine make the detector attack
    // and release again and again.
    enum class Material { noise, burstsAndSine };

    // Full-scale stereo material in blocks of random size, with every parameter moving on a schedule.
    template <typename ProcessBlock>
    void renderWithMovingParameters (Material material, int contour, double rate, ProcessBlock&& processBlock)
    {
        // A fixed seed makes block sizes and samples repeat exactly from call to call, so a
        // failure can be reproduced with the same arguments.
        std::mt19937 rng (1234);
        std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
        // Size 0 is included on purpose. An empty block still reaches processBlock and advances
        // count, and so the parameter schedule, but not start.
        std::uniform_int_distribution<int> blockSize (0, 512);

        CompressorEngine::Params p;
        p.thresholdDb = -24.0f;
        p.contourMode = contour;
        const int length = (int) (3.0 * rate);
        std::vector<std::vector<float>> block (2);

        // The last block is not cut short, so a render can run up to 511 frames past length.
        for (int start = 0, count = 0; start < length; ++count)
        {
            // Each parameter flips between two values on its own period, so glides and coefficient
            // changes meet in shifting combinations. Makeup, for instance, flips at blocks 10, 60
            // and 110.
            if (count % 50 == 10) p.makeupDb = p.makeupDb == 0.0f ? 6.0f : 0.0f;
            if (count % 60 == 20) p.mixAmount = p.mixAmount == 1.0f ? 0.4f : 1.0f;
            if (count % 70 == 30) p.sidechainFilterOn = ! p.sidechainFilterOn;
            if (count % 80 == 40) p.thresholdDb = p.thresholdDb == -24.0f ? -36.0f : -24.0f;
            if (count % 90 == 45) p.releaseMs = p.releaseMs == 100.0f ? 400.0f : 100.0f;
            if (count % 45 == 15) p.compressionRatio = p.compressionRatio == 4.0f ? 12.0f : 4.0f;
            if (count % 65 == 25) p.sidechainCutoffHz = p.sidechainCutoffHz == 80.0f ? 300.0f : 80.0f;
            if (count % 75 == 35) p.attackMs = p.attackMs == 10.0f ? 0.5f : 10.0f;

            const int n = blockSize (rng);
            for (int ch = 0; ch < 2; ++ch)
            {
                // The samples are written anew for every block, so processBlock is free to
                // overwrite them.
                block[(size_t) ch].resize ((size_t) n);
                for (int i = 0; i < n; ++i)
                {
                    const double t = (double) (start + i) / rate;
                    // Restarts a burst every 0.25 s. With a 30 ms decay it has dropped to exp
                    // (-8.3), about 0.00024 of its start, before the next one.
                    const double sinceBurst = std::fmod (t, 0.25);
                    // The sine is the same in both channels, but each channel draws its own noise.
                    // The peak is at most 0.3 + 0.7 = 1, so the material stays within full scale.
                    block[(size_t) ch][(size_t) i] = material == Material::noise
                        ? uniform (rng)
                        : (float) (0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t)
                                   + 0.7 * std::exp (-sinceBurst / 0.03) * uniform (rng));
                }
            }

            processBlock (p, block);
            start += n;
        }
    }

    // About -110 dBFS. A one-ulp difference in a detector level takes the float followers down
    // another rounding path for a while, so every level that the vector logarithm rounds unlike the
    // C library's leaves a trace in the output.
    constexpr float kOutputBound = 3.0e-6f;

    // The largest absolute differences over a whole render: one for the samples, one for the meter
    // in dB.
    struct Difference
    {
        float output = 0.0f, gainReductionDb = 0.0f;
    };

    // The engine on `path` against the plain reading of the algorithm, on the same material.
    Difference differenceFromPlainReading (VectorPath path, Material material, int contour, double rate)
    {
        CompressorEngine engine;
        engine.vectorPath = path;
        KestruneTest::ReferenceEngine reference;
        engine.prepare (rate, 512);
        reference.prepare (rate, 512);
        Difference worst;

        renderWithMovingParameters (material, contour, rate, [&] (const CompressorEngine::Params& p, std::vector<std::vector<float>>& plain)
        {
            const int n = (int) plain[0].size();
            // The engine gets its own copy because both sides work in place: the reference leaves
            // its output in plain, so the copy has to be made before reference.process runs.
            juce::AudioBuffer<float> buffer (2, n);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    buffer.setSample (ch, i, plain[(size_t) ch][(size_t) i]);

            engine.setParams (p);
            reference.setParams (p);
            engine.process (buffer);
            reference.process (plain);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    worst.output = std::max (worst.output, std::abs (buffer.getSample (ch, i) - plain[(size_t) ch][(size_t) i]));

            // Read once per block, empty ones included, so a meter that one side changes on an
            // empty block would show up.
            worst.gainReductionDb = std::max (worst.gainReductionDb, std::abs (engine.gainReductionDb.load() - reference.gainReductionDb));
        });

        return worst;
    }
} // namespace

TEST (Engine, StaysCloseToPlainReading)
{
    // The portable path uses the C library as the plain reading does, and matches it bit for bit;
    // the vector paths' logarithms and powers may round differently within an ulp or two.
    for (const auto path : pathsOnThisCpu())
        for (const auto material : { Material::noise, Material::burstsAndSine })
            for (const int contour : { 0, 1, 2 })
                for (const double rate : { 44100.0, 48000.0, 96000.0 })
                {
                    // Two materials, three contours and three rates make 18 renders of three
                    // seconds for each path.
                    const auto difference = differenceFromPlainReading (path, material, contour, rate);
                    const auto where = ::testing::Message() << nameOf (path) << " material " << (int) material
                                                            << " contour " << contour << " rate " << rate;

                    if (path == VectorPath::portable)
                    {
                        EXPECT_EQ (difference.output, 0.0f) << where;
                        EXPECT_EQ (difference.gainReductionDb, 0.0f) << where;
                    }
                    else
                    {
                        EXPECT_LE (difference.output, kOutputBound) << where;
                        EXPECT_LE (difference.gainReductionDb, 1.0e-3f) << where;
                    }
                }
}

TEST (Engine, VectorPathsAgree)
{
    // GTEST_SKIP returns from the test, so a CPU without these instructions does not reach the
    // AVX2 code below.
    if (CompressorEngine::fastestVectorPath() != VectorPath::avx2)
        GTEST_SKIP() << "this CPU has no AVX2 with FMA";

    for (const auto material : { Material::noise, Material::burstsAndSine })
        for (const int contour : { 0, 1, 2 })
        {
            CompressorEngine sse2, avx2;
            sse2.vectorPath = VectorPath::sse2;
            avx2.vectorPath = VectorPath::avx2;
            sse2.prepare (48000.0, 512);
            avx2.prepare (48000.0, 512);
            float worst = 0.0f;

            renderWithMovingParameters (material, contour, 48000.0, [&] (const CompressorEngine::Params& p, std::vector<std::vector<float>>& block)
            {
                const int n = (int) block[0].size();
                juce::AudioBuffer<float> a (2, n), b (2, n);
                for (int ch = 0; ch < 2; ++ch)
                {
                    // Both engines need untouched input, so each gets a copy of the block before
                    // either runs.
                    a.copyFrom (ch, 0, block[(size_t) ch].data(), n);
                    b.copyFrom (ch, 0, block[(size_t) ch].data(), n);
                }

                sse2.setParams (p);
                avx2.setParams (p);
                sse2.process (a);
                avx2.process (b);

                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < n; ++i)
                        worst = std::max (worst, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
            });

            EXPECT_LE (worst, kOutputBound) << "material " << (int) material << " contour " << contour;
        }

    // The AVX2 passes are the build for AVX2 with FMA, and an engine on that path runs them: with a
    // ratio of 1 (no reduction), its output on unit samples during a makeup glide is what the AVX2
    // gain pass gives for the glide's values, bit for bit.
    EXPECT_EQ (KestruneDSP::VectorKernels::lanesAvx2(), 8);

    for (const auto path : { VectorPath::sse2, VectorPath::avx2 })
    {
        CompressorEngine engine;
        engine.vectorPath = path;
        engine.prepare (48000.0, 512);
        auto p = fastParams (-24.0f, 1.0f);
        // At ratio 1 the curve's slope is 0, so the level of the material has no influence and the
        // makeup alone shapes the output.
        engine.setParams (p);
        p.makeupDb = 12.0f;
        // This second call changes nothing but the makeup target, and so sets off the glide that
        // the loop below follows.
        engine.setParams (p);

        for (int block = 0; block < 3; ++block)
        {
            // A copy of the ramp, taken before process. Stepping the copy yields the values the
            // engine is about to use without moving the engine's own ramp; taken after process, it
            // would be 512 steps ahead.
            auto glide = engine.makeupRamp;
            std::vector<float> makeupDb (512), expected (512, 1.0f);
            const std::vector<float> none (512, 0.0f);
            for (auto& md : makeupDb)
                md = glide.getNextValue();
            // The null pointer stands for a missing right channel. The all-zero reductions match
            // the engine's ratio of 1.
            KestruneDSP::applyGainsGliding (path, expected.data(), nullptr, none.data(), makeupDb.data(), 512);

            juce::AudioBuffer<float> ones (2, 512);
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::fill (ones.getWritePointer (ch), 1.0f, 512);
            engine.process (ones);

            // Channel 1 of the stereo run is held against a one-channel run of the pass, so this
            // also asks that both channels get the same gain.
            for (int i = 0; i < 512; ++i)
                ASSERT_EQ (ones.getSample (1, i), expected[(size_t) i]) << nameOf (path) << " block " << block << " sample " << i;
        }
    }
}

TEST (Engine, ProcessAllocatesNothingOnAnyPath)
{
    for (const auto path : pathsOnThisCpu())
    {
        CompressorEngine engine;
        engine.vectorPath = path;
        engine.prepare (48000.0, 512);

        // The blocks are built before the counter exists, so their own allocations are not
        // counted.
        std::vector<juce::AudioBuffer<float>> blocks;
        std::mt19937 rng (5);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        for (int k = 0; k < 40; ++k)
        {
            // Every seventh block is mono, and the lengths jump about between 1 and 512, for
            // example 1, 98, 195. None is longer than the 512 frames given to prepare.
            blocks.emplace_back (k % 7 == 0 ? 1 : 2, 1 + (k * 97) % 512);
            for (int ch = 0; ch < blocks.back().getNumChannels(); ++ch)
                for (int i = 0; i < blocks.back().getNumSamples(); ++i)
                    blocks.back().setSample (ch, i, noise (rng));
        }

        CompressorEngine::Params p;
        // Lives outside the counter's scope so that the check, which may itself allocate when it
        // builds a message, can run after counting has stopped.
        size_t allocations = 0;
        {
            KestruneTest::ScopedAllocationCounter counter;
            for (int k = 0; k < 40; ++k)
            {
                // Glides of every ramp, mixing, both contours and the filter switch.
                if (k == 5)  { p.makeupDb = 6.0f; p.mixAmount = 0.5f; p.thresholdDb = -30.0f; }
                if (k == 10) p.contourMode = 2;
                if (k == 20) p.sidechainFilterOn = true;
                if (k == 30) { p.contourMode = 1; p.releaseMs = 300.0f; p.compressionRatio = 8.0f; }
                engine.setParams (p);
                engine.process (blocks[(size_t) k]);
            }
            allocations = counter.count();
        }

        EXPECT_EQ (allocations, 0u) << nameOf (path);
    }
}

namespace
{
    // Units in the last place between two floats (0 between the zeros).
    std::int64_t ulpsBetween (float a, float b)
    {
        const auto ordered = [] (float f)
        {
            std::int32_t bits;
            std::memcpy (&bits, &f, sizeof (bits));
            // Maps the bit patterns to integers in the same order as the floats. A negative float
            // has the top bit set and its pattern grows with its magnitude, so it is mirrored:
            // -0.0 becomes 0 and the next float below it becomes -1.
            return bits < 0 ? (std::int64_t) INT32_MIN - bits : (std::int64_t) bits;
        };
        // 64 bits are needed, since the distance from -FLT_MAX to FLT_MAX is more than 4 billion
        // steps and would not fit in 32.
        return std::abs (ordered (a) - ordered (b));
    }

    // The C library's reading of each pass, sample by sample.
    float decibelsOfLevel (float d) { return d > 0.0f ? std::max (20.0f * std::log10 (d), -100.0f) : -100.0f; }
    // The comparison is written so that NaN fails it and yields 0. A reduction of 20 dB gives 10
    // to the power -1, or 0.1.
    float gainOfReduction (float gr) { return gr < 100.0f ? std::pow (10.0f, -gr * 0.05f) : 0.0f; }
    // Makeup raises the level, so its sign is kept: 24 dB gives 10 to the power 1.2, about 15.85.
    // NaN fails the comparison here too.
    float gainOfMakeup (float md) { return md > -100.0f ? std::pow (10.0f, md * 0.05f) : 0.0f; }

    // Levels spread over every binade from below the -100 dB floor to the largest float, with varied
    // mantissas; an odd count, so that the vector passes also run a part-filled tail.
    std::vector<float> levelSweep()
    {
        std::vector<float> levels;
        const auto bitsOf = [] (float f) { std::uint32_t b; std::memcpy (&b, &f, 4); return b; };
        // Stepping the bit pattern spaces the levels evenly within each binade: 2 to the power 23
        // patterns in steps of 1237 are about 6780 levels for each doubling. The step is odd, so
        // the low mantissa bits keep changing.
        for (std::uint32_t b = bitsOf (1.0e-7f); b <= bitsOf (FLT_MAX) && b >= bitsOf (1.0e-7f); b += 1237)
        {
            float f;
            std::memcpy (&f, &b, 4);
            levels.push_back (f);
        }
        if (levels.size() % 2 == 0)
            levels.pop_back();
        return levels;
    }

    // dB values from a to b in equal steps (odd count).
    std::vector<float> decibelSweep (float from, float to, int steps)
    {
        std::vector<float> values;
        // Includes both ends, so an even number of steps gives an odd number of values. Each value
        // is computed from i and not by adding up steps, which would pile up rounding errors.
        for (int i = 0; i <= steps; ++i)
            values.push_back (from + (to - from) * (float) i / (float) steps);
        return values;
    }
} // namespace

TEST (EngineKernels, LevelsInDecibelsFollowTheCLibrary)
{
    // Within 2 ulps everywhere; and from the floor to +6 dBFS the same float for all but about 1.2%
    // of levels, which keeps the engine's vector paths close to the plain reading. A constant that
    // is off by a third of an ulp doubles that share.
    const auto levels = levelSweep();

    for (const auto path : pathsOnThisCpu())
    {
        // The pass converts in place, so it works on a copy and levels stays as the input to
        // compare with.
        auto db = levels;
        KestruneDSP::levelsToDecibels (path, db.data(), (int) db.size());

        std::int64_t worst = 0;
        float worstAt = 0.0f;
        size_t audible = 0, roundedElsewhere = 0;
        for (size_t i = 0; i < levels.size(); ++i)
        {
            const auto ulps = ulpsBetween (db[i], decibelsOfLevel (levels[i]));
            if (ulps > worst) { worst = ulps; worstAt = levels[i]; }

            // From the -100 dB floor at 1e-5 up to 2, about +6 dBFS. Below the floor the results
            // are clamped and would agree trivially, which would dilute the share.
            if (levels[i] >= 1.0e-5f && levels[i] <= 2.0f)
            {
                ++audible;
                roundedElsewhere += ulps != 0 ? 1 : 0;
            }
        }

        EXPECT_LE (worst, 2) << nameOf (path) << " at level " << worstAt;
        // The limit of 1.5% leaves a little room above the usual share, yet fails well before that
        // share doubles.
        EXPECT_LE ((double) roundedElsewhere / (double) audible, 0.015) << nameOf (path);
    }
}

TEST (EngineKernels, GainsWithinOneUlpOfTheCLibrary)
{
    // Unit samples with a 0 dB makeup read out each reduction's gain; no reduction reads out each makeup's.
    const auto reductions = decibelSweep (0.0f, 110.0f, 1100000);
    // 150 dB in 1.5 million steps is one value every 0.0001 dB. Like the reductions, the range
    // runs past the muting point, so both sides of that edge are covered.
    const auto makeups = decibelSweep (-110.0f, 40.0f, 1500000);

    for (const auto path : pathsOnThisCpu())
    {
        std::vector<float> ones (reductions.size(), 1.0f);
        KestruneDSP::applyGains (path, ones.data(), nullptr, reductions.data(), 0.0f, (int) ones.size());

        std::int64_t worst = 0;
        float worstAt = 0.0f;
        for (size_t i = 0; i < reductions.size(); ++i)
        {
            const auto ulps = ulpsBetween (ones[i], gainOfReduction (reductions[i]));
            if (ulps > worst) { worst = ulps; worstAt = reductions[i]; }
        }
        EXPECT_LE (worst, 1) << nameOf (path) << " at a reduction of " << worstAt << " dB";

        // The right channel starts at -1, so the sweep also shows that the sign survives and that
        // the second channel gets the gain.
        std::vector<float> left (makeups.size(), 1.0f), right (makeups.size(), -1.0f);
        const std::vector<float> none (makeups.size(), 0.0f);
        KestruneDSP::applyGainsGliding (path, left.data(), right.data(), none.data(), makeups.data(), (int) left.size());

        // Starts over so that the makeup check is judged on its own and not by the reductions
        // above.
        worst = 0;
        for (size_t i = 0; i < makeups.size(); ++i)
        {
            const auto ulps = std::max (ulpsBetween (left[i], gainOfMakeup (makeups[i])), ulpsBetween (right[i], -gainOfMakeup (makeups[i])));
            if (ulps > worst) { worst = ulps; worstAt = makeups[i]; }
        }
        EXPECT_LE (worst, 1) << nameOf (path) << " at a makeup of " << worstAt << " dB";
    }
}

TEST (EngineKernels, SpecialValues)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // ulps is the distance allowed from the C library's value. With 0 the result must be the same
    // float, except that the two zeros count as equal.
    struct Case { float in; std::int64_t ulps; };

    // The floor is -100 dB (a level of 1e-5); the zeros, negatives, NaN and the subnormals read as the floor.
    const Case levels[] = { { 0.0f, 0 }, { -0.0f, 0 }, { -0.5f, 0 }, { -inf, 0 }, { 1.0e-40f, 0 }, { FLT_MIN, 0 }, { nan, 0 },
                            { inf, 0 }, { 1.0e-6f, 0 }, { 9.9e-6f, 0 }, { 1.0e-5f, 2 }, { 1.0002e-5f, 2 }, { 1.0f, 0 },
                            { 0.5f, 2 }, { 2.0f, 2 }, { 1.0e30f, 2 }, { FLT_MAX, 2 } };

    // A reduction of 100 dB or more mutes; so does a makeup of -100 dB or less; NaN mutes in both.
    const Case reductions[] = { { 0.0f, 0 }, { -0.0f, 0 }, { 6.0f, 1 }, { 99.99f, 1 }, { 100.0f, 0 }, { 100.01f, 0 },
                                { FLT_MAX, 0 }, { inf, 0 }, { nan, 0 } };
    // Written as negative numbers, since muting by makeup happens at the low end: -99.99 still
    // gives a tiny gain, while -100 gives exactly 0.
    const Case makeups[] = { { 0.0f, 0 }, { 24.0f, 1 }, { -99.99f, 1 }, { -100.0f, 0 }, { -100.01f, 0 }, { -FLT_MAX, 0 },
                             { -inf, 0 }, { nan, 0 } };

    for (const auto path : pathsOnThisCpu())
    {
        for (const auto& c : levels)
        {
            float db = c.in;
            // A count of 1 makes the vector paths run their part-filled tail, so special values
            // are tested there as well.
            KestruneDSP::levelsToDecibels (path, &db, 1);
            EXPECT_LE (ulpsBetween (db, decibelsOfLevel (c.in)), c.ulps) << nameOf (path) << " level " << c.in << " reads " << db;
        }

        for (const auto& c : reductions)
        {
            float one = 1.0f;
            KestruneDSP::applyGains (path, &one, nullptr, &c.in, 0.0f, 1);
            EXPECT_LE (ulpsBetween (one, gainOfReduction (c.in)), c.ulps) << nameOf (path) << " reduction " << c.in << " gives " << one;
        }

        for (const auto& c : makeups)
        {
            const float none = 0.0f;
            float fixed = 1.0f, gliding = 1.0f;
            // The same makeup goes through both forms, as one fixed number and as a value per
            // sample, because they are separate entry points with the same limits.
            KestruneDSP::applyGains (path, &fixed, nullptr, &none, c.in, 1);
            KestruneDSP::applyGainsGliding (path, &gliding, nullptr, &none, &c.in, 1);
            EXPECT_LE (ulpsBetween (fixed, gainOfMakeup (c.in)), c.ulps) << nameOf (path) << " makeup " << c.in << " gives " << fixed;
            EXPECT_LE (ulpsBetween (gliding, gainOfMakeup (c.in)), c.ulps) << nameOf (path) << " gliding makeup " << c.in << " gives " << gliding;
        }

        // Samples that overflow with the makeup saturate at the largest float; NaN passes.
        float samples[] = { FLT_MAX, -FLT_MAX, inf, -inf, nan, 0.25f };
        // Zero reductions leave the makeup of 24 dB, a gain of about 15.85, as the only change.
        float grs[6] = {};
        KestruneDSP::applyGains (path, samples, nullptr, grs, 24.0f, 6);
        EXPECT_EQ (samples[0], FLT_MAX) << nameOf (path);
        EXPECT_EQ (samples[1], -FLT_MAX) << nameOf (path);
        EXPECT_EQ (samples[2], FLT_MAX) << nameOf (path);
        EXPECT_EQ (samples[3], -FLT_MAX) << nameOf (path);
        EXPECT_TRUE (std::isnan (samples[4])) << nameOf (path);
        // The finite neighbour in the same call must come out as 0.25 * 15.85, about 3.96,
        // untouched by the infinities and the NaN beside it.
        EXPECT_EQ (samples[5], 0.25f * std::pow (10.0f, 1.2f)) << nameOf (path);
    }
}

TEST (LinearRampTest, StepsAndLengths)
{
    struct Case { double rate; int steps; };
    // 44100 * 0.015 is 661.5, and the expected 661 shows that the step count is cut down and not
    // rounded up. The other two products are whole numbers.
    for (const auto& c : { Case { 44100.0, 661 }, Case { 48000.0, 720 }, Case { 96000.0, 1440 } })
    {
        LinearRamp ramp;
        ramp.reset (c.rate, 0.015);
        EXPECT_EQ (ramp.stepsToTarget, c.steps);
        ramp.setCurrentAndTargetValue (1.0f);
        ramp.setTargetValue (0.0f);
        int count = 0;
        // Counts the calls until the ramp reports its end, which must agree with the step count
        // that reset worked out.
        while (ramp.isSmoothing())
        {
            ramp.getNextValue();
            ++count;
        }
        EXPECT_EQ (count, c.steps);
        // Compared exactly: the ramp has to land on its target and not merely near it after
        // hundreds of additions.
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

namespace
{
    // Renders noise through an engine; `bad` replaces one left-channel sample when given.
    struct BadSampleRun
    {
        static constexpr double rate = 48000.0;
        static constexpr int block = 480;
        // A multiple of the block size, 25 * 480, so the bad sample is the first frame of its
        // block and the rest of that block already follows it.
        static constexpr int badAt = 12000;                // 0.25 s in
        static constexpr int checkFrom = badAt + 48000;    // a second later
        // A quarter of a second past checkFrom, so levelDbFrom averages 12000 frames per channel.
        static constexpr int length = checkFrom + 12000;

        std::vector<float> left, right;
        // Stays true in a run without a bad sample, since the state is looked at in the bad block
        // alone.
        bool stateFiniteAfterBadBlock = true;

        BadSampleRun (VectorPath path, int contour, bool filterOn, const float* bad)
        {
            CompressorEngine engine;
            engine.vectorPath = path;
            engine.prepare (rate, block);
            CompressorEngine::Params p;
            p.thresholdDb = -24.0f;
            p.contourMode = contour;
            p.sidechainFilterOn = filterOn;
            engine.setParams (p);

            // With the same seed, a bad run and a clean run get identical noise.
            std::mt19937 rng (7);
            std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
            juce::AudioBuffer<float> buffer (2, block);

            for (int start = 0; start < length; start += block)
            {
                for (int i = 0; i < block; ++i)
                    for (int ch = 0; ch < 2; ++ch)
                        buffer.setSample (ch, i, noise (rng));

                // The bad value replaces a sample after all noise for the block has been drawn, so
                // the random sequence does not shift and the runs differ in the input by this one
                // sample.
                const bool badBlock = bad != nullptr && badAt >= start && badAt < start + block;
                if (badBlock)
                    buffer.setSample (0, badAt - start, *bad);

                engine.process (buffer);
                left.insert (left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
                right.insert (right.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + block);

                if (badBlock)
                {
                    // Looks at the detector's memory right after the block. A value that is not
                    // finite there would feed back into later blocks even when the output of this
                    // one looks normal.
                    for (const auto& s : engine.filterState)
                        for (const float v : { s.x1, s.x2, s.y1, s.y2 })
                            stateFiniteAfterBadBlock = stateFiniteAfterBadBlock && std::isfinite (v);
                    stateFiniteAfterBadBlock = stateFiniteAfterBadBlock && std::isfinite (engine.envelopeDb)
                                               && std::isfinite (engine.programLevelDb);
                }
            }
        }

        // Mean power of both channels from frame first to the end, in dB. It is summed in double
        // so that 24000 small squares do not lose precision. first must lie before the end of the
        // render.
        double levelDbFrom (int first) const
        {
            double sum = 0.0;
            for (size_t i = (size_t) first; i < left.size(); ++i)
                sum += (double) left[i] * left[i] + (double) right[i] * right[i];
            return 10.0 * std::log10 (sum / (double) (2 * (left.size() - (size_t) first)));
        }
    };
} // namespace

TEST (Engine, OneBadSampleDoesNotSpoilTheRestOfTheRender)
{
    const float inf = std::numeric_limits<float>::infinity();
    // The last two are finite, but so large that scaling or adding them can overflow a float.
    const float badSamples[] = { inf, -inf, std::numeric_limits<float>::quiet_NaN(), 3.0e38f, FLT_MAX };

    for (const auto path : pathsOnThisCpu())
    for (const bool filterOn : { false, true })
        for (const int contour : { 0, 1, 2 })
        {
            // Rendered once per combination and compared with all five bad runs.
            const BadSampleRun clean (path, contour, filterOn, nullptr);

            for (const float bad : badSamples)
            {
                const BadSampleRun run (path, contour, filterOn, &bad);
                const auto where = ::testing::Message() << nameOf (path) << " bad " << bad << " filter " << filterOn
                                                        << " contour " << contour;

                EXPECT_TRUE (run.stateFiniteAfterBadBlock) << where;

                // ASSERT ends the whole test at the first sample that is not finite, where EXPECT
                // would print a line for thousands of them.
                for (size_t i = BadSampleRun::checkFrom; i < run.left.size(); ++i)
                    ASSERT_TRUE (std::isfinite (run.left[i]) && std::isfinite (run.right[i])) << where << " at " << i;

                // Compares the average level and not single samples, so small rounding differences
                // left behind in the detector do not matter.
                EXPECT_NEAR (run.levelDbFrom (BadSampleRun::checkFrom), clean.levelDbFrom (BadSampleRun::checkFrom), 0.01) << where;
            }
        }
}

TEST (Engine, LargestFloatWithMakeupStaysFinite)
{
    // A full-scale square of the largest float with +24 dB of makeup overflows the product.
    for (const auto path : pathsOnThisCpu())
    for (const bool filterOn : { false, true })
        for (const float ratio : { 1.0f, 4.0f })
        {
            CompressorEngine engine;
            engine.vectorPath = path;
            engine.prepare (48000.0, 256);
            CompressorEngine::Params p;
            // 24 dB is a gain of about 15.85, far more than the largest float can take.
            p.makeupDb = 24.0f;
            p.compressionRatio = ratio;
            p.sidechainFilterOn = filterOn;
            p.mixAmount = 0.5f;
            engine.setParams (p);
            p.mixAmount = 1.0f; // the mix glides back to 1: both the mixed and the plain path
            engine.setParams (p);

            juce::AudioBuffer<float> buffer (2, 256);
            for (int block = 0; block < 20; ++block)
            {
                // The sign flips every 32 frames, and 256 is a whole number of periods, so the
                // square runs on evenly from block to block. Each flip is a jump of twice the
                // largest float, which a float cannot hold as a difference.
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 256; ++i)
                        buffer.setSample (ch, i, (i / 32) % 2 == 0 ? FLT_MAX : -FLT_MAX);
                engine.process (buffer);

                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 256; ++i)
                        ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i)))
                            << nameOf (path) << " filter " << filterOn << " ratio " << ratio << " block " << block << " i " << i;
            }
        }
}

namespace
{
    using FloatField = float CompressorEngine::Params::*;

    // Noise through an engine in 256-frame blocks, with `field` at `bad` for one block about 0.2 s in.
    std::vector<float> renderWithOneBadParameterBlock (VectorPath path, int contour, FloatField field, float bad)
    {
        // Block 40 starts at frame 10240, or 0.21 s. The 240 blocks last 1.28 s, which leaves a
        // little more than a second after it.
        constexpr int block = 256, badBlock = 40, blocks = 240;
        CompressorEngine engine;
        engine.vectorPath = path;
        engine.prepare (48000.0, block);

        CompressorEngine::Params p;
        p.thresholdDb = -24.0f;
        p.makeupDb = 3.0f;
        p.mixAmount = 0.8f;
        p.contourMode = contour;
        p.sidechainFilterOn = true;

        std::mt19937 rng (11);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
        juce::AudioBuffer<float> buffer (2, block);
        std::vector<float> out;

        for (int k = 0; k < blocks; ++k)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < block; ++i)
                    buffer.setSample (ch, i, noise (rng));

            // The bad value goes into a copy, so the next block hands the engine the good
            // parameters again. A null field gives the clean run to compare with.
            auto q = p;
            if (field != nullptr && k == badBlock)
                q.*field = bad;

            engine.setParams (q);
            engine.process (buffer);

            // Each block appends 256 left and then 256 right samples, so the result is in runs of
            // 512 and not interleaved. The start index in the test below counts on this layout.
            for (int ch = 0; ch < 2; ++ch)
                out.insert (out.end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + block);
        }

        return out;
    }
} // namespace

TEST (Engine, OneBlockOfNonFiniteParametersIsForgottenWithinASecond)
{
    using P = CompressorEngine::Params;
    const std::pair<FloatField, const char*> fields[] = { { &P::thresholdDb, "threshold" }, { &P::compressionRatio, "ratio" },
                                                          { &P::attackMs, "attack" }, { &P::releaseMs, "release" },
                                                          { &P::makeupDb, "makeup" }, { &P::mixAmount, "mix" },
                                                          { &P::sidechainCutoffHz, "cutoff" } };
    const float inf = std::numeric_limits<float>::infinity();
    // Block 41 is the first good one, and 188 blocks are 48128 frames, just over a second. That
    // leaves the last 11 of the 240 blocks to compare.
    const size_t from = 2 * 256 * (41 + 188); // a second after the bad block; both channels of each block

    for (const auto path : pathsOnThisCpu())
        for (const int contour : { 0, 1, 2 })
        {
            const auto clean = renderWithOneBadParameterBlock (path, contour, nullptr, 0.0f);

            for (const auto& [field, name] : fields)
                for (const float bad : { std::numeric_limits<float>::quiet_NaN(), inf, -inf })
                {
                    const auto run = renderWithOneBadParameterBlock (path, contour, field, bad);
                    float worst = 0.0f;
                    // A sample that is not finite counts as infinity, because std::max would drop
                    // a NaN difference and the run would pass.
                    for (size_t i = from; i < run.size(); ++i)
                        worst = std::max (worst, std::isfinite (run[i]) ? std::abs (run[i] - clean[i]) : inf);

                    // A NaN cutoff restarts the detector filter (as any new cutoff moves it), and its float
                    // state rounds its own way afterwards: within the vector paths' bound, not bit for bit.
                    EXPECT_LE (worst, kOutputBound) << nameOf (path) << " contour " << contour << " " << name << " at " << bad;
                }
        }
}
