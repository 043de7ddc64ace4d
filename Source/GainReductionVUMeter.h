#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class KestruneAudioProcessor;

/** The needle meter of the compressor's gain reduction. It has no timer: its owner calls
    updateBallistics() once per display tick and repaints it. */
class GainReductionVUMeter : public juce::Component,
                             public juce::SettableTooltipClient
{
public:
    static constexpr float kScaleMaxDb = 24.0f;
    static constexpr float kScaleHalfAngle = 1.05f;
    static constexpr float kNeedleCoefficient = 0.25f;
    static constexpr float kGlowRiseCoefficient = 0.2f;
    static constexpr float kGlowFallCoefficient = 0.055f;
    static constexpr float kFullGlowDb = 7.0f;

    explicit GainReductionVUMeter (KestruneAudioProcessor& processor);
    ~GainReductionVUMeter() override = default;

    /** One display step: moves the needle and the glow toward the engine's current gain reduction. */
    void updateBallistics();

    void paint (juce::Graphics& g) override;

    /** The scale angle of a reduction, clockwise from 12 o'clock; values beyond the scale stay at its ends. */
    static float angleForDb (float db) noexcept;

    float getDisplayDb() const noexcept { return displayDb; }
    float getGlow() const noexcept { return glow; }

private:
    KestruneAudioProcessor& processor;
    float displayDb = 0.0f;
    float glow = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GainReductionVUMeter)
};
