/*
 * Compresses audio in place, working out levels and gain reduction in decibels. prepare() resets
 * the glides, filter history and envelopes, setParams() sets the glide targets, and process()
 * refreshes coefficients whose parameters changed before it runs detection, envelopes, gain and
 * dry/wet mix. The order is prepare(), setParams(), then process() for each block. The first
 * setParams() after prepare() jumps to its values and later ones glide. Filter history, envelopes
 * and ramp positions carry over between blocks, so splitting the audio differently can shift when
 * a change takes hold.
 */
#pragma once

// A plain, line-by-line reading of the compressor algorithm with no caching or shortcuts, one
// sample at a time with the C library's log10f and powf. The engine's tests compare against it,
// and the processing benchmark times it beside the engine.

#include "KestruneDSP.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace KestruneTest
{

class ReferenceEngine
{
public:
    using Params = KestruneDSP::CompressorEngine::Params;

    // The parameter glide as stated: equal steps from where it stands to the new target, the last
    // step landing on the target. Its own, so that a fault in the engine's ramp cannot cancel out.
    struct Ramp
    {
        float current = 0, target = 0, step = 0;
        int stepsLeft = 0, length = 0;

        // Seconds become whole samples: 0.03 s at 48000 Hz is 1440 steps. A glide under way is cut
        // short at its target.
        void reset (double rate, double seconds) { length = (int) std::floor (seconds * rate); current = target; stepsLeft = 0; }
        void setCurrentAndTargetValue (float v) { current = target = v; stepsLeft = 0; }
        void setTargetValue (float v)
        {
            // An unchanged target returns here, so repeating the same parameters for each block
            // does not restart a running glide.
            if (v == target) return;
            if (length <= 0) return setCurrentAndTargetValue (v);
            // The step starts from the current value, so a new target in mid-glide causes no jump.
            // With length 4, going from 0 to 4 steps by 1; a new target of 10 set at 2 steps by 2.
            target = v; stepsLeft = length; step = (target - current) / (float) length;
        }
        float getNextValue()
        {
            if (stepsLeft == 0) return target;
            // Assigning the target on the last step removes the rounding error of the repeated
            // additions.
            current = --stepsLeft == 0 ? target : current + step;
            return current;
        }
        bool isSmoothing() const { return stepsLeft > 0; }
    };

    void prepare (double rate, int)
    {
        sampleRate = rate;
        for (auto* r : { &thresholdRamp, &ratioRamp, &makeupRamp, &mixRamp })
            r->reset (sampleRate, 0.015);
        firstParams = true;
        // -1 marks the times as not cached, so process() works the coefficients out again at the
        // new rate.
        cachedAttackMs = cachedReleaseMs = -1.0;
        cohRise = coeff (0.05); cohFall = coeff (1.5); deepRise = coeff (0.03); deepFall = coeff (4.5);
        // Has to agree with the mode 1 values given to the four ramps below, so that a start in
        // mode 1 causes no glide.
        lastContourMode = 1;
        for (auto* r : { &riseRamp, &fallRamp, &rangeRamp, &multRamp })
            r->reset (sampleRate, 0.03);
        riseRamp.setCurrentAndTargetValue (cohRise);
        fallRamp.setCurrentAndTargetValue (cohFall);
        rangeRamp.setCurrentAndTargetValue (12.0f);
        multRamp.setCurrentAndTargetValue (2.0f);
        cachedCutoffHz = -1.0;
        envelopeDb = programLevelDb = -100.0f;
        for (auto& s : state) s = {};
        gainReductionDb = 0.0f;
    }

    void setParams (const Params& p)
    {
        params = p;
        // Clamped before it becomes a ramp target, so both weights of the dry/wet blend stay
        // within 0 to 1.
        params.mixAmount = std::clamp (p.mixAmount, 0.0f, 1.0f);
        if (firstParams)
        {
            thresholdRamp.setCurrentAndTargetValue (params.thresholdDb);
            ratioRamp.setCurrentAndTargetValue (params.compressionRatio);
            makeupRamp.setCurrentAndTargetValue (params.makeupDb);
            mixRamp.setCurrentAndTargetValue (params.mixAmount);
            firstParams = false;
        }
        else
        {
            thresholdRamp.setTargetValue (params.thresholdDb);
            ratioRamp.setTargetValue (params.compressionRatio);
            makeupRamp.setTargetValue (params.makeupDb);
            mixRamp.setTargetValue (params.mixAmount);
        }
    }

    void process (std::vector<std::vector<float>>& channels)
    {
        if ((double) params.attackMs != cachedAttackMs || (double) params.releaseMs != cachedReleaseMs)
        {
            // The lower limits of 0.05 ms and 1 ms keep the divisor above zero.
            attackCoeff = (float) std::exp (-1.0 / (sampleRate * std::max ((double) params.attackMs, 0.05) * 0.001));
            releaseCoeff = (float) std::exp (-1.0 / (sampleRate * std::max ((double) params.releaseMs, 1.0) * 0.001));
            cachedAttackMs = params.attackMs;
            cachedReleaseMs = params.releaseMs;
        }

        if ((double) params.sidechainCutoffHz != cachedCutoffHz || params.sidechainFilterOn != cachedFilterOn)
        {
            double fc;
            // The cutoff stays between 20 Hz and the lower of 500 Hz and 45% of the sample rate:
            // at 48000 Hz, 800 becomes 500.
            if (params.sidechainCutoffHz < 20.0f)
                fc = 20.0;
            else
                fc = std::min ({ params.sidechainCutoffHz, 500.0f, 0.45f * (float) sampleRate });
            const double w0 = fc * 2.0 * 3.14159265358979323846 / sampleRate;
            // Second-order high-pass; 1.4142 is twice a Q of about 0.707, the Butterworth shape.
            // Each coefficient is divided by a0, so the filter loop needs no a0.
            const double alpha = std::sin (w0) / 1.4142;
            const double a0 = 1.0 + alpha;
            b0 = (float) ((1.0 + std::cos (w0)) / 2.0 / a0);
            b1 = (float) (-(1.0 + std::cos (w0)) / a0);
            b2 = (float) ((1.0 + std::cos (w0)) / 2.0 / a0);
            a1 = (float) (-2.0 * std::cos (w0) / a0);
            a2 = (float) ((1.0 - alpha) / a0);
            cachedCutoffHz = params.sidechainCutoffHz;
            cachedFilterOn = params.sidechainFilterOn;
        }

        // Mode 0 leaves lastContourMode alone, so going from 1 to 0 and back to 1 starts no glide.
        if (params.contourMode != 0 && params.contourMode != lastContourMode)
        {
            lastContourMode = params.contourMode;
            if (params.contourMode == 1)
            {
                riseRamp.setTargetValue (cohRise); fallRamp.setTargetValue (cohFall);
                rangeRamp.setTargetValue (12.0f); multRamp.setTargetValue (2.0f);
            }
            else
            {
                riseRamp.setTargetValue (deepRise); fallRamp.setTargetValue (deepFall);
                rangeRamp.setTargetValue (8.0f); multRamp.setTargetValue (4.0f);
            }
        }

        const int numChannels = (int) channels.size();
        const int n = numChannels > 0 ? (int) channels[0].size() : 0;
        if (numChannels == 0 || n == 0)
            return;

        // The dry input has to be copied now, because the sample loop overwrites the channels.
        const bool mixing = mixRamp.current < 1.0f || mixRamp.target < 1.0f;
        std::vector<std::vector<float>> dry;
        if (mixing)
            for (int ch = 0; ch < std::min (numChannels, 2); ++ch)
                dry.push_back (channels[(size_t) ch]);

        const bool makeupSmoothing = makeupRamp.isSmoothing();
        float blockG = 0.0f;
        // A steady makeup needs one gain for the block: 6 dB gives about 1.995. At -100 dB or
        // below the gain is exactly 0.
        if (! makeupSmoothing)
            blockG = makeupRamp.current > -100.0f ? std::pow (10.0f, makeupRamp.current * 0.05f) : 0.0f;

        const double tR = (double) std::max (params.releaseMs, 1.0f) * 0.001;
        float maxGR = 0.0f;

        for (int i = 0; i < n; ++i)
        {
            const float thr = thresholdRamp.getNextValue();
            const float ratio = ratioRamp.getNextValue();
            const float L = channels[0][(size_t) i];
            // Mono feeds the same sample to both filters, so the detector sees one level.
            const float R = numChannels > 1 ? channels[1][(size_t) i] : L;
            float y[2];
            const float x[2] = { L, R };
            for (int k = 0; k < 2; ++k)
            {
                auto& s = state[k];
                // The filter runs even when detection ignores it, so its history is current when
                // it is switched on.
                y[k] = b0 * x[k] + b1 * s.x1 + b2 * s.x2 - a1 * s.y1 - a2 * s.y2;
                s.x2 = s.x1; s.x1 = x[k]; s.y2 = s.y1; s.y1 = y[k];
            }
            // The louder channel sets the level for both.
            const float d = params.sidechainFilterOn ? std::max (std::abs (y[0]), std::abs (y[1]))
                                                     : std::max (std::abs (L), std::abs (R));
            const float E = d > 0.0f ? std::max (20.0f * std::log10 (d), -100.0f) : -100.0f;
            const float rise = riseRamp.getNextValue();
            const float fall = fallRamp.getNextValue();
            // Moves towards E, keeping the coefficient's share of the distance: from -20 towards
            // -10 with 0.9 gives -19.
            programLevelDb = (programLevelDb - E) * (programLevelDb < E ? rise : fall) + E;
            float rc = releaseCoeff;
            if (params.contourMode != 0)
            {
                // These two ramps advance only here, so their glides pause in mode 0 while rise
                // and fall go on.
                const float range = rangeRamp.getNextValue();
                const float m = multRamp.getNextValue();
                // Blends from the normal release to one m + 1 times as long, by how far the
                // programme level is above the threshold. With range 12, 6 dB over gives half;
                // with m at 2, a 100 ms release has 300 ms as its slow end.
                const float xx = std::clamp ((programLevelDb - thr) / range, 0.0f, 1.0f);
                const float slow = (float) std::exp (-1.0 / (((double) m + 1.0) * tR * sampleRate));
                rc = rc + (slow - rc) * xx;
            }
            envelopeDb = (envelopeDb - E) * (E > envelopeDb ? attackCoeff : rc) + E;
            const float over = envelopeDb - thr;
            // A ratio of 4 gives 0.75 dB of reduction per dB over; ratios below 1 count as 1 and
            // give none.
            const float slope = 1.0f - 1.0f / std::max (ratio, 1.0f);
            float GR;
            // A soft knee 6 dB wide that meets both straight parts: at 3 dB over, 36 / 12 is 3,
            // and at -3 it is 0. Right at the threshold a slope of 0.75 gives 0.5625 dB.
            if (over <= -3.0f) GR = 0.0f;
            else if (over >= 3.0f) GR = slope * over;
            else GR = slope * ((over + 3.0f) * (over + 3.0f)) / 12.0f;
            float g = blockG;
            if (makeupSmoothing)
            {
                const float md = makeupRamp.getNextValue();
                g = md > -100.0f ? std::pow (10.0f, md * 0.05f) : 0.0f;
            }
            const float r = GR < 100.0f ? std::pow (10.0f, -GR * 0.05f) : 0.0f;
            // One gain for both channels keeps their balance. Channels after the second pass
            // through unchanged.
            channels[0][(size_t) i] = L * (g * r);
            if (numChannels > 1)
                channels[1][(size_t) i] = R * (g * r);
            maxGR = std::max (maxGR, GR);
        }

        if (mixing)
        {
            std::vector<float> curve ((size_t) n);
            // Drawn once per sample for both channels; calling the ramp inside the channel loop
            // would advance it twice.
            for (auto& w : curve) w = mixRamp.getNextValue();
            for (int ch = 0; ch < std::min (numChannels, 2); ++ch)
                for (int i = 0; i < n; ++i)
                    channels[(size_t) ch][(size_t) i] = (1.0f - curve[(size_t) i]) * dry[(size_t) ch][(size_t) i]
                                                        + curve[(size_t) i] * channels[(size_t) ch][(size_t) i];
        }

        // The block's largest reduction as a positive number of dB, without makeup or mix. An
        // empty block returns earlier and keeps the previous value.
        gainReductionDb = maxGR;
    }

    float envelopeDb = -100.0f, programLevelDb = -100.0f, gainReductionDb = 0.0f;

private:
    // After t seconds 1/e of the distance is left, about 37%. At 48000 Hz, 0.05 s gives
    // exp(-1/2400), about 0.99958.
    float coeff (double t) const { return (float) std::exp (-1.0 / (t * sampleRate)); }

    struct FilterState { float x1 = 0, x2 = 0, y1 = 0, y2 = 0; };

    double sampleRate = 44100.0;
    Params params;
    Ramp thresholdRamp, ratioRamp, makeupRamp, mixRamp, riseRamp, fallRamp, rangeRamp, multRamp;
    bool firstParams = true;
    double cachedAttackMs = -1.0, cachedReleaseMs = -1.0, cachedCutoffHz = -1.0;
    bool cachedFilterOn = false;
    float attackCoeff = 0, releaseCoeff = 0, cohRise = 0, cohFall = 0, deepRise = 0, deepFall = 0;
    int lastContourMode = 1;
    float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    FilterState state[2];
};

} // namespace KestruneTest
