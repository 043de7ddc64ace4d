#include "KestruneDSP.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace KestruneDSP
{

//==============================================================================
void LinearRamp::reset (double sampleRate, double rampLengthSeconds) noexcept
{
    stepsToTarget = (int) std::floor (rampLengthSeconds * sampleRate);
    current = target;
    countdown = 0;
}

void LinearRamp::setCurrentAndTargetValue (float v) noexcept
{
    current = target = v;
    countdown = 0;
}

static bool rampValuesAreEqual (float a, float b) noexcept
{
    if (! (std::isfinite (a) && std::isfinite (b)))
        return a == b;

    const auto diff = std::abs (a - b);
    return diff <= FLT_MIN || diff <= FLT_EPSILON * std::max (std::abs (a), std::abs (b));
}

void LinearRamp::setTargetValue (float v) noexcept
{
    if (rampValuesAreEqual (v, target))
        return;

    if (stepsToTarget <= 0)
    {
        setCurrentAndTargetValue (v);
        return;
    }

    target = v;
    countdown = stepsToTarget;
    step = (target - current) / (float) countdown;
}

//==============================================================================
static float followerCoefficient (double seconds, double sampleRate) noexcept
{
    return (float) std::exp (-1.0 / (seconds * sampleRate));
}

void CompressorEngine::prepare (double newSampleRate, int maximumBlockSize)
{
    sampleRate = newSampleRate;

    const auto size = std::max (0, maximumBlockSize);
    dryCopy.setSize (2, size, false, false, true);
    scratch.setSize (2, size, false, false, true);
    mixCurve.setSize (1, size, false, false, true);

    for (auto* ramp : { &thresholdRamp, &ratioRamp, &makeupRamp, &mixRamp })
        ramp->reset (sampleRate, kParameterRampSeconds);

    firstParams = true;
    cachedAttackMs = -1.0;
    cachedReleaseMs = -1.0;

    cohesiveRiseCoeff = followerCoefficient (0.05, sampleRate);
    cohesiveFallCoeff = followerCoefficient (1.5, sampleRate);
    deepRiseCoeff = followerCoefficient (0.03, sampleRate);
    deepFallCoeff = followerCoefficient (4.5, sampleRate);

    lastContourMode = 1;

    for (auto* ramp : { &riseCoeffRamp, &fallCoeffRamp, &rangeRamp, &releaseMultiplierRamp })
        ramp->reset (sampleRate, kContourRampSeconds);

    riseCoeffRamp.setCurrentAndTargetValue (cohesiveRiseCoeff);
    fallCoeffRamp.setCurrentAndTargetValue (cohesiveFallCoeff);
    rangeRamp.setCurrentAndTargetValue (12.0f);
    releaseMultiplierRamp.setCurrentAndTargetValue (2.0f);

    cachedCutoffHz = -1.0;

    envelopeDb = -100.0f;
    programLevelDb = -100.0f;
    filterState[0] = {};
    filterState[1] = {};
    gainReductionDb.store (0.0f, std::memory_order_relaxed);

    cachedSlowMultiplier = -1.0f;
}

void CompressorEngine::setParams (const Params& p) noexcept
{
    params = p;
    params.mixAmount = juce::jlimit (0.0f, 1.0f, p.mixAmount);

    if (firstParams)
    {
        thresholdRamp.setCurrentAndTargetValue (params.thresholdDb);
        ratioRamp.setCurrentAndTargetValue (params.compressionRatio);
        makeupRamp.setCurrentAndTargetValue (params.makeupDb);
        mixRamp.setCurrentAndTargetValue (params.mixAmount);
        firstParams = false;
        return;
    }

    thresholdRamp.setTargetValue (params.thresholdDb);
    ratioRamp.setTargetValue (params.compressionRatio);
    makeupRamp.setTargetValue (params.makeupDb);
    mixRamp.setTargetValue (params.mixAmount);
}

float CompressorEngine::slowReleaseFor (float multiplier, double releaseSeconds) noexcept
{
    if (multiplier != cachedSlowMultiplier || releaseSeconds != cachedSlowReleaseSeconds || sampleRate != cachedSlowSampleRate)
    {
        cachedSlowMultiplier = multiplier;
        cachedSlowReleaseSeconds = releaseSeconds;
        cachedSlowSampleRate = sampleRate;
        cachedSlowCoeff = (float) std::exp (-1.0 / (((double) multiplier + 1.0) * releaseSeconds * sampleRate));
    }

    return cachedSlowCoeff;
}

// 10^(x * 0.05) in single precision; 10^0 is exactly 1, so the common case skips the call.
static inline float dbToGain (float db) noexcept
{
    const float exponent = db * 0.05f;
    return exponent == 0.0f ? 1.0f : std::pow (10.0f, exponent);
}

// Finite input never leaves as inf: a sample that overflows with the makeup gain saturates at the
// largest float. NaN passes unchanged.
static inline float saturate (float v) noexcept
{
    return std::min (std::max (v, -FLT_MAX), FLT_MAX);
}

void CompressorEngine::process (juce::AudioBuffer<float>& buffer) noexcept
{
    // 1. Envelope coefficients, only when the times moved.
    if ((double) params.attackMs != cachedAttackMs || (double) params.releaseMs != cachedReleaseMs)
    {
        attackCoeff = (float) std::exp (-1.0 / (sampleRate * std::max ((double) params.attackMs, 0.05) * 0.001));
        releaseCoeff = (float) std::exp (-1.0 / (sampleRate * std::max ((double) params.releaseMs, 1.0) * 0.001));
        cachedAttackMs = (double) params.attackMs;
        cachedReleaseMs = (double) params.releaseMs;
    }

    // 2. Detector high-pass (RBJ cookbook, Q = 0.7071).
    if ((double) params.sidechainCutoffHz != cachedCutoffHz || params.sidechainFilterOn != cachedFilterOn)
    {
        const float nyquistCap = 0.45f * (float) sampleRate;
        const double fc = params.sidechainCutoffHz < 20.0f
                              ? 20.0
                              : (double) std::min ({ params.sidechainCutoffHz, 500.0f, nyquistCap });
        const double w0 = fc * juce::MathConstants<double>::twoPi / sampleRate;
        const double cosW0 = std::cos (w0);
        const double alpha = std::sin (w0) / 1.4142;
        const double a0 = 1.0 + alpha;

        b0 = (float) ((1.0 + cosW0) / 2.0 / a0);
        b1 = (float) (-(1.0 + cosW0) / a0);
        b2 = b0;
        a1 = (float) (-2.0 * cosW0 / a0);
        a2 = (float) ((1.0 - alpha) / a0);

        cachedCutoffHz = (double) params.sidechainCutoffHz;
        cachedFilterOn = params.sidechainFilterOn;
    }

    // 3. Contour targets; Transparent keeps the last mode's values.
    if (params.contourMode != 0 && params.contourMode != lastContourMode)
    {
        lastContourMode = params.contourMode;
        const bool deep = params.contourMode == 2;
        riseCoeffRamp.setTargetValue (deep ? deepRiseCoeff : cohesiveRiseCoeff);
        fallCoeffRamp.setTargetValue (deep ? deepFallCoeff : cohesiveFallCoeff);
        rangeRamp.setTargetValue (deep ? 8.0f : 12.0f);
        releaseMultiplierRamp.setTargetValue (deep ? 4.0f : 2.0f);
    }

    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();

    if (numChannels <= 0 || numSamples <= 0)
        return;

    const int processedChannels = std::min (numChannels, 2);
    const bool mixing = mixRamp.current < 1.0f || mixRamp.target < 1.0f;

    if (mixing)
        for (int ch = 0; ch < processedChannels; ++ch)
            dryCopy.copyFrom (ch, 0, buffer, ch, 0, numSamples);

    const bool makeupGliding = makeupRamp.isSmoothing();
    const float blockMakeup = makeupRamp.current > -100.0f ? dbToGain (makeupRamp.current) : 0.0f;

    const auto contourMode = params.contourMode;
    const bool filterOn = params.sidechainFilterOn;
    const double releaseSeconds = (double) std::max (params.releaseMs, 1.0f) * 0.001;

    float* left = buffer.getWritePointer (0);
    float* right = numChannels > 1 ? buffer.getWritePointer (1) : nullptr;
    float* levels = scratch.getWritePointer (0);
    float* reductions = scratch.getWritePointer (1);

    // Three passes over the block: the detector and its logarithms have no dependency between
    // samples, so separating them from the envelope recursion lets the CPU overlap the work.
    {
        const float fb0 = b0, fb1 = b1, fb2 = b2, fa1 = a1, fa2 = a2;
        auto fl = filterState[0];
        auto fr = filterState[1];

        for (int i = 0; i < numSamples; ++i)
        {
            const float l = left[i];
            const float r = right != nullptr ? right[i] : l;

            const float yl = fb0 * l + fb1 * fl.x1 + fb2 * fl.x2 - fa1 * fl.y1 - fa2 * fl.y2;
            fl.x2 = fl.x1; fl.x1 = l; fl.y2 = fl.y1; fl.y1 = yl;
            const float yr = fb0 * r + fb1 * fr.x1 + fb2 * fr.x2 - fa1 * fr.y1 - fa2 * fr.y2;
            fr.x2 = fr.x1; fr.x1 = r; fr.y2 = fr.y1; fr.y1 = yr;

            // A non-finite or overflowing input would stay in the recursion for good; start afresh.
            if (! std::isfinite (yl)) fl = {};
            if (! std::isfinite (yr)) fr = {};

            levels[i] = filterOn ? std::max (std::abs (yl), std::abs (yr))
                                 : std::max (std::abs (l), std::abs (r));
        }

        filterState[0] = fl;
        filterState[1] = fr;

        // The logarithms in a loop of their own: every float register is lost across a libm call,
        // so the call loop should carry as little state as possible.
        for (int i = 0; i < numSamples; ++i)
        {
            const float d = levels[i];
            levels[i] = d > 0.0f ? std::max (20.0f * std::log10 (d), -100.0f) : -100.0f;
        }
    }

    float maxGainReduction = 0.0f;
    {
        float env = envelopeDb;
        float program = programLevelDb;
        const float attack = attackCoeff;
        const float release = releaseCoeff;
        float slopeRatio = -1.0f, slope = 0.0f;

        for (int i = 0; i < numSamples; ++i)
        {
            const float thr = thresholdRamp.getNextValue();
            const float ratio = ratioRamp.getNextValue();
            const float levelDb = levels[i];

            const float rise = riseCoeffRamp.getNextValue();
            const float fall = fallCoeffRamp.getNextValue();
            const float pc = program < levelDb ? rise : fall;
            program = (program - levelDb) * pc + levelDb;

            // An infinite level leaves a follower at NaN forever; it restarts at rest instead.
            if (! std::isfinite (program))
                program = -100.0f;

            float rc = release;

            if (contourMode != 0)
            {
                const float range = rangeRamp.getNextValue();
                const float m = releaseMultiplierRamp.getNextValue();
                const float x = juce::jlimit (0.0f, 1.0f, (program - thr) / range);
                const float slow = slowReleaseFor (m, releaseSeconds);
                rc = rc + (slow - rc) * x;
            }

            const float ec = levelDb > env ? attack : rc;
            env = (env - levelDb) * ec + levelDb;

            if (! std::isfinite (env))
                env = -100.0f;

            if (ratio != slopeRatio)
            {
                slopeRatio = ratio;
                slope = 1.0f - 1.0f / std::max (ratio, 1.0f);
            }

            const float over = env - thr;
            float gr;

            if (over <= -3.0f)
            {
                gr = 0.0f;
            }
            else if (over >= 3.0f)
            {
                gr = slope * over;
            }
            else
            {
                const float knee = over + 3.0f;
                gr = slope * (knee * knee) / 12.0f;
            }

            reductions[i] = gr;
            maxGainReduction = std::max (maxGainReduction, gr);
        }

        envelopeDb = env;
        programLevelDb = program;
    }

    // Gain per sample (reductions becomes the gain), then applied to the unfiltered signal.
    if (makeupGliding)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const float md = makeupRamp.getNextValue();
            const float g = md > -100.0f ? dbToGain (md) : 0.0f;
            const float gr = reductions[i];
            reductions[i] = g * (gr < 100.0f ? dbToGain (-gr) : 0.0f);
        }
    }
    else
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const float gr = reductions[i];
            reductions[i] = blockMakeup * (gr < 100.0f ? dbToGain (-gr) : 0.0f);
        }
    }

    for (int i = 0; i < numSamples; ++i)
        left[i] = saturate (left[i] * reductions[i]);

    if (right != nullptr)
        for (int i = 0; i < numSamples; ++i)
            right[i] = saturate (right[i] * reductions[i]);

    if (mixing)
    {
        float* curve = mixCurve.getWritePointer (0);

        for (int i = 0; i < numSamples; ++i)
            curve[i] = mixRamp.getNextValue();

        for (int ch = 0; ch < processedChannels; ++ch)
        {
            float* out = buffer.getWritePointer (ch);
            const float* dry = dryCopy.getReadPointer (ch);

            for (int i = 0; i < numSamples; ++i)
                out[i] = saturate ((1.0f - curve[i]) * dry[i] + curve[i] * out[i]);
        }
    }

    gainReductionDb.store (maxGainReduction, std::memory_order_relaxed);
}

} // namespace KestruneDSP
