#include <gtest/gtest.h>

#include <cmath>

#include "GainReductionVUMeter.h"
#include "PluginProcessor.h"

namespace
{
    struct MeterFixture
    {
        MeterFixture() { meter.setSize (300, 196); }

        void setReduction (float db) { processor.engine.gainReductionDb.store (db); }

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
