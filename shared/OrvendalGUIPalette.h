#pragma once

#include <juce_graphics/juce_graphics.h>

// The maker's shared colours. Inline variables: every translation unit that includes this header
// sees them initialised before any of its own statics that read them.
namespace OrvendalGUIPalette
{
    inline const juce::Colour background    { 0xff0a0a0a };
    inline const juce::Colour panel         { 0xff101010 };
    inline const juce::Colour border        { 0xff262626 };
    inline const juce::Colour accent        { 0xff3d7ce0 };
    inline const juce::Colour brandPink     { 0xffffe0ff };
    inline const juce::Colour textPrimary   { 0xffe8e8e5 };
    inline const juce::Colour textMuted     { 0xff6e6e6c };
    inline const juce::Colour raisedSurface { 0xff1a1b1c };
}
