#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>

namespace KestruneDSP
{

/** A float that moves in equal steps to a target over a fixed number of samples. */
struct LinearRamp
{
    float current = 0.0f;
    float target = 0.0f;
    int countdown = 0;
    float step = 0.0f;
    int stepsToTarget = 0;

    void reset (double sampleRate, double rampLengthSeconds) noexcept;
    void setCurrentAndTargetValue (float v) noexcept;
    void setTargetValue (float v) noexcept;

    float getNextValue() noexcept
    {
        if (countdown <= 0)
            return target;

        --countdown;
        current = countdown == 0 ? target : current + step;
        return current;
    }

    bool isSmoothing() const noexcept { return countdown > 0; }
};

/** Where the engine's logarithms and powers of ten run: the C library one sample at a time, or
    whole-block vector passes for SSE2 (every x86-64) or for AVX2 with FMA. */
enum class VectorPath
{
    portable,
    sse2,
    avx2
};

// The engine's passes over a block, on the given path (a vector path only where this CPU runs it).

/** Peak levels to dB in place: max (20 log10 d, -100); -100 where d is not above 0 or is NaN,
    +inf where d is +inf. */
void levelsToDecibels (VectorPath, float* levels, int numSamples) noexcept;

/** Each sample's gain applied to both channels (right may be null): in × 10^(makeupDb × 0.05)
    × 10^(-GR × 0.05), with GR from reductions. A GR of 100 dB or more, or a makeup of -100 dB or
    less, mutes (as does NaN in either). A product beyond the largest float saturates there. */
void applyGains (VectorPath, float* left, float* right, const float* reductions, float makeupDb, int numSamples) noexcept;

/** As applyGains, with a makeup in dB for each sample. */
void applyGainsGliding (VectorPath, float* left, float* right, const float* reductions, const float* makeupDb, int numSamples) noexcept;

class CompressorEngine
{
public:
    struct Params
    {
        float thresholdDb = -12.0f;
        float compressionRatio = 4.0f;
        float attackMs = 10.0f;
        float releaseMs = 100.0f;
        float makeupDb = 0.0f;
        float mixAmount = 1.0f;
        std::int32_t contourMode = 0;
        bool sidechainFilterOn = false;
        float sidechainCutoffHz = 80.0f;
    };

    CompressorEngine() = default;

    void prepare (double newSampleRate, int maximumBlockSize);
    /** Back to rest as prepare leaves it, at the prepared rate, without allocating: followers,
        detector filter and meter cleared, ramps settled, the next setParams snapping. */
    void reset() noexcept;
    void setParams (const Params& p) noexcept;
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    double sampleRate = 44100.0;
    Params params;

    float envelopeDb = -100.0f;
    float attackCoeff = 0.0f, releaseCoeff = 0.0f;
    double cachedAttackMs = -1.0, cachedReleaseMs = -1.0;

    float programLevelDb = -100.0f;
    float cohesiveRiseCoeff = 0.0f, cohesiveFallCoeff = 0.0f, deepRiseCoeff = 0.0f, deepFallCoeff = 0.0f;

    LinearRamp thresholdRamp, ratioRamp, makeupRamp, mixRamp;
    bool firstParams = true;
    juce::AudioBuffer<float> mixCurve;

    LinearRamp riseCoeffRamp, fallCoeffRamp, rangeRamp, releaseMultiplierRamp;
    std::int32_t lastContourMode = 1;

    struct FilterChannelState
    {
        float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
    };
    FilterChannelState filterState[2];

    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    double cachedCutoffHz = -1.0;
    bool cachedFilterOn = false;

    juce::AudioBuffer<float> dryCopy;

    std::atomic<float> gainReductionDb { 0.0f };

    /** The fastest path this CPU runs, asked once per engine; tests may choose another. */
    static VectorPath fastestVectorPath() noexcept;
    VectorPath vectorPath = fastestVectorPath();

    static constexpr double kParameterRampSeconds = 0.015;
    static constexpr double kContourRampSeconds = 0.03;

private:
    struct Detector;
    struct Followers;

    void updateCoefficients() noexcept;
    float detectAndFollow (const float* left, const float* right, int numSamples) noexcept;
    void applyGains (float* left, float* right, int numSamples) noexcept;
    void mixWithDry (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

    // The slow-release coefficient of the last release multiplier, release time and rate.
    float cachedSlowMultiplier = -1.0f;
    double cachedSlowReleaseSeconds = -1.0;
    double cachedSlowSampleRate = -1.0;
    float cachedSlowCoeff = 0.0f;

    // Per-sample detector levels, gain reductions (then gains) and makeup values of the block.
    juce::AudioBuffer<float> scratch;

    JUCE_DECLARE_NON_COPYABLE (CompressorEngine)
};

} // namespace KestruneDSP
