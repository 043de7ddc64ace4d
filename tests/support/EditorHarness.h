#pragma once

#include "ScopedTemporaryHome.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <memory>

namespace KestruneTest
{
    /** A processor in a temporary home with its editor opened through createEditor, as a host
        opens it. The faceplate's timer is stopped so that a test decides when the window ticks.
        Update checks go to a closed loopback port unless the test points them elsewhere later,
        and go there again when the harness goes. */
    class EditorHarness
    {
    public:
        explicit EditorHarness (bool openNow = true);
        ~EditorHarness();

        void open();
        void close();

        KestruneAudioProcessorEditor& editor() const { return *kestrune; }
        KestruneAudioProcessorEditor::Faceplate& faceplate() const { return kestrune->faceplate; }

        /** One faceplate tick, as its timer runs it. */
        void tick (int count = 1);

        /** Ticks the faceplate and every card until the readouts shown on opening have faded. */
        void settle();

        void setParameter (const juce::String& id, float plainValue);

        ScopedTemporaryHome home;
        KestruneAudioProcessor processor;

    private:
        std::unique_ptr<juce::AudioProcessorEditor> editorHolder;
        KestruneAudioProcessorEditor* kestrune = nullptr;
    };

    /** A URL root on 127.0.0.1 where nothing listens. */
    juce::String closedLoopbackBaseUrl();
} // namespace KestruneTest
