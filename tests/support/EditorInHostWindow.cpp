/*
 * Places the harness's editor in a desktop window and sends clicks and keys through it, ticking
 * the faceplate after each.
 */
#include "EditorInHostWindow.h"

#include "MessagePump.h"
#include "RealMouse.h"

namespace KestruneTest
{
    EditorInHostWindow::EditorInHostWindow()
    {
        host.setSize (KestruneAudioProcessorEditor::kBaseWidth, KestruneAudioProcessorEditor::kBaseHeight);
        host.addAndMakeVisible (editor);
        onScreen = putOnDesktop (host);
    }

    EditorInHostWindow::~EditorInHostWindow()
    {
        // Runs before the members are destroyed, so messages dispatched here still find the host
        // and editor alive.
        host.removeFromDesktop();
        dispatchPendingMessages();
    }

    void EditorInHostWindow::click (juce::Point<int> point, juce::ModifierKeys button)
    {
        clickAt (host, point, button);
        h.tick();
    }

    void EditorInHostWindow::press (int keyCode, juce::ModifierKeys mods, juce::juce_wchar text)
    {
        host.getPeer()->handleKeyPress (juce::KeyPress (keyCode, mods, text));
        dispatchPendingMessages();
        h.tick();
    }

    void EditorInHostWindow::type (const juce::String& text)
    {
        // Each character serves as both key code and typed text.
        for (const auto c : text)
            press ((int) c, {}, c);
    }

    std::vector<juce::Component*> EditorInHostWindow::tabTo (const juce::Component& target)
    {
        std::vector<juce::Component*> stops;

        // The limit of 12 ends the search when the target cannot be reached; when it is reached it
        // is the last stop, and a target already focused gives an empty list.
        for (int i = 0; i < 12 && juce::Component::getCurrentlyFocusedComponent() != &target; ++i)
        {
            press (juce::KeyPress::tabKey);
            stops.push_back (juce::Component::getCurrentlyFocusedComponent());
        }

        return stops;
    }
} // namespace KestruneTest
