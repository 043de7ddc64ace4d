#include <gtest/gtest.h>

#include <cmath>

#include "GainReductionVUMeter.h"
#include "KestrunePalette.h"
#include "PluginProcessor.h"
#include "support/ComponentSnapshot.h"

namespace
{
    struct MeterFixture
    {
        MeterFixture() { meter.setSize (300, 196); }

        void setReduction (float db) { processor.engine.gainReductionDb.store (db); }

        void settleAt (float db, int ticks = 80)
        {
            setReduction (db);
            for (int i = 0; i < ticks; ++i)
                meter.updateBallistics();
        }

        KestruneAudioProcessor processor;
        GainReductionVUMeter meter { processor };
    };

    // The stated ballistics, in double precision: a quarter of the way per tick for the needle,
    // 0.2 of the way up and 0.055 of the way down for the glow, whose target is full from 7 dB.
    struct Ballistics
    {
        double displayDb = 0.0;
        double glow = 0.0;

        void step (double gr)
        {
            displayDb += (gr - displayDb) * 0.25;
            const auto target = juce::jlimit (0.0, 1.0, displayDb / 7.0);
            glow += (target - glow) * (target > glow ? 0.2 : 0.055);
        }
    };
} // namespace

TEST (GainReductionMeter, StartsAtRestAndFollowsTheEngineTickByTick)
{
    MeterFixture f;
    EXPECT_EQ (f.meter.getDisplayDb(), 0.0f);
    EXPECT_EQ (f.meter.getGlow(), 0.0f);

    // A burst of 12 dB for 20 ticks, then silence for 60.
    Ballistics expected;
    for (int tick = 1; tick <= 80; ++tick)
    {
        const auto gr = tick <= 20 ? 12.0f : 0.0f;
        f.setReduction (gr);
        f.meter.updateBallistics();
        expected.step (gr);

        SCOPED_TRACE (tick);
        ASSERT_NEAR (f.meter.getDisplayDb(), expected.displayDb, 1.0e-4);
        ASSERT_NEAR (f.meter.getGlow(), expected.glow, 1.0e-5);
    }

    // Spot values worked out by hand from the constants.
    MeterFixture g;
    g.setReduction (12.0f);
    g.meter.updateBallistics();
    EXPECT_FLOAT_EQ (g.meter.getDisplayDb(), 3.0f);
    EXPECT_NEAR (g.meter.getGlow(), 0.2 * 3.0 / 7.0, 1.0e-6) << "rising: 0.2 of the way to 3/7";

    g.meter.updateBallistics();
    EXPECT_FLOAT_EQ (g.meter.getDisplayDb(), 5.25f);

    for (int i = 0; i < 60; ++i)
        g.meter.updateBallistics();
    EXPECT_NEAR (g.meter.getDisplayDb(), 12.0f, 1.0e-3f);
    EXPECT_NEAR (g.meter.getGlow(), 1.0f, 1.0e-3f) << "full glow from 7 dB on";

    g.setReduction (0.0f);
    const auto before = g.meter.getGlow();
    g.meter.updateBallistics();
    EXPECT_FLOAT_EQ (g.meter.getDisplayDb(), 9.0f);
    EXPECT_FLOAT_EQ (g.meter.getGlow(), before) << "9 dB still asks for full glow";

    for (int i = 0; i < 2; ++i)
        g.meter.updateBallistics();
    const auto glowBefore = g.meter.getGlow();
    const auto target = g.meter.getDisplayDb() * 0.75f / 7.0f;
    g.meter.updateBallistics();
    EXPECT_NEAR (g.meter.getGlow(), glowBefore + (target - glowBefore) * 0.055f, 1.0e-6f) << "falling: 0.055 of the way";
}

TEST (GainReductionMeter, ScaleAnglesAndThePinnedEnds)
{
    struct Case { float db; float angle; };
    for (const auto& c : { Case { -3.0f, -1.05f }, Case { 0.0f, -1.05f }, Case { 6.0f, -0.525f }, Case { 12.0f, 0.0f },
                           Case { 24.0f, 1.05f }, Case { 40.0f, 1.05f } })
        EXPECT_NEAR (GainReductionVUMeter::angleForDb (c.db), c.angle, 1.0e-6f) << c.db;
}

//==============================================================================
namespace
{
    // The faceplate's 300 x 196 meter: pivot (150, 169), arc radius 128.8.
    juce::Point<float> onScale (float angle, float radius = 128.8f)
    {
        return { 150.0f + radius * std::sin (angle), 169.0f - radius * std::cos (angle) };
    }

    // The colour drawn nearest a point: the most opaque pixel of the 3 x 3 block around it.
    juce::Colour drawnAt (const juce::Image& image, juce::Point<float> p)
    {
        return ComponentSnapshot::strongestPixel (image, juce::Rectangle<int> (3, 3).withCentre (p.toInt()));
    }

    // A colour of the scale as it shows through the glass face drawn over it: the face's tint
    // (alpha 0x0b at its top, y 23, to 0x12 at its bottom, y 190) and the white highlight
    // (alpha 0x0c at (93.328, 91.72), gone at radius 105.616).
    juce::Colour underGlass (juce::Colour c, juce::Point<float> p)
    {
        const auto faceAlpha = 0x0b + (0x12 - 0x0b) * juce::jlimit (0.0f, 1.0f, (p.y - 23.0f) / 167.0f);
        const auto reach = 1.0f - p.getDistanceFrom ({ 93.328f, 91.72f }) / 105.616f;
        const auto highlight = 0x0c * juce::jmax (reach, 0.0f);
        return c.overlaidWith (KestrunePalette::borderIdle.withAlpha ((juce::uint8) juce::roundToInt (faceAlpha)))
                .overlaidWith (juce::Colours::white.withAlpha ((juce::uint8) juce::roundToInt (highlight)));
    }

