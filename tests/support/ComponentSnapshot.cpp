/*
 * Turns components and paint functions into images and checks them, either whole against a stored
 * PNG or by probing pixels and regions. A reference comparison maps a name to a file, then either
 * rewrites that file or loads it and compares size first and pixels second. The probing functions
 * work on the image in memory and touch no files. Checks report through gtest assertion results,
 * so the calling test decides whether a failure is fatal.
 */
#include "ComponentSnapshot.h"

#include <cstdlib>

namespace ComponentSnapshot
{
    namespace
    {
        juce::String describe (juce::Colour c)
        {
            // Hex conversion drops leading zeros, so the padding restores the alpha digits:
            // 0x00ff0000 would otherwise read as ff0000.
            return "0x" + juce::String::toHexString ((juce::int64) c.getARGB()).paddedLeft ('0', 8);
        }

        int largestChannelDifference (juce::PixelARGB a, juce::PixelARGB b)
        {
            // The worst channel counts, not the sum: with a tolerance of 2, a pixel off by 2 in
            // all four channels passes, while one off by 3 in a single channel fails.
            return juce::jmax (std::abs ((int) a.getAlpha() - (int) b.getAlpha()),
                               std::abs ((int) a.getRed() - (int) b.getRed()),
                               std::abs ((int) a.getGreen() - (int) b.getGreen()),
                               std::abs ((int) a.getBlue() - (int) b.getBlue()));
        }
    }

    juce::Image render (juce::Component& component, float scale)
    {
        return component.createComponentSnapshot (component.getLocalBounds(), true, scale);
    }

    juce::Image paint (int width, int height, const std::function<void (juce::Graphics&)>& painter)
    {
        // The image starts cleared, so whatever the painter leaves untouched keeps alpha 0, which
        // inkBounds and strongestPixel rely on to tell drawing from ground.
        juce::Image image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        painter (g);
        return image;
    }

    bool savePng (const juce::Image& image, const juce::File& file)
    {
        file.getParentDirectory().createDirectory();
        // FileOutputStream opens an existing file at its end, so without this the new PNG would be
        // appended to the old one.
        file.deleteFile();
        juce::FileOutputStream out (file);
        return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
    }

    juce::File referenceFile (const juce::String& name)
    {
        return juce::File (KESTRUNE_TEST_REFERENCE_DIR).getChildFile (name + ".png");
    }

    bool updatingReferences()
    {
        const auto* value = std::getenv ("KESTRUNE_UPDATE_REFERENCES");
        // Only the exact value 1 switches to rewriting; unset, empty or any other text leaves the
        // comparison on.
        return value != nullptr && juce::String (value) == "1";
    }

    ::testing::AssertionResult matchesReference (const juce::Image& actual, const juce::String& name,
                                                 int channelTolerance)
    {
        const auto reference = referenceFile (name);
        const auto actualFile = reference.getSiblingFile (name + ".actual.png");

        if (updatingReferences())
        {
            // A picture left by an earlier mismatch was judged against the reference that is about
            // to be replaced.
            actualFile.deleteFile();
            return savePng (actual, reference)
                     ? ::testing::AssertionSuccess() << "rewrote " << reference.getFullPathName()
                     : ::testing::AssertionFailure() << "could not write " << reference.getFullPathName();
        }

        // Loading gives an invalid image both for a missing file and for one that cannot be
        // decoded, so both end in the first branch below.
        const auto expected = juce::ImageFileFormat::loadFrom (reference);
        juce::String problem;

        if (! expected.isValid())
        {
            problem = "no reference picture " + reference.getFullPathName()
                      + " (run the tests with KESTRUNE_UPDATE_REFERENCES=1 to create it)";
        }
        else if (expected.getBounds() != actual.getBounds())
        {
            // Sizes must agree before the pixel loop, which reads both images at the same
            // coordinates.
            problem = "size " + juce::String (actual.getWidth()) + "x" + juce::String (actual.getHeight())
                      + ", reference " + juce::String (expected.getWidth()) + "x" + juce::String (expected.getHeight());
        }
        else
        {
            int differing = 0, worst = 0;
            juce::Point<int> first;

            for (int y = 0; y < actual.getHeight(); ++y)
                for (int x = 0; x < actual.getWidth(); ++x)
                {
                    // Premultiplied channels make colour matter less as a pixel gets more
                    // transparent: at alpha 2, full red against no red is only 2 against 0, which
                    // the default tolerance accepts.
                    const auto d = largestChannelDifference (actual.getPixelAt (x, y).getPixelARGB(),
                                                             expected.getPixelAt (x, y).getPixelARGB());
                    if (d > channelTolerance)
                    {
                        // The old count is tested, so only the first hit is stored; the scan runs
                        // row by row, making it the leftmost one in the topmost differing row.
                        if (differing++ == 0)
                            first = { x, y };
                        worst = juce::jmax (worst, d);
                    }
                }

            if (differing > 0)
                problem = juce::String (differing) + " pixels differ by more than " + juce::String (channelTolerance)
                          + " (largest " + juce::String (worst) + ", first at " + first.toString() + ")";
        }

        if (problem.isEmpty())
        {
            // Removes the picture of an earlier failure, so that one on disk does not outlive the
            // mismatch it shows.
            actualFile.deleteFile();
            return ::testing::AssertionSuccess();
        }

        savePng (actual, actualFile);
        return ::testing::AssertionFailure() << name << ": " << problem << "; actual picture in "
                                             << actualFile.getFullPathName();
    }

