/*
 * Checks that the processor's parameters, given to hostListOrder as pairs of id and version hint,
 * come back in one fixed order of ids.
 */
#include <gtest/gtest.h>

#include "HostParameterNumbering.h"
#include "PluginProcessor.h"

TEST (Parameters, HostListOrderFollowsAuNumbering)
{
    KestruneAudioProcessor processor;
    juce::Array<KestruneHostParameters::Entry> entries;

    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            entries.add ({ ranged->getParameterID(), ranged->getVersionHint() });

    const juce::StringArray expected { "mix", "ratio", "sidechainFilterEnabled", "threshold", "attack",
                                       "bypass", "contour", "makeup", "release", "sidechainFilterHz" };
    EXPECT_EQ (KestruneHostParameters::hostListOrder (entries), expected);
}