    ::testing::AssertionResult shows (const juce::Image& image, juce::Point<float> p, juce::Colour drawn, int tolerance = 4)
    {
        return ComponentSnapshot::sameRgb (drawnAt (image, p), underGlass (drawn, p), tolerance);
    }
} // namespace

TEST (GainReductionMeterPicture, MatchesTheReferenceAtRestAndUnderReduction)
{
    MeterFixture rest;
    EXPECT_TRUE (ComponentSnapshot::matchesReference (ComponentSnapshot::render (rest.meter), "gain-reduction-meter-rest"));

    MeterFixture busy;
    busy.settleAt (10.0f);
    EXPECT_TRUE (ComponentSnapshot::matchesReference (ComponentSnapshot::render (busy.meter), "gain-reduction-meter-10db"));
}

TEST (GainReductionMeterPicture, ScaleRunsFromTheLeftEndOverTheTopToTheRightEnd)
{
    MeterFixture f;
    const auto image = ComponentSnapshot::render (f.meter);
    const auto track = KestrunePalette::borderIdle.brighter (0.25f);

    // The worked points (38.28, 104.91), (150, 40.2) and (261.72, 104.91), just inside each end.
    for (const auto angle : { -1.03f, 0.0f, 1.03f })
    {
        EXPECT_GT (drawnAt (image, onScale (angle)).getAlpha(), 0x80) << angle;
        EXPECT_TRUE (shows (image, onScale (angle), track)) << angle;
    }

    // Beyond the ends the scale stops: only the faint glass face is there.
    for (const auto angle : { -1.1f, 1.1f })
        EXPECT_LT (drawnAt (image, onScale (angle)).getAlpha(), 0x20) << angle;

    // At rest the needle lies on the left end of the scale, in the text colour.
    EXPECT_TRUE (shows (image, onScale (-1.05f, 0.5f * 128.8f), KestrunePalette::textPrimary));
    EXPECT_LT (drawnAt (image, onScale (-1.05f, 0.97f * 128.8f)).getAlpha(), 0x20) << "the needle stops at 0.94 R";
}

TEST (GainReductionMeterPicture, ValueArcAndNeedleTurnPinkWithTheGlowAndPinAtTheRightEnd)
{
    MeterFixture f;
    f.settleAt (30.0f);
    ASSERT_NEAR (f.meter.getGlow(), 1.0f, 1.0e-3f);
    const auto image = ComponentSnapshot::render (f.meter);

    const auto valueColour = KestrunePalette::knobNeutral.interpolatedWith (KestrunePalette::activeStatePink, 0.62f * f.meter.getGlow());
    const auto needleColour = KestrunePalette::textPrimary.interpolatedWith (KestrunePalette::activeStatePink, 0.3f * f.meter.getGlow());

    // (Clear of the tick marks, which are drawn over the arc.)
    for (const auto angle : { -1.03f, 0.3f, 1.03f })
        EXPECT_TRUE (shows (image, onScale (angle), valueColour)) << angle;

    // Above 24 dB the needle is pinned at +1.05 rad.
    EXPECT_TRUE (shows (image, onScale (1.05f, 0.6f * 128.8f), needleColour));
    EXPECT_LT (drawnAt (image, onScale (1.0f, 0.6f * 128.8f)).getAlpha(), 0x20);

    // The glow stroke, 5.5 px wide in pink at alpha 0.13, shows just inside the 2-px value arc
    // (outside it, the track lies under it).
    const auto glowPoint = onScale (0.3f, 128.8f - 2.2f);
    const auto glowPixel = image.getPixelAt (juce::roundToInt (glowPoint.x - 0.5f), juce::roundToInt (glowPoint.y - 0.5f));
    // The grey glass alone would give about 0x0f of alpha and no tint; the glow adds pink (red
    // and blue above green).
    EXPECT_GT (glowPixel.getAlpha(), 0x18);
    EXPECT_LT (glowPixel.getAlpha(), 0x40);
    EXPECT_GT ((int) glowPixel.getRed() - (int) glowPixel.getGreen(), 8);
    EXPECT_GT ((int) glowPixel.getBlue() - (int) glowPixel.getGreen(), 8);
}

TEST (GainReductionMeterPicture, TheValueArcGoesOnceTheNeedleIsBackNearZero)
{
    MeterFixture f;
    f.settleAt (12.0f);
    const auto top = onScale (-0.9f);
    const auto valueColour = [&f]
    {
        return KestrunePalette::knobNeutral.interpolatedWith (KestrunePalette::activeStatePink, 0.62f * f.meter.getGlow());
    };
    EXPECT_TRUE (shows (ComponentSnapshot::render (f.meter), top, valueColour()));

    // Silence: the needle falls by a quarter per tick; the arc is gone at or below 0.024 dB.
    f.setReduction (0.0f);
    int ticks = 0;
    while (f.meter.getDisplayDb() > 0.024f)
    {
        f.meter.updateBallistics();
        ++ticks;
    }
    EXPECT_EQ (ticks, (int) std::ceil (std::log (0.024 / 12.0) / std::log (0.75)));
    EXPECT_TRUE (shows (ComponentSnapshot::render (f.meter), onScale (-1.03f), KestrunePalette::borderIdle.brighter (0.25f)));
}