    juce::Rectangle<int> inkBounds (const juce::Image& image, juce::Rectangle<int> area, int alphaThreshold)
    {
        // Clipping keeps the scan inside the image; an area wholly outside it becomes empty, the
        // loops do not run and the result is an empty rectangle.
        area = area.getIntersection (image.getBounds());
        juce::Rectangle<int> ink;
        bool found = false;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if ((int) image.getPixelAt (x, y).getAlpha() > alphaThreshold)
                {
                    const juce::Rectangle<int> pixel (x, y, 1, 1);
                    // Grows the box by one-pixel rectangles: ink at (3, 5) and (7, 6) gives x 3, y
                    // 5, width 5, height 2.
                    ink = found ? ink.getUnion (pixel) : pixel;
                    found = true;
                }

        return ink;
    }

    juce::Colour strongestPixel (const juce::Image& image, juce::Rectangle<int> area)
    {
        area = area.getIntersection (image.getBounds());
        // Starting at alpha 0 with a strict comparison means a fully transparent area returns
        // transparent black, and among equally opaque pixels the first one scanned wins.
        juce::Colour best = juce::Colours::transparentBlack;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (const auto c = image.getPixelAt (x, y); c.getAlpha() > best.getAlpha())
                    best = c;

        return best;
    }

    ::testing::AssertionResult sameRgb (juce::Colour actual, juce::Colour expected, int channelTolerance)
    {
        // Colour channels are not premultiplied, so half-transparent red still compares as 255, 0,
        // 0 and a result of strongestPixel can be held against an opaque colour.
        const auto d = juce::jmax (std::abs ((int) actual.getRed() - (int) expected.getRed()),
                                   std::abs ((int) actual.getGreen() - (int) expected.getGreen()),
                                   std::abs ((int) actual.getBlue() - (int) expected.getBlue()));
        if (d <= channelTolerance)
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure() << "colour " << describe (actual) << ", expected the RGB of "
                                             << describe (expected);
    }

    ::testing::AssertionResult pixelIs (const juce::Image& image, int x, int y, juce::Colour expected,
                                        int channelTolerance)
    {
        // Coordinates outside the image read as transparent black.
        const auto actual = image.getPixelAt (x, y);
        const auto d = juce::jmax (std::abs ((int) actual.getAlpha() - (int) expected.getAlpha()),
                                   std::abs ((int) actual.getRed() - (int) expected.getRed()),
                                   std::abs ((int) actual.getGreen() - (int) expected.getGreen()),
                                   std::abs ((int) actual.getBlue() - (int) expected.getBlue()));
        if (d <= channelTolerance)
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << describe (actual)
                                             << ", expected " << describe (expected);
    }
}
