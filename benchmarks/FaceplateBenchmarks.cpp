#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "OrvendalProductInfo.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

// The plug-in window: painting the whole faceplate as the window shows it at its opening size
// (scale 1) and at its largest (scale 1.4), and opening a window, the first in the process
// (which builds the fonts) and later ones.
namespace
{
    struct Window
    {
        Window()
        {
            editor.reset (processor.createEditorIfNeeded());
            kestrune = dynamic_cast<KestruneAudioProcessorEditor*> (editor.get());
            kestrune->faceplate.stopTimer();
            kestrune->setVisible (true);
        }

        ~Window()
        {
            processor.editorBeingDeleted (editor.get());
        }

        // Lets the readouts shown on opening fade, as an idle window looks.
        void settle()
        {
            auto& face = kestrune->faceplate;

            for (int i = 0; i < 40; ++i)
            {
                face.timerCallback();

                for (auto* card : face.cards)
                    card->timerCallback();

                face.contourCard.timerCallback();
            }
        }

        KestruneAudioProcessor processor;
        std::unique_ptr<juce::AudioProcessorEditor> editor;
        KestruneAudioProcessorEditor* kestrune = nullptr;
    };

    void paintWholeWindow (benchmark::State& state)
    {
        const auto scale = (float) state.range (0) / 10.0f;
        Window window;
        window.settle();
        window.kestrune->setSize (juce::roundToInt (1120.0f * scale), juce::roundToInt (476.0f * scale));

        juce::Image image (juce::Image::ARGB, window.kestrune->getWidth(), window.kestrune->getHeight(), true,
                           juce::SoftwareImageType());

        for (auto _ : state)
        {
            juce::Graphics g (image);
            window.kestrune->paintEntireComponent (g, false);
        }

        benchmark::DoNotOptimize (image.getPixelAt (0, 0));
    }

    void openWindow (benchmark::State& state)
    {
        KestruneAudioProcessor processor;

        for (auto _ : state)
        {
            std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
            editor->setVisible (true);
            const auto firstPaint = editor->createComponentSnapshot (editor->getLocalBounds());
            benchmark::DoNotOptimize (firstPaint.getPixelAt (0, 0));
            processor.editorBeingDeleted (editor.get());
        }
    }
} // namespace

// Registered first, so that it runs while the process has no fonts yet.
BENCHMARK (openWindow)->Name ("OpenWindowAndPaint/firstInProcess")->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (openWindow)->Name ("OpenWindowAndPaint/later")->Unit (benchmark::kMillisecond);
BENCHMARK (paintWholeWindow)->Name ("PaintWholeFaceplate/scaleTenths")->Arg (10)->Arg (14)->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI gui;

    // Windows here never tick 45 times, but should one, its update check stays on this machine.
    OrvendalProductInfo::setUpdateBaseUrlOverride ("http://127.0.0.1:9/");

    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
