#pragma once

#include "EditorHarness.h"

#include <vector>

namespace KestruneTest
{
    /** The editor inside a window of the host's, as the plug-in wrappers and the Standalone app
        hold it, with real clicks and keys sent through that window. Each action ticks the
        faceplate once afterwards, as its timer would. Check onScreen before using it. */
    struct EditorInHostWindow
    {
        EditorInHostWindow();
        ~EditorInHostWindow();

        void click (juce::Point<int> point, juce::ModifierKeys button = juce::ModifierKeys::leftButtonModifier);
        void press (int keyCode, juce::ModifierKeys mods = {}, juce::juce_wchar text = 0);
        void type (const juce::String& text);

        /** Tabs forward until the component has the focus; returns the stops on the way. */
        std::vector<juce::Component*> tabTo (const juce::Component& target);

        EditorHarness h;
        juce::Component host;
        KestruneAudioProcessorEditor& editor = h.editor();
        KestruneAudioProcessorEditor::Faceplate& f = h.faceplate();
        KestruneAudioProcessor& processor = h.processor;
        bool onScreen = false;
    };
} // namespace KestruneTest
