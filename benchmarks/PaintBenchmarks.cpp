/*
 * Measures how long single components take to draw by painting them over and over into an
 * off-screen software image. Each benchmark builds its own processor and component, brings the
 * component into a fixed state, then hands it to one shared loop that times the painting. Setup
 * stays outside the timed loop.
 */
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "ContourCard.h"
#include "GainReductionVUMeter.h"
#include "KestruneLookAndFeel.h"
#include "ParameterCard.h"
#include "PluginProcessor.h"

// Painting the cards and the meter as the faceplate shows them, at the window's base size
// (scale 1) and enlarged (scale 1.4). The argument is the scale in tenths.
namespace
{
    void paintRepeatedly (benchmark::State& state, juce::Component& component)
    {
        // An argument of 14 gives scale 1.4, so the 142 x 166 parameter card is painted into a 199
        // x 232 image.
        const auto scale = (float) state.range (0) / 10.0f;
        juce::Image image (juce::Image::ARGB,
                           juce::roundToInt ((float) component.getWidth() * scale),
                           juce::roundToInt ((float) component.getHeight() * scale),
                           true, juce::SoftwareImageType());

        for (auto _ : state)
        {
            // Clearing to transparent keeps translucent drawing from building up over the passes;
            // its cost is part of the measured time.
            image.clear (image.getBounds());
            juce::Graphics g (image);
            g.addTransform (juce::AffineTransform::scale (scale));
            component.paintEntireComponent (g, false);
        }

        benchmark::DoNotOptimize (image.getPixelAt (0, 0));
    }

    void parameterCard (benchmark::State& state)
    {
        KestruneAudioProcessor processor;
        // Declared before the card so that it is destroyed after it.
        KestruneLookAndFeel lookAndFeel;
        ParameterCard card (processor.apvts, { "THRESHOLD", "threshold", "Threshold." });
        card.stopTimer();
        card.setLookAndFeel (&lookAndFeel);
        card.setSize (142, 166); // readout shown: the default differs from the knob's start value

        paintRepeatedly (state, card);
        card.setLookAndFeel (nullptr);
    }

    void contourCard (benchmark::State& state)
    {
        KestruneAudioProcessor processor;
        ContourCard card (processor.apvts, "contour");
        card.stopTimer();
        card.setSize (205, 166);
        // The timer is stopped, so this one tick is run by hand before painting.
        card.timerCallback();

        paintRepeatedly (state, card);
    }

    void gainReductionMeter (benchmark::State& state)
    {
        KestruneAudioProcessor processor;
        GainReductionVUMeter meter (processor);
        meter.setSize (300, 196);
        processor.engine.gainReductionDb.store (10.0f);

        for (int i = 0; i < 60; ++i)
            meter.updateBallistics(); // value arc, glow and needle all drawn

        paintRepeatedly (state, meter);
    }
} // namespace

BENCHMARK (parameterCard)->Arg (10)->Arg (14)->Unit (benchmark::kMicrosecond);
BENCHMARK (contourCard)->Arg (10)->Arg (14)->Unit (benchmark::kMicrosecond);
BENCHMARK (gainReductionMeter)->Arg (10)->Arg (14)->Unit (benchmark::kMicrosecond);

int main (int argc, char** argv)
{
    // JUCE's GUI must be set up before the first component is made and stay until the last is
    // gone.
    const juce::ScopedJuceInitialiser_GUI gui;
    benchmark::Initialize (&argc, argv);

    // True when arguments are left over that the library does not know, such as a mistyped flag.
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
