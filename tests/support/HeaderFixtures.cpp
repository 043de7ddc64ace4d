/*
 * Drives the processor by hand on one thread, with silent audio blocks and timer callbacks taking
 * turns, and copies the parameter state at the end so that the tree holds the latest values.
 */
#include "HeaderFixtures.h"

#include "PluginProcessor.h"

namespace KestruneTest
{
    void writeFile (const juce::File& file, const juce::String& text)
    {
        file.getParentDirectory().createDirectory();
        file.replaceWithText (text);
    }

    void completePendingRecall (KestruneAudioProcessor& processor)
    {
        constexpr int blockSize = 256;
        processor.setRateAndBufferSizeDetails (48000.0, blockSize);
        processor.prepareToPlay (48000.0, blockSize);

        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;

        // At most 64 rounds, so a recall that stays pending ends the loop instead of hanging the
        // test.
        for (int i = 0; i < 64 && processor.recallPending; ++i)
        {
            // processBlock writes its output into the same buffer, so it is cleared to keep the
            // next input silent.
            buffer.clear();
            processor.processBlock (buffer, midi);
            processor.timerCallback();
        }

        buffer.clear();
        processor.processBlock (buffer, midi);
        processor.apvts.copyState();
    }

    void moveParameter (KestruneAudioProcessor& processor, const juce::String& id, float plain)
    {
        auto* parameter = processor.apvts.getParameter (id);
        processor.startEditStep();
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
        parameter->endChangeGesture();
        processor.apvts.copyState();
    }
} // namespace KestruneTest
