/*
 * Defines the shared colours as inline constants, so that files including this header use the same
 * objects and a changed shared colour reaches its aliases too.
 */
#pragma once

#include "OrvendalGUIPalette.h"

// The product's colours. Aliases are initialised from the constant they name, which stands
// before them, so they always hold the same colour.
namespace KestrunePalette
{
    inline const juce::Colour backgroundOuter    = OrvendalGUIPalette::background;
    inline const juce::Colour backgroundPanel    = OrvendalGUIPalette::panel;
    inline const juce::Colour raisedSurface      = OrvendalGUIPalette::raisedSurface;
    inline const juce::Colour borderIdle         = OrvendalGUIPalette::border;
    inline const juce::Colour textPrimary        = OrvendalGUIPalette::textPrimary;
    inline const juce::Colour textMuted          = OrvendalGUIPalette::textMuted;
    inline const juce::Colour accent             = OrvendalGUIPalette::accent;
    // Base of the knob tint: contour modes 1 and 2 blend it 45 % of the way towards
    // contourCohesive or contourDeep, and mode 0 uses it unchanged.
    inline const juce::Colour knobNeutral        { 0xff8a8a87 };
    inline const juce::Colour activeStatePink    = OrvendalGUIPalette::brandPink;
    inline const juce::Colour faceplateLabel     { 0xffa6a6a2 };
    inline const juce::Colour knobHub            { 0xff101114 };
    inline const juce::Colour contourTransparent = textPrimary;
    inline const juce::Colour contourCohesive    = OrvendalGUIPalette::brandPink;
    inline const juce::Colour contourDeep        { 0xff96b5e3 };
}
