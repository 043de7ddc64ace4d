/*
 * Pins down the constants and embedded assets that the user interface and update check rely on:
 * colours, fonts, logo, product text and URLs. Most tests compare a compiled-in value with a
 * literal written here, so a deliberate change of design or version has to be made in both places.
 * The asset test instead reads the source tree at run time and compares bytes. The font set and
 * the update base URL are shared by the whole process, so those tests also cover concurrent first
 * use and leave the URL in the state other tests expect.
 */
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <thread>

#include "Fonts.h"
#include "KestrunePalette.h"
#include "KestruneProductInfo.h"
#include "OrvendalFontData.h"
#include "OrvendalLogoData.h"
#include "OrvendalProductInfo.h"
#include "support/EditorHarness.h"

namespace
{
    // Resolves against the source directory compiled in as a macro, so the result does not depend
    // on the folder the test program is started from.
    juce::File sourceFile (const char* relativePath)
    {
        return juce::File (KESTRUNE_SOURCE_DIR).getChildFile (relativePath);
    }
}

TEST (VisualConstants, PaletteValuesAndAliases)
{
    // The argb value is laid out as 0xAARRGGBB: 0xff3d7ce0 is opaque, with red 3d, green 7c and
    // blue e0.
    struct Case { const char* name; juce::Colour actual; juce::uint32 argb; };
    const Case cases[] = {
        { "background",         OrvendalGUIPalette::background,       0xff0a0a0a },
        { "panel",              OrvendalGUIPalette::panel,            0xff101010 },
        { "border",             OrvendalGUIPalette::border,           0xff262626 },
        { "accent",             OrvendalGUIPalette::accent,           0xff3d7ce0 },
        { "brandPink",          OrvendalGUIPalette::brandPink,        0xffffe0ff },
        { "textPrimary",        OrvendalGUIPalette::textPrimary,      0xffe8e8e5 },
        { "textMuted",          OrvendalGUIPalette::textMuted,        0xff6e6e6c },
        { "raisedSurface",      OrvendalGUIPalette::raisedSurface,    0xff1a1b1c },
        { "backgroundOuter",    KestrunePalette::backgroundOuter,    0xff0a0a0a },
        { "backgroundPanel",    KestrunePalette::backgroundPanel,    0xff101010 },
        { "raisedSurface",      KestrunePalette::raisedSurface,      0xff1a1b1c },
        { "borderIdle",         KestrunePalette::borderIdle,         0xff262626 },
        { "textPrimary",        KestrunePalette::textPrimary,        0xffe8e8e5 },
        { "textMuted",          KestrunePalette::textMuted,          0xff6e6e6c },
        { "accent",             KestrunePalette::accent,             0xff3d7ce0 },
        { "knobNeutral",        KestrunePalette::knobNeutral,        0xff8a8a87 },
        { "activeStatePink",    KestrunePalette::activeStatePink,    0xffffe0ff },
        { "faceplateLabel",     KestrunePalette::faceplateLabel,     0xffa6a6a2 },
        { "knobHub",            KestrunePalette::knobHub,            0xff101114 },
        { "contourTransparent", KestrunePalette::contourTransparent, 0xffe8e8e5 },
        { "contourCohesive",    KestrunePalette::contourCohesive,    0xffffe0ff },
        { "contourDeep",        KestrunePalette::contourDeep,        0xff96b5e3 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.actual.getARGB(), c.argb) << c.name;

    // Compares the constants with each other, not with literals. If brandPink and its row above
    // were both changed but contourCohesive was not, the table would still pass and the next check
    // would fail.
    EXPECT_EQ (KestrunePalette::contourTransparent, KestrunePalette::textPrimary);
    EXPECT_EQ (KestrunePalette::contourCohesive, OrvendalGUIPalette::brandPink);
    EXPECT_EQ (KestrunePalette::activeStatePink, OrvendalGUIPalette::brandPink);
    EXPECT_EQ (KestrunePalette::backgroundOuter, OrvendalGUIPalette::background);
}

TEST (VisualConstants, FontsAreOneSharedSetOfTheEmbeddedFaces)
{
    // Several threads racing for the first call still see one object.
    std::vector<Fonts*> seen (4, nullptr);
    {
        std::vector<std::thread> threads;
        // The vector has its full size before any thread starts, so each captured reference stays
        // valid, and each thread writes only its own element.
        for (auto& s : seen)
            threads.emplace_back ([&s] { s = &Fonts::get(); });
        // Joining makes the writes visible to the loop below. It is also required before the
        // vector goes, because destroying a joinable std::thread terminates the program.
        for (auto& t : threads)
            t.join();
    }
    for (auto* s : seen)
        EXPECT_EQ (s, &Fonts::get());

    const auto& fonts = Fonts::get();
    // The null checks are assertions because the lines below dereference both pointers.
    ASSERT_NE (fonts.regularTypeface, nullptr);
    ASSERT_NE (fonts.mediumTypeface, nullptr);
    EXPECT_EQ (fonts.regularTypeface->getName(), "Manrope");
    EXPECT_EQ (fonts.regularTypeface->getStyle(), "Regular");
    EXPECT_EQ (fonts.mediumTypeface->getName(), "Manrope");
    EXPECT_EQ (fonts.mediumTypeface->getStyle(), "Medium");

    // Every font handed out draws with the typeface made once, and keeps a fractional height.
    const auto regular = fonts.regular (10.5f);
    const auto medium = fonts.medium (10.5f);
    // This compares typeface pointers, so a second copy loaded from the same data would fail even
    // though its name and style match.
    EXPECT_EQ (regular.getTypefacePtr(), fonts.regularTypeface);
    EXPECT_EQ (medium.getTypefacePtr(), fonts.mediumTypeface);
    EXPECT_FLOAT_EQ (regular.getHeight(), 10.5f);
    EXPECT_FLOAT_EQ (medium.getHeight(), 10.5f);
    EXPECT_FLOAT_EQ (regular.getExtraKerningFactor(), 0.0f);
    EXPECT_FLOAT_EQ (regular.getHorizontalScale(), 1.0f);
    EXPECT_FALSE (regular.isUnderlined());
}

TEST (VisualConstants, MonospaceIsThePlatformDefaultFace)
{
    const auto mono = Fonts::monospace (13.0f);
    // JUCE's default name is a placeholder that it resolves to a system face, so the check does
    // not depend on which fonts are installed.
    EXPECT_EQ (mono.getTypefaceName(), juce::Font::getDefaultMonospacedFontName());
    EXPECT_FLOAT_EQ (mono.getHeight(), 13.0f);
    EXPECT_FALSE (mono.isBold());
    EXPECT_FALSE (mono.isItalic());
}

TEST (VisualConstants, EmbeddedDataMatchesTheCommittedFiles)
{
    struct Case { const char* file; const char* data; int size; };
    const Case cases[] = {
        { "resources/fonts/Manrope-Regular.ttf", OrvendalFontData::regularData, OrvendalFontData::regularDataSize },
        { "resources/fonts/Manrope-Medium.ttf",  OrvendalFontData::mediumData,  OrvendalFontData::mediumDataSize },
        { "resources/orvendal-logo.png",         OrvendalLogoData::pngData,     OrvendalLogoData::pngDataSize },
    };

    for (const auto& c : cases)
    {
        juce::MemoryBlock onDisk;
        ASSERT_TRUE (sourceFile (c.file).loadFileAsData (onDisk)) << c.file;
        // The size must match before memcmp runs, since memcmp reads as many bytes as the disk
        // file has and would run past a shorter embedded array.
        ASSERT_EQ ((size_t) c.size, onDisk.getSize()) << c.file;
        EXPECT_EQ (std::memcmp (c.data, onDisk.getData(), onDisk.getSize()), 0) << c.file;
    }

    const auto logo = juce::ImageFileFormat::loadFrom (OrvendalLogoData::pngData, (size_t) OrvendalLogoData::pngDataSize);
    // A failed decode gives an invalid image, so stop here before asking for its size and pixels.
    ASSERT_TRUE (logo.isValid());
    EXPECT_EQ (logo.getWidth(), 391);
    EXPECT_EQ (logo.getHeight(), 99);
    EXPECT_TRUE (logo.hasAlphaChannel());
    // Drawn on a transparent ground: the corners are clear, the wordmark is not.
    EXPECT_EQ (logo.getPixelAt (0, 0).getAlpha(), 0);
    // Pixel coordinates start at zero, so the last pixel of a 391 by 99 image is (390, 98).
    EXPECT_EQ (logo.getPixelAt (390, 98).getAlpha(), 0);
}

TEST (VisualConstants, ProductAndCompanyRecords)
{
    const auto product = KestruneProductInfo::product();
    EXPECT_EQ (product.slug, "kestrune");
    EXPECT_EQ (product.name, "Kestrune");
    EXPECT_EQ (product.tagline, "MASTERING COMPRESSOR");

    const auto about = KestruneProductInfo::aboutContent();
    EXPECT_EQ (about.product.slug, product.slug);
    EXPECT_EQ (about.product.name, product.name);
    EXPECT_EQ (about.product.tagline, product.tagline);
    EXPECT_EQ (about.version, "1.0.2");
    // Ties the version shown to the user to the one built into the plug-in; the literal above
    // makes a version bump touch this test too.
    EXPECT_EQ (about.version, JucePlugin_VersionString); // the version hosts see
    EXPECT_EQ (about.copyrightYear, 2026);

    namespace Company = OrvendalProductInfo::Company;
    EXPECT_EQ (Company::name, "Orvendal Audio");
    const juce::URL website (Company::websiteBaseUrl);
    EXPECT_TRUE (website.isWellFormed());
    EXPECT_TRUE (Company::websiteBaseUrl.startsWith ("https://"));
    EXPECT_TRUE (Company::websiteBaseUrl.endsWith ("/"));
    // getDomain leaves out the scheme and path, so the display text has to be the bare host name.
    EXPECT_EQ (website.getDomain(), Company::websiteDisplay);
    // Including the "@" in the suffix demands exactly this domain: an address at a subdomain would
    // not match.
    EXPECT_TRUE (Company::supportEmail.endsWith ("@" + Company::websiteDisplay));
    EXPECT_TRUE (Company::legalName.isNotEmpty());
    EXPECT_TRUE (Company::developerName.isNotEmpty());
}

// The override outlives the test, so the last step puts back the loopback address. The checks are
// EXPECT, not ASSERT, because an ASSERT failure would return before that step.
TEST (VisualConstants, UpdateBaseUrlCanBePointedAtALocalServerAndBack)
{
    // Clears whatever override is in force first, so that the next check sees the built-in website
    // address.
    OrvendalProductInfo::setUpdateBaseUrlOverride ({});
    EXPECT_EQ (OrvendalProductInfo::updateBaseUrl(), OrvendalProductInfo::Company::websiteBaseUrl);

    OrvendalProductInfo::setUpdateBaseUrlOverride ("http://127.0.0.1:8123/");
    EXPECT_EQ (OrvendalProductInfo::updateBaseUrl(), "http://127.0.0.1:8123/");

    // Where every test program's checks go.
    OrvendalProductInfo::setUpdateBaseUrlOverride (KestruneTest::closedLoopbackBaseUrl());
}
