#include "KestruneDSP.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#if defined(__x86_64__) && defined(__GNUC__)
 #define KESTRUNE_HAS_VECTOR_KERNELS 1
 #define KESTRUNE_VECTOR_BYTES 16
 #define KESTRUNE_VECTOR_SUFFIX Sse2
 #include "KestruneDSP.kernels.h"
#else
 #define KESTRUNE_HAS_VECTOR_KERNELS 0
#endif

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
    scratch.setSize (3, size, false, false, true);
    mixCurve.setSize (1, size, false, false, true);

    reset();
}

void CompressorEngine::reset() noexcept
{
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

//==============================================================================
void levelsToDecibels (VectorPath path, float* levels, int numSamples) noexcept
{
   #if KESTRUNE_HAS_VECTOR_KERNELS
    if (path == VectorPath::avx2)
        return VectorKernels::levelsToDecibelsAvx2 (levels, numSamples);
    if (path == VectorPath::sse2)
        return VectorKernels::levelsToDecibelsSse2 (levels, numSamples);
   #endif
    juce::ignoreUnused (path);

    for (int i = 0; i < numSamples; ++i)
    {
        const float d = levels[i];
        levels[i] = d > 0.0f ? std::max (20.0f * std::log10 (d), -100.0f) : -100.0f;
    }
}

static inline float reductionGain (float gr) noexcept
{
    return gr < 100.0f ? dbToGain (-gr) : 0.0f;
}

static inline float makeupGain (float md) noexcept
{
    return md > -100.0f ? dbToGain (md) : 0.0f;
}

void applyGains (VectorPath path, float* left, float* right, const float* reductions, float makeupDb, int numSamples) noexcept
{
    // One makeup for the block: the C library's power of ten on every path.
    const float makeup = makeupGain (makeupDb);

   #if KESTRUNE_HAS_VECTOR_KERNELS
    if (path == VectorPath::avx2)
        return VectorKernels::applyGainsAvx2 (left, right, reductions, numSamples, makeup);
    if (path == VectorPath::sse2)
        return VectorKernels::applyGainsSse2 (left, right, reductions, numSamples, makeup);
   #endif
    juce::ignoreUnused (path);

    for (int i = 0; i < numSamples; ++i)
    {
        const float gain = makeup * reductionGain (reductions[i]);
        left[i] = saturate (left[i] * gain);

        if (right != nullptr)
            right[i] = saturate (right[i] * gain);
    }
}

void applyGainsGliding (VectorPath path, float* left, float* right, const float* reductions, const float* makeupDb, int numSamples) noexcept
{
   #if KESTRUNE_HAS_VECTOR_KERNELS
    if (path == VectorPath::avx2)
        return VectorKernels::applyGainsGlidingAvx2 (left, right, reductions, makeupDb, numSamples);
    if (path == VectorPath::sse2)
        return VectorKernels::applyGainsGlidingSse2 (left, right, reductions, makeupDb, numSamples);
   #endif
    juce::ignoreUnused (path);

    for (int i = 0; i < numSamples; ++i)
    {
        const float gain = makeupGain (makeupDb[i]) * reductionGain (reductions[i]);
        left[i] = saturate (left[i] * gain);

        if (right != nullptr)
            right[i] = saturate (right[i] * gain);
    }
}

//==============================================================================
VectorPath CompressorEngine::fastestVectorPath() noexcept
{
   #if KESTRUNE_HAS_VECTOR_KERNELS
    // The CPU's features were read by the runtime's own initialisation, before any of ours.
    if (__builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma"))
        return VectorPath::avx2;
    return VectorPath::sse2;
   #else
    return VectorPath::portable;
   #endif
}

void CompressorEngine::process (juce::AudioBuffer<float>& buffer) noexcept
{
    updateCoefficients();

    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();

    if (numChannels <= 0 || numSamples <= 0)
        return;

    const bool mixing = mixRamp.current < 1.0f || mixRamp.target < 1.0f;

    if (mixing)
        for (int ch = 0; ch < std::min (numChannels, 2); ++ch)
            dryCopy.copyFrom (ch, 0, buffer, ch, 0, numSamples);

    float* left = buffer.getWritePointer (0);
    float* right = numChannels > 1 ? buffer.getWritePointer (1) : nullptr;

    const float maxGainReduction = detectAndFollow (left, right, numSamples);
    applyGains (left, right, numSamples);

    if (mixing)
        mixWithDry (buffer, numSamples);

    gainReductionDb.store (maxGainReduction, std::memory_order_relaxed);
}

void CompressorEngine::updateCoefficients() noexcept
{
    // Envelope coefficients, only when the times moved.
    if ((double) params.attackMs != cachedAttackMs || (double) params.releaseMs != cachedReleaseMs)
    {
        attackCoeff = (float) std::exp (-1.0 / (sampleRate * std::max ((double) params.attackMs, 0.05) * 0.001));
        releaseCoeff = (float) std::exp (-1.0 / (sampleRate * std::max ((double) params.releaseMs, 1.0) * 0.001));
        cachedAttackMs = (double) params.attackMs;
        cachedReleaseMs = (double) params.releaseMs;
    }

    // Detector high-pass (RBJ cookbook, Q = 0.7071).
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

    // Contour targets; Transparent keeps the last mode's values.
    if (params.contourMode != 0 && params.contourMode != lastContourMode)
    {
        lastContourMode = params.contourMode;
        const bool deep = params.contourMode == 2;
        riseCoeffRamp.setTargetValue (deep ? deepRiseCoeff : cohesiveRiseCoeff);
        fallCoeffRamp.setTargetValue (deep ? deepFallCoeff : cohesiveFallCoeff);
        rangeRamp.setTargetValue (deep ? 8.0f : 12.0f);
        releaseMultiplierRamp.setTargetValue (deep ? 4.0f : 2.0f);
    }
}

//==============================================================================
// The detector high-pass with its coefficients and both channels' history held in locals for the
// block; the two channels run side by side in the lanes of one vector (same operations, same
// rounding, half the instructions and registers). It runs even while the sidechain filter is off,
// so that switching it on acts on settled state.
struct CompressorEngine::Detector
{
    typedef float Lanes __attribute__ ((vector_size (16)));   // left, right, unused, unused
    typedef int LaneMask __attribute__ ((vector_size (16)));

    explicit Detector (const CompressorEngine& e) noexcept
        : b0 (Lanes {} + e.b0), b1 (Lanes {} + e.b1), b2 (Lanes {} + e.b2), a1 (Lanes {} + e.a1), a2 (Lanes {} + e.a2),
          x1 { e.filterState[0].x1, e.filterState[1].x1, 0.0f, 0.0f }, x2 { e.filterState[0].x2, e.filterState[1].x2, 0.0f, 0.0f },
          y1 { e.filterState[0].y1, e.filterState[1].y1, 0.0f, 0.0f }, y2 { e.filterState[0].y2, e.filterState[1].y2, 0.0f, 0.0f },
          filterOn (e.params.sidechainFilterOn) {}

    void storeInto (CompressorEngine& e) const noexcept
    {
        for (int ch = 0; ch < 2; ++ch)
            e.filterState[ch] = { x1[ch], x2[ch], y1[ch], y2[ch] };
    }

    // The peak level of one frame: the louder channel, filtered or not.
    float peak (float l, float r) noexcept
    {
        const Lanes x { l, r, 0.0f, 0.0f };
        const Lanes y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1; x1 = x; y2 = y1; y1 = y;

        // A non-finite or overflowing input would stay in the recursion for good; that channel
        // starts afresh. The sum is not finite whenever a channel is not (and, rarely, when both
        // are merely huge), so one test serves in the common case.
        const float yl = std::abs (y[0]), yr = std::abs (y[1]);

        if (__builtin_expect (! (yl + yr <= FLT_MAX), 0))
        {
            const LaneMask finite = (Lanes) ((LaneMask) y & 0x7fffffff) <= FLT_MAX;
            x1 = (Lanes) ((LaneMask) x1 & finite);
            x2 = (Lanes) ((LaneMask) x2 & finite);
            y1 = (Lanes) ((LaneMask) y1 & finite);
            y2 = (Lanes) ((LaneMask) y2 & finite);
        }

        return filterOn ? std::max (yl, yr) : std::max (std::abs (l), std::abs (r));
    }

    const Lanes b0, b1, b2, a1, a2;
    Lanes x1, x2, y1, y2;
    const bool filterOn;
};

//==============================================================================
// The program-level and envelope followers and the gain computer, with the ramps and caches held
// in locals for the block so that no store to a sample buffer can alias them.
struct CompressorEngine::Followers
{
    explicit Followers (CompressorEngine& e) noexcept
        : contoured (e.params.contourMode != 0),
          releaseSeconds ((double) std::max (e.params.releaseMs, 1.0f) * 0.001),
          sampleRate (e.sampleRate), attack (e.attackCoeff), release (e.releaseCoeff),
          thresholds (e.thresholdRamp), ratios (e.ratioRamp), rises (e.riseCoeffRamp), falls (e.fallCoeffRamp),
          ranges (e.rangeRamp), multipliers (e.releaseMultiplierRamp),
          env (e.envelopeDb), program (e.programLevelDb)
    {
        // The slow release depends on the multiplier alone while the release time and rate stay put.
        if (releaseSeconds != e.cachedSlowReleaseSeconds || sampleRate != e.cachedSlowSampleRate)
        {
            e.cachedSlowMultiplier = -1.0f;
            e.cachedSlowReleaseSeconds = releaseSeconds;
            e.cachedSlowSampleRate = sampleRate;
        }

        slowMultiplier = e.cachedSlowMultiplier;
        slow = e.cachedSlowCoeff;

        // Without a glide these hold for the whole block.
        updateSlope (ratios.target);
        updateSlow (multipliers.target);
    }

    void updateSlope (float ratio) noexcept
    {
        if (ratio != slopeRatio)
        {
            slopeRatio = ratio;
            slope = 1.0f - 1.0f / std::max (ratio, 1.0f);
        }
    }

    void updateSlow (float multiplier) noexcept
    {
        if (multiplier != slowMultiplier)
        {
            slowMultiplier = multiplier;
            slow = (float) std::exp (-1.0 / (((double) multiplier + 1.0) * releaseSeconds * sampleRate));
        }
    }

    void storeInto (CompressorEngine& e) const noexcept
    {
        e.thresholdRamp = thresholds;
        e.ratioRamp = ratios;
        e.riseCoeffRamp = rises;
        e.fallCoeffRamp = falls;
        e.rangeRamp = ranges;
        e.releaseMultiplierRamp = multipliers;
        e.envelopeDb = env;
        e.programLevelDb = program;
        e.cachedSlowMultiplier = slowMultiplier;
        e.cachedSlowCoeff = slow;
    }

    bool gliding() const noexcept
    {
        return thresholds.isSmoothing() || ratios.isSmoothing() || rises.isSmoothing() || falls.isSmoothing()
            || ranges.isSmoothing() || multipliers.isSmoothing();
    }

    // One sample: the level in dB in, the gain reduction in dB out. Without a glide in the block
    // every ramp would return its target anyway.
    template <bool anyGlide>
    float reduction (float levelDb) noexcept
    {
        const float thr = anyGlide ? thresholds.getNextValue() : thresholds.target;
        const float ratio = anyGlide ? ratios.getNextValue() : ratios.target;

        const float rise = anyGlide ? rises.getNextValue() : rises.target;
        const float fall = anyGlide ? falls.getNextValue() : falls.target;
        program = (program - levelDb) * (program < levelDb ? rise : fall) + levelDb;

        float rc = release;

        if (contoured)
        {
            const float range = anyGlide ? ranges.getNextValue() : ranges.target;
            const float m = anyGlide ? multipliers.getNextValue() : multipliers.target;
            const float x = juce::jlimit (0.0f, 1.0f, (program - thr) / range);

            if (anyGlide)
                updateSlow (m);

            rc = rc + (slow - rc) * x;
        }

        env = (env - levelDb) * (levelDb > env ? attack : rc) + levelDb;

        if (anyGlide)
            updateSlope (ratio);

        // Gain computer with a 6 dB soft knee.
        const float over = env - thr;
        float gr = 0.0f;

        if (over >= 3.0f)
        {
            gr = slope * over;
        }
        else if (over > -3.0f)
        {
            const float knee = over + 3.0f;
            gr = slope * (knee * knee) / 12.0f;
        }

        maxGainReduction = std::max (maxGainReduction, gr);
        return gr;
    }

    // An infinite level, or a time or threshold that is not finite, leaves the followers at NaN,
    // which they would keep for good; they restart at rest instead. Until then the gain reduction
    // reads 0 (every comparison with NaN fails). Tested once per chunk, off the serial chain.
    void restartIfNotFinite() noexcept
    {
        // Both stay within the range of levels, so their sum is finite exactly when both are.
        // (Written as a comparison: isfinite's form costs the chain a spill with GCC 12.)
        if (__builtin_expect (! (std::abs (env + program) <= FLT_MAX), 0))
        {
            program = -100.0f;
            env = -100.0f;
        }
    }

    const bool contoured;
    const double releaseSeconds, sampleRate;
    const float attack, release;
    LinearRamp thresholds, ratios, rises, falls, ranges, multipliers;
    float env, program;
    float slowMultiplier, slow;
    float slopeRatio = -1.0f, slope = 0.0f;
    float maxGainReduction = 0.0f;
};

// Detector levels and gain reductions of the block, in the scratch buffer's first two channels.
// The logarithms run as one pass per chunk, and the detector of the next chunk runs in the same loop
// as the followers of this one: two independent recursions whose latencies the CPU overlaps (in the
// processing benchmark, 7-20 % faster than the detector, dB and follower passes one after another).
template <bool anyGlide, typename Detector, typename Followers, typename ToDecibels>
static void detectAndFollowBlock (Detector& detector, Followers& followers, ToDecibels&& toDecibels,
                                  const float* left, const float* right, int numSamples, float* levels, float* reductions) noexcept
{
    constexpr int chunk = 64;
    const int firstEnd = std::min (chunk, numSamples);

    for (int i = 0; i < firstEnd; ++i)
        levels[i] = detector.peak (left[i], right[i]);

    toDecibels (levels, firstEnd);

    for (int start = 0; start < numSamples; start += chunk)
    {
        const int end = std::min (start + chunk, numSamples);
        const int both = std::min (end + chunk, numSamples) - end;

        for (int k = 0; k < both; ++k)
        {
            levels[end + k] = detector.peak (left[end + k], right[end + k]);
            reductions[start + k] = followers.template reduction<anyGlide> (levels[start + k]);
        }

        for (int i = start + both; i < end; ++i)
            reductions[i] = followers.template reduction<anyGlide> (levels[i]);

        followers.restartIfNotFinite();
        toDecibels (levels + end, both);
    }
}

float CompressorEngine::detectAndFollow (const float* left, const float* right, int numSamples) noexcept
{
    const float* rightOrLeft = right != nullptr ? right : left;
    float* levels = scratch.getWritePointer (0);
    float* reductions = scratch.getWritePointer (1);
    const auto toDecibels = [path = vectorPath] (float* l, int n) { levelsToDecibels (path, l, n); };

    Detector detector (*this);
    Followers followers (*this);

    if (followers.gliding())
        detectAndFollowBlock<true> (detector, followers, toDecibels, left, rightOrLeft, numSamples, levels, reductions);
    else
        detectAndFollowBlock<false> (detector, followers, toDecibels, left, rightOrLeft, numSamples, levels, reductions);

    detector.storeInto (*this);
    followers.storeInto (*this);
    return followers.maxGainReduction;
}

// Each sample's gain, 10^(-GR × 0.05) times the makeup, applied to both channels.
void CompressorEngine::applyGains (float* left, float* right, int numSamples) noexcept
{
    const float* reductions = scratch.getReadPointer (1);

    if (! makeupRamp.isSmoothing())
        return KestruneDSP::applyGains (vectorPath, left, right, reductions, makeupRamp.current, numSamples);

    // A local ramp: the stores to makeupDb cannot alias it.
    auto makeups = makeupRamp;
    float* makeupDb = scratch.getWritePointer (2);

    for (int i = 0; i < numSamples; ++i)
        makeupDb[i] = makeups.getNextValue();

    makeupRamp = makeups;
    applyGainsGliding (vectorPath, left, right, reductions, makeupDb, numSamples);
}

void CompressorEngine::mixWithDry (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    auto mixes = mixRamp;
    float* curve = mixCurve.getWritePointer (0);

    for (int i = 0; i < numSamples; ++i)
        curve[i] = mixes.getNextValue();

    mixRamp = mixes;

    for (int ch = 0; ch < std::min (buffer.getNumChannels(), 2); ++ch)
    {
        float* out = buffer.getWritePointer (ch);
        const float* dry = dryCopy.getReadPointer (ch);

        for (int i = 0; i < numSamples; ++i)
            out[i] = saturate ((1.0f - curve[i]) * dry[i] + curve[i] * out[i]);
    }
}

} // namespace KestruneDSP
