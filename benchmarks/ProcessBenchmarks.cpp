/*
 * Times the audio processing of 512-sample stereo blocks at 48 kHz, once through the plug-in's
 * processor and once through the reference engine of the tests. Both rigs offer the same run() and
 * setMakeup(), so one template drives either with the same settings and noise. Each run() takes
 * the next of eight prepared blocks, copies it to a work buffer and processes it there. A last row
 * times the processor with its bypass parameter on.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "PluginProcessor.h"

#include "../tests/support/ParameterValues.h"
#include "../tests/support/ReferenceEngine.h"

namespace
{
    constexpr int kBlock = 512;

    using KestruneTest::setPlain;

    struct Rig
    {
        explicit Rig (int contour, bool sidechain)
        {
            setPlain (processor, "threshold", -24.0f);
            setPlain (processor, "contour", (float) contour);
            setPlain (processor, "sidechainFilterEnabled", sidechain ? 1.0f : 0.0f);
            // Comes after the parameters are set, so that preparation already finds them in place.
            processor.prepareToPlay (48000.0, kBlock);

            // Noise at about -6 dBFS peak; a pool of blocks so the input keeps changing.
            juce::Random rng (1);
            for (auto& b : input)
            {
                b.setSize (2, kBlock);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < kBlock; ++i)
                        b.setSample (ch, i, 0.5f * (2.0f * rng.nextFloat() - 1.0f));
            }
            work.setSize (2, kBlock);
        }

        void run()
        {
            // The index cycles through the eight blocks. Processing works in place, so it gets a
            // copy and the pool stays intact.
            auto& src = input[next++ % input.size()];
            for (int ch = 0; ch < 2; ++ch)
                work.copyFrom (ch, 0, src, ch, 0, kBlock);
            processor.processBlock (work, midi);
        }

        // Writes the decibel value straight into makeupValue, not through setPlain as the
        // constructor does for its parameters.
        void setMakeup (float db) { processor.makeupValue->store (db); }

        KestruneAudioProcessor processor;
        std::array<juce::AudioBuffer<float>, 8> input;
        juce::AudioBuffer<float> work;
        juce::MidiBuffer midi;
        size_t next = 0;
    };

    // The plain scalar reading of the algorithm that the tests compare against, on the same input.
    struct PlainRig
    {
        explicit PlainRig (int contour, bool sidechain)
        {
            params.thresholdDb = -24.0f;
            params.contourMode = contour;
            params.sidechainFilterOn = sidechain;
            reference.prepare (48000.0, kBlock);
            reference.setParams (params);

            // The same seed and the same order of draws (block, channel, sample) as in Rig give
            // both rigs identical noise.
            juce::Random rng (1);
            for (auto& b : input)
                for (auto& channel : b)
                {
                    channel.resize (kBlock);
                    for (auto& sample : channel)
                        sample = 0.5f * (2.0f * rng.nextFloat() - 1.0f);
                }
        }

        void run()
        {
            work = input[next++ % input.size()];
            // setMakeup only changes the struct, so the parameters are handed over again before
            // each block.
            reference.setParams (params);
            reference.process (work);
        }

        void setMakeup (float db) { params.makeupDb = db; }

        KestruneTest::ReferenceEngine reference;
        KestruneDSP::CompressorEngine::Params params;
        std::array<std::vector<std::vector<float>>, 8> input { std::vector<std::vector<float>> (2), std::vector<std::vector<float>> (2),
                                                              std::vector<std::vector<float>> (2), std::vector<std::vector<float>> (2),
                                                              std::vector<std::vector<float>> (2), std::vector<std::vector<float>> (2),
                                                              std::vector<std::vector<float>> (2), std::vector<std::vector<float>> (2) };
        std::vector<std::vector<float>> work;
        size_t next = 0;
    };

    // With --benchmark_repetitions: the fastest repetition, the one least disturbed by other work.
    double minimum (const std::vector<double>& values)
    {
        // The result of min_element is dereferenced, so values must not be empty.
        return *std::min_element (values.begin(), values.end());
    }

    // Call after the timing loop, when the iteration count is final. The counter works out as time
    // / (iterations x 512): a block that takes 12.8 microseconds shows as 25 ns per frame.
    void report (benchmark::State& state)
    {
        state.SetItemsProcessed (state.iterations() * kBlock);
        // Seconds per stereo frame (printed with an SI prefix, e.g. 25n).
        state.counters["per_frame"] = benchmark::Counter ((double) kBlock, benchmark::Counter::kIsIterationInvariantRate
                                                                               | benchmark::Counter::kInvert);
    }
} // namespace

// One row: the processor (the engine as hosts run it) or the plain reading, on the same input.
template <typename RigType>
void processRow (benchmark::State& state, int contour, bool sidechain, bool makeupGlide)
{
    // Built before the loop, so preparing and filling the noise are not timed.
    RigType rig (contour, sidechain);
    float makeup = 0.0f;
    for (auto _ : state)
    {
        // Makeup climbs 0.5, 1.0 and so on to 6.5, then drops to 0 and climbs again, so no two
        // successive blocks have the same target.
        if (makeupGlide)
        {
            // A new makeup target every block keeps the 15 ms glide running all the time.
            makeup = makeup > 6.0f ? 0.0f : makeup + 0.5f;
            rig.setMakeup (makeup);
        }
        rig.run();
    }
    report (state);
}

// A plain function for BENCHMARK_CAPTURE to name: its name becomes the first part of the row's
// name, as in Engine/Transparent.
static void Engine (benchmark::State& state, int contour, bool sidechain, bool glide) { processRow<Rig> (state, contour, sidechain, glide); }
static void PlainReading (benchmark::State& state, int contour, bool sidechain, bool glide) { processRow<PlainRig> (state, contour, sidechain, glide); }

BENCHMARK_CAPTURE (Engine, Transparent, 0, false, false)->ComputeStatistics ("min", minimum);
BENCHMARK_CAPTURE (Engine, CohesiveWithSidechainFilter, 1, true, false)->ComputeStatistics ("min", minimum);
BENCHMARK_CAPTURE (Engine, DeepDuringMakeupGlide, 2, false, true)->ComputeStatistics ("min", minimum);
// Same cases and arguments as the three Engine rows, so rows pair up by the name after the slash.
BENCHMARK_CAPTURE (PlainReading, Transparent, 0, false, false)->ComputeStatistics ("min", minimum);
BENCHMARK_CAPTURE (PlainReading, CohesiveWithSidechainFilter, 1, true, false)->ComputeStatistics ("min", minimum);
BENCHMARK_CAPTURE (PlainReading, DeepDuringMakeupGlide, 2, false, true)->ComputeStatistics ("min", minimum);

static void FullyBypassed (benchmark::State& state)
{
    Rig rig (0, false);
    setPlain (rig.processor, "bypass", 1.0f);
    // Rig prepared the processor before bypass was set, so it is prepared again with bypass
    // already on.
    rig.processor.prepareToPlay (48000.0, kBlock);
    for (auto _ : state)
        rig.processor.processBlock (rig.work, rig.midi);
    report (state);
}
BENCHMARK (FullyBypassed)->ComputeStatistics ("min", minimum);

BENCHMARK_MAIN();
