/*
 * Turns the embedded font files into typefaces once, when get() first builds the shared instance,
 * and makes fonts from them on request. regular() and medium() only wrap a stored typeface in a
 * font of the height asked for, so calling them does not load the files again; monospace() uses
 * neither typeface and needs no instance.
 */
#include "Fonts.h"

#include "OrvendalFontData.h"

namespace
{
    juce::Font fontFrom (const juce::Typeface::Ptr& typeface, float height)
    {
        // A file that yields no typeface falls back to JUCE's default sans-serif face.
        const auto options = typeface != nullptr ? juce::FontOptions (typeface) : juce::FontOptions();
        return juce::Font (options.withHeight (height));
    }
}

// A typeface is null when JUCE cannot load its data; fontFrom deals with that at each call.
Fonts::Fonts()
    : regularTypeface (juce::Typeface::createSystemTypefaceFor (OrvendalFontData::regularData,
                                                                (size_t) OrvendalFontData::regularDataSize)),
      mediumTypeface (juce::Typeface::createSystemTypefaceFor (OrvendalFontData::mediumData,
                                                               (size_t) OrvendalFontData::mediumDataSize))
{
}

Fonts& Fonts::get()
{
    // A function-local static: its one-time construction is safe against racing threads.
    static Fonts instance;
    return instance;
}

juce::Font Fonts::regular (float height) const
{
    return fontFrom (regularTypeface, height);
}

juce::Font Fonts::medium (float height) const
{
    return fontFrom (mediumTypeface, height);
}

juce::Font Fonts::monospace (float height)
{
    return juce::Font (juce::FontOptions (height, juce::Font::plain)
                           .withName (juce::Font::getDefaultMonospacedFontName()));
}
