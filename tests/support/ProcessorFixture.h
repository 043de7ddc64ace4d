/*
 * Gives each test a fresh processor, prepared with the fixture's rate and block size, and helpers
 * to feed it noise and blocks.
 */
#pragma once

#include <gtest/gtest.h>

#include "ParameterValues.h"
#include "PluginProcessor.h"

#include <memory>

namespace KestruneTest
{
    /** Fills both channels with deterministic noise at the given peak level. */
    inline void fillNoise (juce::AudioBuffer<float>& buffer, juce::Random& rng, float peak = 0.5f)
    {
        // nextFloat() lies from 0 up to but not including 1, so a peak of 0.5 gives samples from
        // -0.5 to just under 0.5.
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (ch, i, peak * (2.0f * rng.nextFloat() - 1.0f));
    }

    class ProcessorTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            processor = std::make_unique<KestruneAudioProcessor>();
            processor->prepareToPlay (sampleRate, blockSize);
        }

        void process (juce::AudioBuffer<float>& buffer)
        {
            juce::MidiBuffer midi;
            processor->processBlock (buffer, midi);
        }

        // SetUp() hands these to prepareToPlay, so a derived fixture has to change them before
        // calling it.
        double sampleRate = 48000.0;
        int blockSize = 512;
        std::unique_ptr<KestruneAudioProcessor> processor;
    };
} // namespace KestruneTest
