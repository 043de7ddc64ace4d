#pragma once

#include <juce_graphics/juce_graphics.h>

// The process's set of embedded faces. Built on the first call of get() and kept until the
// plug-in's statics go, so every window shares the typefaces registered once.
class Fonts
{
public:
    static Fonts& get();

    juce::Font regular (float height) const;
    juce::Font medium (float height) const;

    // The platform's default monospaced face; needs none of the embedded files.
    static juce::Font monospace (float height);

    const juce::Typeface::Ptr regularTypeface;
    const juce::Typeface::Ptr mediumTypeface;

private:
    Fonts();

    JUCE_DECLARE_NON_COPYABLE (Fonts)
};
