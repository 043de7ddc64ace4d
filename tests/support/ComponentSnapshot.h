#pragma once

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// Pictures of components for tests. Rendering goes through createComponentSnapshot, which needs
// no display. References live in tests/reference/<name>.png; with KESTRUNE_UPDATE_REFERENCES=1 in
// the environment a comparison rewrites its reference instead of checking it.
namespace ComponentSnapshot
{
    // The component's whole bounds at the given scale (1 = one pixel per logical unit).
    juce::Image render (juce::Component& component, float scale = 1.0f);

    // A width x height picture on a transparent ground, painted by the given function.
    juce::Image paint (int width, int height, const std::function<void (juce::Graphics&)>& painter);

    bool savePng (const juce::Image& image, const juce::File& file);

    juce::File referenceFile (const juce::String& name);

    bool updatingReferences();

    // Compares premultiplied ARGB channels with the reference; on a mismatch the actual picture is
    // written next to the reference as <name>.actual.png so that a person can look at it.
    ::testing::AssertionResult matchesReference (const juce::Image& actual, const juce::String& name,
                                                 int channelTolerance = 2);

    // The smallest rectangle within area holding every pixel whose alpha exceeds alphaThreshold
    // (empty when there is none): where something was drawn on a transparent ground.
    juce::Rectangle<int> inkBounds (const juce::Image& image, juce::Rectangle<int> area, int alphaThreshold = 0);

    // The most opaque pixel within area. Drawn on a transparent ground, its unpremultiplied colour
    // is the colour that was drawn there, even where the edges are anti-aliased.
    juce::Colour strongestPixel (const juce::Image& image, juce::Rectangle<int> area);

    // The colour's red, green and blue against the expected ones; alpha is not compared.
    ::testing::AssertionResult sameRgb (juce::Colour actual, juce::Colour expected, int channelTolerance = 3);

    // One pixel against an expected colour, channel by channel (not premultiplied).
    ::testing::AssertionResult pixelIs (const juce::Image& image, int x, int y, juce::Colour expected,
                                        int channelTolerance = 2);
}
