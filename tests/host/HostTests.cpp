// The built VST3 and LV2 bundles, loaded through JUCE's own plug-in hosting and checked for what a
// host relies on: the published parameters, bus layouts, clean output at every rate and block size,
// the static curve, the host's bypass switch, and automation from another thread. A plain VST3 host
// of the tests' own feeds state in pieces and blocks longer than it announced.

#include "../support/AllocationCounter.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <lilv/lilv.h> // JUCE's LV2 hosting builds lilv in
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>

// The VST3 interfaces JUCE ships, to reach the hosted bundle below JUCE's hosting.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wnon-virtual-dtor", "-Wshadow", "-Wzero-as-null-pointer-constant", "-Wextra-semi")
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

namespace
{

enum class Format { vst3, lv2 };

juce::String formatName (Format f) { return f == Format::vst3 ? "VST3" : "LV2"; }

void PrintTo (Format f, std::ostream* os) { *os << formatName (f); }

//==============================================================================
struct ParameterInfo
{
    const char* id;
    const char* name;
    float start, end, defaultValue;
    const char* label;
    float vst3NormalisedDefault;  // with the range's skew, as VST3 hosts store it
    const char* vst3DefaultText;  // the plug-in's own text; decimals follow the interval
    juce::StringArray choices;    // texts of discrete parameters, lowest value first
};

const std::vector<ParameterInfo>& expectedParameters()
{
    static const std::vector<ParameterInfo> table {
        { "threshold",              "Threshold",          -48.0f,   0.0f,  -12.0f, "dB", 0.75f,    "-12.0", {} },
        { "ratio",                  "Ratio",                1.0f,  20.0f,    4.0f, ":1", 0.4779f,  "4.0",   {} },
        { "attack",                 "Attack",               0.1f, 300.0f,   10.0f, "ms", 0.3594f,  "10.0",  {} },
        { "release",                "Release",             10.0f, 1000.0f, 100.0f, "ms", 0.4871f,  "100",   {} },
        { "makeup",                 "Makeup",             -24.0f,  24.0f,    0.0f, "dB", 0.5f,     "0.0",   {} },
        { "mix",                    "Mix",                  0.0f, 100.0f,  100.0f, "%",  1.0f,     "100.0", {} },
        { "contour",                "Contour",              0.0f,   2.0f,    0.0f, "",   0.0f,     "Transparent", { "Transparent", "Cohesive", "Deep" } },
        { "bypass",                 "Bypass",               0.0f,   1.0f,    0.0f, "",   0.0f,     "Off",   { "Off", "On" } },
        { "sidechainFilterEnabled", "Sidechain HPF",        0.0f,   1.0f,    0.0f, "",   0.0f,     "Off",   { "Off", "On" } },
        { "sidechainFilterHz",      "Sidechain HPF Freq",  20.0f, 500.0f,   80.0f, "Hz", 0.4353f,  "80",    {} },
    };
    return table;
}

// VST3 hosts know a parameter by the hash of its ID string (h = 31h + c, 32 bits, top bit
// cleared); projects store automation under that number, so it must never change.
juce::String vst3ParameterNumber (const char* id)
{
    juce::uint32 h = 0;

    for (auto* c = id; *c != 0; ++c)
        h = 31u * h + (juce::uint32) (unsigned char) *c;

    return juce::String (h & 0x7fffffffu);
}

juce::String hostParameterId (Format f, const char* id)
{
    if (f == Format::vst3)
        return vst3ParameterNumber (id);

    return juce::String ("des:") + KESTRUNE_LV2_URI + ":" + id;
}

juce::String hostId (const juce::AudioProcessorParameter& p)
{
    if (auto* hosted = dynamic_cast<const juce::HostedAudioProcessorParameter*> (&p))
        return hosted->getParameterID();

    return {};
}

bool isCleanSample (float x)
{
    return std::isfinite (x) && std::fpclassify (x) != FP_SUBNORMAL;
}

//==============================================================================
juce::AudioBuffer<float> sine (int channels, int numSamples, double sampleRate, double hz, float peak);

class HostedPlugin : public testing::TestWithParam<Format>
{
protected:
    void SetUp() override
    {
        const auto bundle = GetParam() == Format::vst3 ? KESTRUNE_VST3_BUNDLE : KESTRUNE_LV2_BUNDLE;

        if (GetParam() == Format::vst3)
            formats.addFormat (new juce::VST3PluginFormat());
        else
            formats.addFormat (new juce::LV2PluginFormat());

        // LV2 hosting first tries the path as a plug-in URI, so it prints one harmless
        // "attempt to map invalid URI" line before it finds the bundle by its path.
        juce::OwnedArray<juce::PluginDescription> found;
        formats.getFormat (0)->findAllTypesForFile (found, bundle);
        ASSERT_EQ (found.size(), 1) << "no plug-in found in " << bundle;
        description = *found[0];
    }

    std::unique_ptr<juce::AudioPluginInstance> load (double sampleRate = 48000.0, int blockSize = 512)
    {
        juce::String error;
        auto instance = formats.createPluginInstance (description, sampleRate, blockSize, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    juce::AudioProcessorParameter* parameter (juce::AudioPluginInstance& instance, const char* id) const
    {
        const auto wanted = hostParameterId (GetParam(), id);

        for (auto* p : instance.getParameters())
            if (hostId (*p) == wanted)
                return p;

        ADD_FAILURE() << "the host sees no parameter " << id;
        return nullptr;
    }

    // Sets a plain value the way a host does when the user types it in.
    void set (juce::AudioPluginInstance& instance, const char* id, const juce::String& text) const
    {
        if (auto* p = parameter (instance, id))
            p->setValue (p->getValueForText (text));
    }

    void setBypass (juce::AudioPluginInstance& instance, bool on) const
    {
        auto* bypass = instance.getBypassParameter();
        ASSERT_NE (bypass, nullptr);
        bypass->setValue (on ? 1.0f : 0.0f);
    }

    static bool setLayout (juce::AudioPluginInstance& instance, juce::AudioChannelSet in, juce::AudioChannelSet out)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (in);
        layout.outputBuses.add (out);
        return instance.setBusesLayout (layout);
    }

    // Processes `io` in place in blocks whose sizes come from `nextBlockSize`; `beforeBlock`
    // runs between blocks with the start sample, as a host's automation would.
    static void render (juce::AudioPluginInstance& instance, juce::AudioBuffer<float>& io,
                        const std::function<int()>& nextBlockSize,
                        const std::function<void (int)>& beforeBlock = {})
    {
        juce::MidiBuffer midi;

        for (int start = 0; start < io.getNumSamples();)
        {
            const auto n = juce::jmin (nextBlockSize(), io.getNumSamples() - start);

            if (beforeBlock)
                beforeBlock (start);

            juce::AudioBuffer<float> block (io.getArrayOfWritePointers(), io.getNumChannels(), start, n);
            instance.processBlock (block, midi);
            midi.clear();
            start += n;
        }
    }

    static std::function<int()> fixedBlocks (int n)
    {
        return [n] { return n; };
    }

    static juce::MemoryBlock saveState (juce::AudioPluginInstance& instance)
    {
        juce::MemoryBlock block;
        instance.getStateInformation (block);
        return block;
    }

    // A few blocks of a quiet sine: LV2 hosting passes parameter changes and values on as events
    // of the next blocks.
    static void run (juce::AudioPluginInstance& instance)
    {
        auto io = sine (2, 2048, 48000.0, 1000.0, 0.1f);
        render (instance, io, fixedBlocks (512));
    }

    juce::AudioPluginFormatManager formats;
    juce::PluginDescription description;
};

juce::AudioBuffer<float> sine (int channels, int numSamples, double sampleRate, double hz, float peak)
{
    juce::AudioBuffer<float> b (channels, numSamples);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto v = peak * (float) std::sin (juce::MathConstants<double>::twoPi * hz * i / sampleRate);

        for (int ch = 0; ch < channels; ++ch)
            b.setSample (ch, i, v);
    }

    return b;
}

double rmsDb (const juce::AudioBuffer<float>& b, int channel, int start, int numSamples)
{
    return juce::Decibels::gainToDecibels ((double) b.getRMSLevel (channel, start, numSamples), -400.0);
}

//==============================================================================
TEST_P (HostedPlugin, DescribesItselfAsAStereoEffectWithoutMidi)
{
    EXPECT_EQ (description.name, "Kestrune");
    EXPECT_EQ (description.manufacturerName, "Orvendal Audio");
    EXPECT_FALSE (description.isInstrument);

    auto instance = load();
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->getTotalNumInputChannels(), 2);
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 2);
    EXPECT_FALSE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
    EXPECT_EQ (instance->getTailLengthSeconds(), 0.0);
    EXPECT_NE (instance->getBypassParameter(), nullptr) << "hosts need a bypass they can drive";
}

TEST_P (HostedPlugin, PublishesTheTenParametersWithTheirRangesAndDefaults)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);

    const auto& params = instance->getParameters();
    const auto& expected = expectedParameters();

    if (GetParam() == Format::vst3)
    {
        // The plug-in's own order, and the plug-in's bypass is the host's bypass.
        ASSERT_EQ (params.size(), (int) expected.size());

        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ (hostId (*params[(int) i]), vst3ParameterNumber (expected[i].id)) << "position " << i;

        EXPECT_EQ (instance->getBypassParameter(), parameter (*instance, "bypass"));
    }
    else
    {
        // LV2 adds the host's "enabled" control port as its bypass, which drives ours.
        ASSERT_EQ (params.size(), (int) expected.size() + 1);
        auto* hostBypass = instance->getBypassParameter();
        ASSERT_NE (hostBypass, nullptr);
        EXPECT_EQ (hostId (*hostBypass), "sym:enabled");
    }

    for (const auto& e : expected)
    {
        SCOPED_TRACE (e.id);
        auto* p = parameter (*instance, e.id);

        if (p == nullptr)
            continue;

        EXPECT_EQ (p->getName (100), e.name);
        EXPECT_FLOAT_EQ (p->getValue(), p->getDefaultValue()) << "a new instance holds the default";

        if (! e.choices.isEmpty())
        {
            EXPECT_EQ (p->getNumSteps(), e.choices.size());
            EXPECT_EQ (p->getDefaultValue(), 0.0f);

            for (int i = 0; i < e.choices.size(); ++i)
                EXPECT_EQ (p->getText ((float) i / (float) (e.choices.size() - 1), 100), e.choices[i]);

            continue;
        }

        // Both formats show plain values; the texts at the ends and at the default give the range.
        EXPECT_NEAR (p->getText (0.0f, 100).getFloatValue(), e.start, 1.0e-4f);
        EXPECT_NEAR (p->getText (1.0f, 100).getFloatValue(), e.end, 1.0e-4f);
        EXPECT_NEAR (p->getText (p->getDefaultValue(), 100).getFloatValue(), e.defaultValue, 1.0e-3f);

        if (GetParam() == Format::vst3)
        {
            EXPECT_NEAR (p->getDefaultValue(), e.vst3NormalisedDefault, 1.0e-3f);
            EXPECT_EQ (p->getText (p->getDefaultValue(), 100), e.vst3DefaultText);
            EXPECT_EQ (p->getLabel(), e.label);
        }
        else
        {
            // LV2 publishes plain ranges, which hosts normalise linearly.
            EXPECT_NEAR (p->getDefaultValue(), (e.defaultValue - e.start) / (e.end - e.start), 1.0e-5f);
        }
    }

    if (GetParam() == Format::vst3)
    {
        // Values between two steps snap to the nearest one in what the host shows.
        auto* release = parameter (*instance, "release");
        ASSERT_NE (release, nullptr);
        EXPECT_EQ (release->getText (release->getValueForText ("100.4"), 100), "100");
        EXPECT_EQ (release->getText (release->getValueForText ("100.6"), 100), "101");
    }
}

//==============================================================================
struct LayoutCase
{
    const char* name;
    juce::AudioChannelSet in, out;
    bool supported;
};

TEST_P (HostedPlugin, AcceptsOnlyMatchingMonoOrStereoLayouts)
{
    using Set = juce::AudioChannelSet;
    const LayoutCase cases[] {
        { "stereo to stereo", Set::stereo(),        Set::stereo(),        true },
        { "mono to mono",     Set::mono(),          Set::mono(),          true },
        { "mono to stereo",   Set::mono(),          Set::stereo(),        false },
        { "stereo to mono",   Set::stereo(),        Set::mono(),          false },
        { "input disabled",   Set::disabled(),      Set::stereo(),        false },
        { "LCR",              Set::createLCR(),     Set::createLCR(),     false },
        { "5.1",              Set::create5point1(), Set::create5point1(), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto instance = load();
        ASSERT_NE (instance, nullptr);

        const auto applied = setLayout (*instance, c.in, c.out);

        if (GetParam() == Format::lv2)
        {
            // An LV2 bundle declares its ports once: only the stereo pair can be connected.
            EXPECT_EQ (applied, c.in == Set::stereo() && c.out == Set::stereo());
        }
        else if (c.in.isDisabled())
        {
            // VST3 lets a host deactivate any bus; the plug-in must then be fed silence, not garbage.
            if (applied)
            {
                instance->prepareToPlay (48000.0, 512);
                auto io = sine (2, 512, 48000.0, 1000.0, 0.5f);
                render (*instance, io, fixedBlocks (512));
                EXPECT_EQ (io.getMagnitude (0, 512), 0.0f);
                instance->releaseResources();
            }
        }
        else
        {
            EXPECT_EQ (applied, c.supported);
        }

        if (applied && c.supported)
        {
            EXPECT_EQ (instance->getTotalNumInputChannels(), c.in.size());
            EXPECT_EQ (instance->getTotalNumOutputChannels(), c.out.size());
        }
        else if (! applied)
        {
            EXPECT_EQ (instance->getTotalNumOutputChannels(), 2) << "a refused layout leaves the old one";
        }
    }
}

//==============================================================================
TEST_P (HostedPlugin, RendersCleanOutputAtEveryRateAndBlockSize)
{
    constexpr int maxBlock = 4096;

    for (const auto sampleRate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (juce::String (sampleRate) + " Hz");
        auto instance = load (sampleRate, maxBlock);
        ASSERT_NE (instance, nullptr);

        set (*instance, "threshold", "-30");
        set (*instance, "ratio", "8");
        set (*instance, "attack", "1");
        set (*instance, "release", "200");
        set (*instance, "makeup", "-6");
        instance->prepareToPlay (sampleRate, maxBlock);

        // Loud programme, then values just above the smallest normal float, then silence: a gain
        // below 1 on the tiny values, or a decaying state, would give denormals without the guard.
        const auto seconds = [sampleRate] (double s) { return (int) (s * sampleRate); };
        const int length = seconds (2.0);
        juce::AudioBuffer<float> io (2, length);
        juce::Random random (0x4b455354);

        for (int i = 0; i < length; ++i)
        {
            const auto t = i / sampleRate;
            const bool loud = t < 0.6 || (t >= 1.2 && t < 1.6);
            const bool tiny = (t >= 0.6 && t < 0.9) || t >= 1.6;

            for (int ch = 0; ch < 2; ++ch)
            {
                float v = 0.0f;

                if (loud)
                    v = 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 220.0 * t) + 0.3f * (random.nextFloat() - 0.5f);
                else if (tiny)
                    v = (random.nextBool() ? 1.0f : -1.0f) * std::numeric_limits<float>::min() * (1.0f + 3.0f * random.nextFloat());

                io.setSample (ch, i, v);
            }
        }

        // Sizes from 1 to the prepared maximum, changing on every call; both extremes come first.
        int call = 0;
        const auto nextBlockSize = [&]
        {
            const int n = call == 0 ? 1
                        : call == 1 ? maxBlock
                        : 1 + random.nextInt (random.nextBool() ? 32 : maxBlock);
            ++call;
            return n;
        };

        // Automation at block boundaries: contour and sidechain, mix and makeup, the host's bypass.
        struct Change { double at; const char* id; const char* text; };
        const Change schedule[] {
            { 0.3, "contour", "Deep" }, { 0.3, "sidechainFilterEnabled", "On" }, { 0.3, "sidechainFilterHz", "150" },
            { 1.0, "mix", "50" }, { 1.0, "makeup", "-24" }, { 1.3, "contour", "Cohesive" },
        };
        size_t nextChange = 0;
        bool bypassOn = false, bypassOff = false;

        render (*instance, io, nextBlockSize, [&] (int start)
        {
            const auto t = start / sampleRate;

            while (nextChange < std::size (schedule) && schedule[nextChange].at <= t)
            {
                set (*instance, schedule[nextChange].id, schedule[nextChange].text);
                ++nextChange;
            }

            if (! bypassOn && t >= 1.65)
            {
                setBypass (*instance, true);
                bypassOn = true;
            }

            if (! bypassOff && t >= 1.8)
            {
                setBypass (*instance, false);
                bypassOff = true;
            }
        });

        EXPECT_GT (call, 2);
        int bad = 0, firstBad = -1;

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length; ++i)
                if (! isCleanSample (io.getSample (ch, i)) && bad++ == 0)
                    firstBad = i;

        EXPECT_EQ (bad, 0) << "first at sample " << firstBad << ": " << io.getSample (0, juce::jmax (0, firstBad));
        EXPECT_GT (io.getMagnitude (0, seconds (1.2), seconds (0.4)), 0.01f) << "the programme must come through";
        instance->releaseResources();
    }
}

//==============================================================================
// Gain reduction of the 6 dB soft knee for a level `over` dB above the threshold.
double staticGainReductionDb (double over, double ratio)
{
    const auto slope = 1.0 - 1.0 / juce::jmax (ratio, 1.0);

    if (over <= -3.0)
        return 0.0;

    if (over >= 3.0)
        return slope * over;

    return slope * (over + 3.0) * (over + 3.0) / 12.0;
}

struct CurveCase
{
    float thresholdDb, ratio, levelDb, makeupDb, mixPercent;
};

TEST_P (HostedPlugin, CompressesASineAsTheStaticCurveSays)
{
    const CurveCase cases[] {
        { -24.0f,  4.0f,  -6.0f,  0.0f, 100.0f },  // well above the knee
        { -12.0f,  2.0f, -12.0f,  0.0f, 100.0f },  // knee centre: 0.75 x slope
        { -20.0f, 10.0f, -18.0f,  0.0f, 100.0f },  // inside the knee
        { -15.0f,  4.0f, -12.0f,  0.0f, 100.0f },  // upper knee join
        { -15.0f,  4.0f, -18.0f,  0.0f, 100.0f },  // lower knee join: untouched
        { -10.0f,  8.0f, -20.0f,  6.0f, 100.0f },  // below the threshold, makeup only
        { -40.0f,  1.0f,  -6.0f, -3.0f, 100.0f },  // ratio 1 never reduces
        { -30.0f, 20.0f,  -3.0f, 12.0f, 100.0f },  // steepest ratio with makeup
        { -24.0f,  4.0f,  -6.0f,  0.0f,  50.0f },  // half dry, half compressed
    };

    constexpr double sampleRate = 48000.0;
    const int length = (int) sampleRate;       // 1 s: the 1 s release has long settled on the peaks
    const int tail = (int) (0.1 * sampleRate); // measured over the last 100 ms

    for (const auto& layout : { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono() })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (layout.getDescription() + juce::String::formatted (": threshold %g, ratio %g, level %g, makeup %g, mix %g",
                                                                             c.thresholdDb, c.ratio, c.levelDb, c.makeupDb, c.mixPercent));
            auto instance = load (sampleRate, 512);
            ASSERT_NE (instance, nullptr);

            if (! setLayout (*instance, layout, layout))
            {
                ASSERT_NE (layout, juce::AudioChannelSet::stereo());
                break; // this format cannot host the layout; covered by the layout test
            }

            // Fastest attack and slowest release keep the peak detector on the sine's peaks.
            set (*instance, "threshold", juce::String (c.thresholdDb));
            set (*instance, "ratio", juce::String (c.ratio));
            set (*instance, "makeup", juce::String (c.makeupDb));
            set (*instance, "mix", juce::String (c.mixPercent));
            set (*instance, "attack", "0.1");
            set (*instance, "release", "1000");
            set (*instance, "contour", "Transparent");
            instance->prepareToPlay (sampleRate, 512);

            // 1 kHz at 48 kHz puts a sample exactly on every peak.
            const auto peak = juce::Decibels::decibelsToGain (c.levelDb);
            const auto input = sine (layout.size(), length, sampleRate, 1000.0, peak);
            auto io = input;
            render (*instance, io, fixedBlocks (512));
            instance->releaseResources();

            const auto reduction = staticGainReductionDb (c.levelDb - c.thresholdDb, c.ratio);
            const auto wet = std::pow (10.0, (c.makeupDb - reduction) / 20.0);
            const auto mix = c.mixPercent / 100.0;
            const auto expectedDb = 20.0 * std::log10 ((1.0 - mix) + mix * wet);

            for (int ch = 0; ch < layout.size(); ++ch)
            {
                const auto gainDb = rmsDb (io, ch, length - tail, tail) - rmsDb (input, ch, length - tail, tail);
                EXPECT_NEAR (gainDb, expectedDb, 0.05) << "channel " << ch;
            }
        }
    }
}

//==============================================================================
TEST_P (HostedPlugin, HostBypassCrossfadesToTheUntouchedInput)
{
    constexpr double sampleRate = 48000.0;
    constexpr int block = 64;
    const int crossfade = (int) std::floor (0.015 * sampleRate);

    auto instance = load (sampleRate, block);
    ASSERT_NE (instance, nullptr);
    set (*instance, "threshold", "-30");
    set (*instance, "ratio", "8");
    instance->prepareToPlay (sampleRate, block);

    const int length = (int) (0.2 * sampleRate);
    juce::AudioBuffer<float> input (2, length);
    juce::Random random (7);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            input.setSample (ch, i, random.nextFloat() - 0.5f);

    const int switchOn = 50 * block;   // well into compression
    const int switchOff = 120 * block; // long after the crossfade
    auto io = input;
    render (*instance, io, fixedBlocks (block), [&] (int start)
    {
        if (start == switchOn)
            setBypass (*instance, true);

        if (start == switchOff)
            setBypass (*instance, false);
    });
    instance->releaseResources();

    const auto differs = [&] (int i)
    {
        return ! juce::exactlyEqual (io.getSample (0, i), input.getSample (0, i))
            || ! juce::exactlyEqual (io.getSample (1, i), input.getSample (1, i));
    };

    int lastDifference = -1;

    for (int i = switchOn; i < switchOff; ++i)
        if (differs (i))
            lastDifference = i;

    EXPECT_TRUE (differs (switchOn - 1)) << "the plug-in compresses before the switch";
    EXPECT_NEAR (lastDifference - switchOn, crossfade - 1, 1) << "the crossfade lasts 15 ms, then the input passes bit for bit";

    bool processingAgain = false;

    for (int i = switchOff + crossfade; i < length; ++i)
        processingAgain = processingAgain || differs (i);

    EXPECT_TRUE (processingAgain) << "switching bypass off brings the compressor back";
}

//==============================================================================
// The host sets the plug-in's own Bypass parameter, as automation or a generic editor does; for
// LV2 that is another control than the host's enable port, which stays at "enabled".
TEST_P (HostedPlugin, BypassParameterSetByTheHostBypasses)
{
    constexpr double sampleRate = 48000.0;
    constexpr int block = 512;

    auto instance = load (sampleRate, block);
    ASSERT_NE (instance, nullptr);
    auto* bypass = parameter (*instance, "bypass");
    ASSERT_NE (bypass, nullptr);
    instance->prepareToPlay (sampleRate, block);

    const auto input = sine (2, (int) (0.5 * sampleRate), sampleRate, 997.0, 0.9f);
    auto io = input;
    bypass->setValue (1.0f);
    render (*instance, io, fixedBlocks (block));
    instance->releaseResources();

    const int tail = input.getNumSamples() / 2;
    int differences = 0;

    for (int ch = 0; ch < 2; ++ch)
        for (int i = input.getNumSamples() - tail; i < input.getNumSamples(); ++i)
            differences += juce::exactlyEqual (io.getSample (ch, i), input.getSample (ch, i)) ? 0 : 1;

    EXPECT_EQ (differences, 0) << "last 250 ms: " << rmsDb (io, 0, input.getNumSamples() - tail, tail)
                               << " dB RMS, the input " << rmsDb (input, 0, input.getNumSamples() - tail, tail) << " dB";
}

//==============================================================================
TEST_P (HostedPlugin, AutomationFromAnotherThreadWhileAudioRunsTakesEffect)
{
    constexpr double sampleRate = 48000.0;
    constexpr int maxBlock = 1024;

    auto instance = load (sampleRate, maxBlock);
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (sampleRate, maxBlock);

    // Normalised targets are worked out here: text conversion may need the message thread.
    auto* makeup = parameter (*instance, "makeup");
    auto* ratio = parameter (*instance, "ratio");
    ASSERT_TRUE (makeup != nullptr && ratio != nullptr);
    const auto makeupPlus6 = makeup->getValueForText ("6");
    const auto ratioOne = ratio->getValueForText ("1");
    const auto& params = instance->getParameters();

    std::atomic<bool> stopRendering { false }, garbage { false };
    std::atomic<int> blocksRendered { 0 };
    std::atomic<bool> automationDone { false };

    std::thread renderThread ([&]
    {
        juce::Random random (11);
        juce::AudioBuffer<float> buffer (2, maxBlock);
        juce::MidiBuffer midi;
        double phase = 0.0;

        while (! stopRendering)
        {
            const int n = 1 + random.nextInt (maxBlock);
            buffer.setSize (2, n, false, false, true);

            for (int i = 0; i < n; ++i, phase += 1000.0 / sampleRate)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample (ch, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * phase));

            instance->processBlock (buffer, midi);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    if (! std::isfinite (buffer.getSample (ch, i)))
                        garbage = true;

            ++blocksRendered;
        }
    });

    std::thread automationThread ([&]
    {
        juce::Random random (13);

        for (int changes = 0; changes < 20000 || blocksRendered < 2000; ++changes)
        {
            params[random.nextInt (params.size())]->setValue (random.nextFloat());

            if (changes % 64 == 0)
                std::this_thread::yield();
        }

        // Defaults everywhere, then a plain gain of +6 dB: ratio 1 never compresses.
        for (auto* p : params)
            p->setValue (p->getDefaultValue());

        makeup->setValue (makeupPlus6);
        ratio->setValue (ratioOne);
        automationDone = true;
    });

    // The host's message thread stays responsive meanwhile; bounded, in case something hangs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);

    while (! automationDone && std::chrono::steady_clock::now() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    automationThread.join();
    const auto blocksAtEnd = blocksRendered.load();

    while (blocksRendered < blocksAtEnd + 10 && std::chrono::steady_clock::now() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    stopRendering = true;
    renderThread.join();

    ASSERT_TRUE (automationDone.load()) << "automation did not finish in time";
    EXPECT_FALSE (garbage.load()) << "NaN or infinity while parameters changed";

    // The last values set from the automation thread rule what comes out now.
    const int length = (int) (0.3 * sampleRate);
    const auto input = sine (2, length, sampleRate, 1000.0, 0.25f);
    auto io = input;
    render (*instance, io, fixedBlocks (maxBlock));
    instance->releaseResources();

    const int tail = (int) (0.1 * sampleRate);

    for (int ch = 0; ch < 2; ++ch)
        EXPECT_NEAR (rmsDb (io, ch, length - tail, tail) - rmsDb (input, ch, length - tail, tail), 6.0, 0.01) << "channel " << ch;
}

//==============================================================================
// Host state: the plug-in's own block travels inside each format's state (VST3: the component
// state in JUCE's hosting XML, followed by the client's private data; LV2: a string property).
struct HomeForThisTest
{
    HomeForThisTest()
    {
        const char* current = std::getenv ("HOME");
        previous = current != nullptr ? current : "";
        std::string pattern = "/tmp/kestrune-host-home-XXXXXX";

        if (::mkdtemp (pattern.data()) == nullptr)
            std::abort(); // never fall back to the real home

        folder = juce::File (pattern);
        ::setenv ("HOME", pattern.c_str(), 1);
    }

    ~HomeForThisTest()
    {
        ::setenv ("HOME", previous.c_str(), 1);
        folder.deleteRecursively();
    }

    std::string previous;
    juce::File folder;
};

juce::String lv2StateString (const juce::String& turtle, int& start, int& end)
{
    const juce::String marker = juce::String (KESTRUNE_LV2_URI) + ":StateString> \"";
    start = turtle.indexOf (marker);
    start = start < 0 ? -1 : start + marker.length();
    end = start < 0 ? -1 : turtle.indexOfChar (start, '"');
    return start < 0 || end < 0 ? juce::String() : turtle.substring (start, end);
}

/** The plug-in's own state block inside what the host saved. */
juce::MemoryBlock innerState (Format f, const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock bytes;

    if (f == Format::vst3)
    {
        const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());

        if (xml == nullptr || xml->getChildByName ("IComponent") == nullptr)
            return {};

        bytes.fromBase64Encoding (xml->getChildByName ("IComponent")->getAllSubText());
    }
    else
    {
        int start = 0, end = 0;
        bytes.fromBase64Encoding (lv2StateString (hostState.toString(), start, end));
    }

    // The block's length field gives its end; the VST3 client's private data follows it.
    if (bytes.getSize() < 9)
        return {};

    const auto size = 9 + (size_t) juce::ByteOrder::littleEndianInt (static_cast<const char*> (bytes.getData()) + 4);
    return size <= bytes.getSize() ? juce::MemoryBlock (bytes.getData(), size) : juce::MemoryBlock();
}

/** A VST3 host's saved state with the whole component state (the client's bytes) replaced. */
juce::MemoryBlock withComponentState (const juce::MemoryBlock& hostState, const juce::MemoryBlock& componentState)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    auto* component = xml->getChildByName ("IComponent");
    component->deleteAllTextElements();
    component->addTextElement (componentState.toBase64Encoding());

    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary (*xml, out);
    return out;
}

/** An LV2 host's saved state with the client's state string replaced by `text`. */
juce::MemoryBlock withStateString (const juce::MemoryBlock& hostState, const juce::String& text)
{
    const auto turtle = hostState.toString();
    int start = 0, end = 0;
    lv2StateString (turtle, start, end);
    const auto replaced = turtle.replaceSection (start, end - start, text);
    return juce::MemoryBlock (replaced.toRawUTF8(), replaced.getNumBytesAsUTF8());
}

juce::MemoryBlock componentState (const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock bytes;

    if (const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (auto* component = xml->getChildByName ("IComponent"))
            bytes.fromBase64Encoding (component->getAllSubText());

    return bytes;
}

/** What the host saved, with the plug-in's block replaced. */
juce::MemoryBlock withInnerState (Format f, const juce::MemoryBlock& hostState, const juce::MemoryBlock& inner)
{
    if (f == Format::vst3)
    {
        // The client's private data follows the plug-in's block and stays.
        const auto bytes = componentState (hostState);
        const auto oldInner = innerState (f, hostState);
        juce::MemoryBlock replaced (inner);
        replaced.append (static_cast<const char*> (bytes.getData()) + oldInner.getSize(), bytes.getSize() - oldInner.getSize());
        return withComponentState (hostState, replaced);
    }

    return withStateString (hostState, inner.toBase64Encoding());
}

juce::String slotValue (const juce::XmlElement& hostStateXml, const char* slot, const char* id)
{
    if (auto* s = hostStateXml.getChildByName (slot))
        if (auto* tree = s->getChildByName ("PARAMETERS"))
            for (auto* param : tree->getChildIterator())
                if (param->getStringAttribute ("id") == id)
                    return param->getStringAttribute ("value");

    return {};
}

TEST_P (HostedPlugin, StateWithBothSlotsAndBLiveSurvivesSaveAndRestore)
{
    HomeForThisTest home;
    auto first = load();
    ASSERT_NE (first, nullptr);

    // The A settings, then the B settings, as the host sets them.
    first->prepareToPlay (48000.0, 512);
    set (*first, "threshold", "-20");
    set (*first, "ratio", "3");
    run (*first);
    const auto savedA = saveState (*first);
    set (*first, "threshold", "-30");
    set (*first, "ratio", "8");
    set (*first, "mix", "50");
    run (*first);
    const auto savedB = saveState (*first);

    // The A/B switch belongs to the editor: put both into one state with B live, as it leaves them.
    const auto innerXml = [this] (const juce::MemoryBlock& hostState)
    {
        const auto inner = innerState (GetParam(), hostState);
        return juce::AudioProcessor::getXmlFromBinary (inner.getData(), (int) inner.getSize());
    };

    const auto xmlA = innerXml (savedA);
    const auto xmlB = innerXml (savedB);
    ASSERT_NE (xmlA, nullptr);
    ASSERT_NE (xmlB, nullptr);

    juce::XmlElement abState ("KestruneHostState");
    abState.setAttribute ("schemaVersion", 1);
    abState.setAttribute ("activeSlot", "B");
    abState.createNewChildElement ("ABSlotA")->addChildElement (new juce::XmlElement (*xmlA->getChildByName ("ABSlotA")->getChildByName ("PARAMETERS")));
    abState.createNewChildElement ("ABSlotB")->addChildElement (new juce::XmlElement (*xmlB->getChildByName ("ABSlotA")->getChildByName ("PARAMETERS")));
    juce::MemoryBlock abBlock;
    juce::AudioProcessor::copyXmlToBinary (abState, abBlock);

    const auto abHostState = withInnerState (GetParam(), savedB, abBlock);
    first->setStateInformation (abHostState.getData(), (int) abHostState.getSize());
    const auto saved = saveState (*first);

    const auto xml = innerXml (saved);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("activeSlot"), "B");
    EXPECT_EQ (slotValue (*xml, "ABSlotA", "threshold"), "-20.0");
    EXPECT_EQ (slotValue (*xml, "ABSlotA", "ratio"), "3.0");
    EXPECT_EQ (slotValue (*xml, "ABSlotB", "threshold"), "-30.0");
    EXPECT_EQ (slotValue (*xml, "ABSlotB", "mix"), "50.0");

    // A new instance, as when the project is opened again.
    auto second = load();
    ASSERT_NE (second, nullptr);
    second->setStateInformation (saved.getData(), (int) saved.getSize());

    second->prepareToPlay (48000.0, 512);
    run (*second);

    for (const auto& [id, value] : { std::pair { "threshold", -30.0f }, std::pair { "ratio", 8.0f }, std::pair { "mix", 50.0f } })
    {
        if (auto* p = parameter (*second, id))
        {
            EXPECT_NEAR (p->getCurrentValueAsText().getFloatValue(), value, 1e-3f) << id;
        }
    }

    EXPECT_EQ (saveState (*second), saved);
}

//==============================================================================
// A project from outside may hold anything. Each format's client reads sizes from the data before
// it hands the plug-in its block: a crafted size must leave the host running and the instance as it was.
struct CraftedState
{
    const char* name;
    std::function<juce::MemoryBlock (const juce::MemoryBlock& savedHostState, const juce::MemoryBlock& otherSettings)> make;
};

std::vector<CraftedState> craftedStates (Format f)
{
    if (f == Format::lv2)
    {
        // The LV2 client's string is JUCE's base64 form, "<size>.<characters>".
        const auto declaring = [] (const juce::String& size)
        {
            return [size] (const juce::MemoryBlock& saved, const juce::MemoryBlock&)
            {
                return withStateString (saved, size + ".abc");
            };
        };

        return {
            { "negative size", declaring ("-5") },
            { "size that wraps to negative", declaring ("4294967291") },
            { "valid settings under a size beyond the text", [] (const juce::MemoryBlock& saved, const juce::MemoryBlock& other)
              {
                  const auto text = other.toBase64Encoding();
                  const auto dot = text.indexOfChar ('.');
                  return withStateString (saved, juce::String ((juce::int64) other.getSize() + 1000000) + text.substring (dot));
              } },
        };
    }

    // The VST3 client's bytes end with its private data: an int64 zero, the data, the data's size
    // as an int64, then "JUCEPrivateData". Here valid settings come first and the size lies.
    const auto claiming = [] (juce::uint64 claimedSize)
    {
        return [claimedSize] (const juce::MemoryBlock& saved, const juce::MemoryBlock& other)
        {
            constexpr size_t total = 988;
            const juce::String identifier ("JUCEPrivateData");
            juce::MemoryOutputStream bytes;
            bytes.write (other.getData(), other.getSize());
            bytes.writeRepeatedByte (0, total - other.getSize() - sizeof (juce::int64) - (size_t) identifier.length());
            bytes.writeInt64 ((juce::int64) claimedSize);
            bytes.write (identifier.toRawUTF8(), (size_t) identifier.length());
            return withComponentState (saved, bytes.getMemoryBlock());
        };
    };

    return {
        { "988 bytes claiming 2,134,753,916", claiming (2134753916u) },
        // What is left after the claimed trailer wraps to exactly 1 GiB: far past the data's end.
        { "988 bytes claiming a size that leaves 1 GiB", claiming (988u - 31u + 0x100000000u - 0x40000000u) },
    };
}

TEST_P (HostedPlugin, CraftedStateSizesAreRefusedAndTheSettingsStay)
{
    HomeForThisTest home;

    // Other settings in a valid block of the plug-in's own: what a crafted size must not smuggle in.
    juce::MemoryBlock otherSettings;
    {
        juce::XmlElement parameters ("PARAMETERS");
        auto* threshold = parameters.createNewChildElement ("PARAM");
        threshold->setAttribute ("id", "threshold");
        threshold->setAttribute ("value", -30.0);
        auto* ratio = parameters.createNewChildElement ("PARAM");
        ratio->setAttribute ("id", "ratio");
        ratio->setAttribute ("value", 8.0);
        juce::AudioProcessor::copyXmlToBinary (parameters, otherSettings);
    }

    for (const auto& crafted : craftedStates (GetParam()))
    {
        SCOPED_TRACE (crafted.name);
        auto instance = load();
        ASSERT_NE (instance, nullptr);
        instance->prepareToPlay (48000.0, 512);
        set (*instance, "threshold", "-20");
        set (*instance, "ratio", "3");
        run (*instance);
        const auto before = saveState (*instance);

        const auto hostState = crafted.make (before, otherSettings);
        instance->setStateInformation (hostState.getData(), (int) hostState.getSize());
        run (*instance);

        for (const auto& [id, value] : { std::pair { "threshold", -20.0f }, std::pair { "ratio", 3.0f } })
        {
            if (auto* p = parameter (*instance, id))
            {
                EXPECT_NEAR (p->getCurrentValueAsText().getFloatValue(), value, 1e-3f) << id;
            }
        }

        EXPECT_EQ (innerState (GetParam(), saveState (*instance)).toString(), innerState (GetParam(), before).toString());
        instance->releaseResources();
    }
}

//==============================================================================
// A host's automation may hold anything, NaN included. One block of it must leave no trace: the
// plug-in keeps the value it had, in its sound and in what the host saves meanwhile.
TEST_P (HostedPlugin, OneBlockOfNaNAutomationLeavesNoTrace)
{
    constexpr double sampleRate = 48000.0;
    constexpr int block = 256;
    constexpr int nanBlock = 20;
    const int length = (int) (2.0 * sampleRate);
    const int settledFrom = (nanBlock + 1) * block + (int) sampleRate; // a second after the NaN
    const auto input = sine (2, length, sampleRate, 1000.0, 0.9f);

    // Default settings with the sidechain filter on, so that its cutoff is in play too.
    const auto renderWith = [&] (const char* contour, const std::function<void (juce::AudioPluginInstance&, int)>& beforeBlock)
    {
        auto io = input;
        auto instance = load (sampleRate, block);

        if (instance == nullptr)
            return io;

        set (*instance, "contour", contour);
        set (*instance, "sidechainFilterEnabled", "On");
        instance->prepareToPlay (sampleRate, block);
        render (*instance, io, fixedBlocks (block), [&] (int start) { beforeBlock (*instance, start / block); });
        instance->releaseResources();
        return io;
    };

    for (const auto* contour : { "Transparent", "Cohesive", "Deep" })
    {
        const auto reference = renderWith (contour, [] (juce::AudioPluginInstance&, int) {});

        for (const auto& e : expectedParameters())
        {
            if (! e.choices.isEmpty())
                continue;

            SCOPED_TRACE (juce::String (contour) + ", " + e.id + " at NaN for one block");
            juce::String valueSavedMeanwhile;
            float old = 0.0f;

            const auto io = renderWith (contour, [&] (juce::AudioPluginInstance& instance, int blockIndex)
            {
                auto* p = parameter (instance, e.id);

                if (p == nullptr)
                    return;

                if (blockIndex == nanBlock)
                {
                    old = p->getValue();
                    p->setValue (std::numeric_limits<float>::quiet_NaN());
                }
                else if (blockIndex == nanBlock + 1)
                {
                    const auto inner = innerState (GetParam(), saveState (instance));
                    if (const auto xml = juce::AudioProcessor::getXmlFromBinary (inner.getData(), (int) inner.getSize()))
                        valueSavedMeanwhile = slotValue (*xml, "ABSlotA", e.id);

                    p->setValue (old);
                }
            });

            EXPECT_NEAR (valueSavedMeanwhile.getFloatValue(), e.defaultValue, 1.0e-4f) << "saved during the NaN: " << valueSavedMeanwhile;

            int bad = 0;
            float largestDifference = 0.0f;

            for (int ch = 0; ch < 2; ++ch)
            {
                for (int i = 0; i < length; ++i)
                    bad += isCleanSample (io.getSample (ch, i)) ? 0 : 1;

                for (int i = settledFrom; i < length; ++i)
                {
                    const auto difference = std::abs (io.getSample (ch, i) - reference.getSample (ch, i));

                    if (! (difference <= largestDifference)) // NaN counts as the largest
                        largestDifference = difference;
                }
            }

            EXPECT_EQ (bad, 0) << "NaN, infinite or subnormal samples";
            EXPECT_LE (largestDifference, 1.0e-6f) << "last second: " << rmsDb (io, 0, settledFrom, length - settledFrom)
                                                   << " dB, without the NaN " << rmsDb (reference, 0, settledFrom, length - settledFrom) << " dB";
        }
    }
}

//==============================================================================
// The LV2 bundle's Turtle as an LV2 host reads it, through lilv (as Debian's lv2info does): the
// author's mail is a mailto: address, not a file inside the bundle.
TEST (Lv2Bundle, NamesTheAuthorWithAMailtoAddress)
{
    const std::unique_ptr<LilvWorld, decltype (&lilv_world_free)> world (lilv_world_new(), lilv_world_free);
    const auto node = [] (LilvNode* n) { return std::unique_ptr<LilvNode, decltype (&lilv_node_free)> (n, lilv_node_free); };
    const auto text = [] (const LilvNode* n) { return std::string (n != nullptr ? lilv_node_as_string (n) : "(none)"); };

    const auto bundle = node (lilv_new_file_uri (world.get(), nullptr, (juce::String (KESTRUNE_LV2_BUNDLE) + "/").toRawUTF8()));
    lilv_world_load_bundle (world.get(), bundle.get());
    const auto uri = node (lilv_new_uri (world.get(), KESTRUNE_LV2_URI));
    const auto* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world.get()), uri.get());
    ASSERT_NE (plugin, nullptr);

    const auto mail = node (lilv_plugin_get_author_email (plugin));
    EXPECT_EQ (text (mail.get()), "mailto:support@orvendal.example");
    EXPECT_EQ (text (node (lilv_plugin_get_author_name (plugin)).get()), "Orvendal Audio");
    EXPECT_EQ (text (node (lilv_plugin_get_author_homepage (plugin)).get()), "https://orvendal.example");
}

//==============================================================================
// The VST3 interfaces of the hosted bundle, each released when its holder goes.
struct ComRelease
{
    void operator() (Steinberg::FUnknown* object) const { object->release(); }
};

template <typename Interface>
using ComPtr = std::unique_ptr<Interface, ComRelease>;

template <typename Interface>
ComPtr<Interface> queryVst3 (Steinberg::FUnknown* object, const Steinberg::TUID iid)
{
    void* result = nullptr;

    if (object == nullptr || object->queryInterface (iid, &result) != Steinberg::kResultOk)
        return nullptr;

    return ComPtr<Interface> (static_cast<Interface*> (result));
}

// JUCE's hosting hands out the component; the rest is reached from there.
Steinberg::Vst::IComponent* vst3Component (juce::AudioPluginInstance& instance)
{
    struct Visitor final : public juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    };

    Visitor visitor;
    instance.getExtensions (visitor);
    return visitor.component;
}

//==============================================================================
constexpr double kStopRate = 48000.0;
constexpr int kStopBlock = 512;

/** A plain value for the plug-in: LV2 hosts send the number, VST3 hosts what the text maps to. */
struct Setting
{
    const char* id;
    const char* text;
    float plain;
};

/** One instance driven the way a host drives it, in blocks of kStopBlock. */
class DrivenInstance
{
public:
    virtual ~DrivenInstance() = default;
    /** In effect from the next block. */
    virtual void change (const std::vector<Setting>& settings) = 0;
    virtual void render (juce::AudioBuffer<float>& io) = 0;
    /** The host stops processing and starts again, as on a locate or before an export. */
    virtual void stopAndRestart() = 0;
};

/** VST3 through JUCE's hosting; the stop is the host's setProcessing (false) then (true). */
class HostedVst3 final : public DrivenInstance
{
public:
    explicit HostedVst3 (std::unique_ptr<juce::AudioPluginInstance> i)
        : instance (std::move (i)),
          processor (queryVst3<Steinberg::Vst::IAudioProcessor> (vst3Component (*instance), Steinberg::Vst::IAudioProcessor_iid))
    {
        EXPECT_NE (processor, nullptr);
        instance->prepareToPlay (kStopRate, kStopBlock);
    }

    ~HostedVst3() override { instance->releaseResources(); }

    void change (const std::vector<Setting>& settings) override
    {
        for (const auto& s : settings)
            for (auto* p : instance->getParameters())
                if (hostId (*p) == vst3ParameterNumber (s.id))
                    p->setValue (p->getValueForText (s.text));
    }

    void render (juce::AudioBuffer<float>& io) override
    {
        juce::MidiBuffer midi;

        for (int start = 0; start < io.getNumSamples(); start += kStopBlock)
        {
            juce::AudioBuffer<float> block (io.getArrayOfWritePointers(), io.getNumChannels(), start,
                                            juce::jmin (kStopBlock, io.getNumSamples() - start));
            instance->processBlock (block, midi);
        }
    }

    void stopAndRestart() override
    {
        // Below JUCE's hosting, whose own reset() deactivates and prepares again.
        processor->setProcessing (false);
        processor->setProcessing (true);
    }

private:
    std::unique_ptr<juce::AudioPluginInstance> instance;
    ComPtr<Steinberg::Vst::IAudioProcessor> processor;
};

/** The LV2 bundle run through lilv alone, as a plain LV2 host runs it: JUCE's hosting builds a new
    instance whenever it prepares, which would hide what activate must do. */
class PlainLv2Host final : public DrivenInstance
{
public:
    PlainLv2Host()
    {
        const auto bundle = lilv_new_file_uri (world, nullptr, (juce::String (KESTRUNE_LV2_BUNDLE) + "/").toRawUTF8());
        lilv_world_load_bundle (world, bundle);
        lilv_node_free (bundle);
        const auto uri = lilv_new_uri (world, KESTRUNE_LV2_URI);
        const auto* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        lilv_node_free (uri);

        if (plugin == nullptr)
        {
            ADD_FAILURE() << "lilv finds no plug-in in " << KESTRUNE_LV2_BUNDLE;
            return;
        }

        // What JUCE's LV2 client requires: urid:map, the options with the largest block, and a
        // bounded block length.
        options[0] = { LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__maxBlockLength), sizeof (maxBlock), map (LV2_ATOM__Int), &maxBlock };
        const LV2_Feature* const features[] { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };
        instance = lilv_plugin_instantiate (plugin, kStopRate, features);

        if (instance == nullptr)
        {
            ADD_FAILURE() << "the plug-in refused to instantiate";
            return;
        }

        // Ports by the symbols in the bundle's dsp.ttl; the optional control ports stay unconnected.
        const auto connect = [&] (const char* symbol, void* data)
        {
            const auto node = lilv_new_string (world, symbol);
            const auto* port = lilv_plugin_get_port_by_symbol (plugin, node);
            lilv_node_free (node);
            ASSERT_NE (port, nullptr) << symbol;
            lilv_instance_connect_port (instance, lilv_port_get_index (plugin, port), data);
        };

        connect ("audio_in_1", inputs.getWritePointer (0));
        connect ("audio_in_2", inputs.getWritePointer (1));
        connect ("audio_out_1", outputs.getWritePointer (0));
        connect ("audio_out_2", outputs.getWritePointer (1));
        connect ("in", eventsIn.data());
        connect ("out", eventsOut.data());

        const auto enabled = lilv_new_string (world, "enabled");
        const auto* enabledPort = lilv_plugin_get_port_by_symbol (plugin, enabled);
        lilv_node_free (enabled);
        EXPECT_NE (enabledPort, nullptr) << "enabled";

        if (enabledPort != nullptr)
            enabledPortIndex = lilv_port_get_index (plugin, enabledPort);

        lilv_instance_activate (instance);
    }

    ~PlainLv2Host() override
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }

        lilv_world_free (world);
    }

    void change (const std::vector<Setting>& settings) override
    {
        pending.insert (pending.end(), settings.begin(), settings.end());
    }

    void render (juce::AudioBuffer<float>& io) override
    {
        if (instance == nullptr)
            return;

        for (int start = 0; start < io.getNumSamples(); start += kStopBlock)
        {
            const auto n = juce::jmin (kStopBlock, io.getNumSamples() - start);

            for (int ch = 0; ch < 2; ++ch)
                inputs.copyFrom (ch, 0, io, ch, start, n);

            writeEvents();
            lilv_instance_run (instance, (uint32_t) n);
            readEvents();

            for (int ch = 0; ch < 2; ++ch)
                io.copyFrom (ch, start, outputs, ch, 0, n);
        }
    }

    void stopAndRestart() override
    {
        lilv_instance_deactivate (instance);
        lilv_instance_activate (instance);
    }

    /** The host's enable port (lv2:enabled) reads *value from the next block; nullptr disconnects it. */
    void connectEnabledPort (const float* value)
    {
        if (instance != nullptr && enabledPortIndex != noPort)
            lilv_instance_connect_port (instance, enabledPortIndex, const_cast<float*> (value));
    }

    /** How many Bypass patch:Set messages the plug-in sent since the last call. */
    int takeBypassMessages() { return std::exchange (bypassMessages, 0); }

private:
    // The pending changes as patch:Set messages on the control input; the output gets room to write.
    void writeEvents()
    {
        LV2_Atom_Forge forge;
        lv2_atom_forge_init (&forge, &urids);
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (eventsIn.data()), eventsIn.size() * sizeof (eventsIn[0]));
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);

        for (const auto& s : pending)
        {
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_frame_time (&forge, 0);
            lv2_atom_forge_object (&forge, &object, 0, map (LV2_PATCH__Set));
            lv2_atom_forge_key (&forge, map (LV2_PATCH__property));
            lv2_atom_forge_urid (&forge, map ((juce::String (KESTRUNE_LV2_URI) + ":" + s.id).toRawUTF8()));
            lv2_atom_forge_key (&forge, map (LV2_PATCH__value));
            lv2_atom_forge_float (&forge, s.plain);
            lv2_atom_forge_pop (&forge, &object);
        }

        lv2_atom_forge_pop (&forge, &sequence);
        pending.clear();

        auto* out = reinterpret_cast<LV2_Atom*> (eventsOut.data());
        out->type = map (LV2_ATOM__Chunk);
        out->size = (uint32_t) (eventsOut.size() * sizeof (eventsOut[0]) - sizeof (LV2_Atom));
    }

    void readEvents()
    {
        const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*> (eventsOut.data());

        if (sequence->atom.type != map (LV2_ATOM__Sequence))
            return;

        const auto bypass = map ((juce::String (KESTRUNE_LV2_URI) + ":bypass").toRawUTF8());

        for (const auto* event = lv2_atom_sequence_begin (&sequence->body);
             ! lv2_atom_sequence_is_end (&sequence->body, sequence->atom.size, event);
             event = lv2_atom_sequence_next (event))
        {
            if (event->body.type != map (LV2_ATOM__Object))
                continue;

            const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
            const LV2_Atom* property = nullptr;
            lv2_atom_object_get (object, map (LV2_PATCH__property), &property, 0);

            if (object->body.otype == map (LV2_PATCH__Set) && property != nullptr && property->type == map (LV2_ATOM__URID)
                && reinterpret_cast<const LV2_Atom_URID*> (property)->body == bypass)
                ++bypassMessages;
        }
    }

    LV2_URID map (const char* uri)
    {
        const auto it = std::find (uriNames.begin(), uriNames.end(), uri);

        if (it != uriNames.end())
            return (LV2_URID) (it - uriNames.begin() + 1);

        uriNames.emplace_back (uri);
        return (LV2_URID) uriNames.size();
    }

    std::vector<std::string> uriNames;
    LV2_URID_Map urids { this, [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<PlainLv2Host*> (h)->map (uri); } };
    LV2_URID_Unmap unmapper { this, [] (LV2_URID_Unmap_Handle h, LV2_URID urid)
                              {
                                  const auto& names = static_cast<PlainLv2Host*> (h)->uriNames;
                                  return urid >= 1 && urid <= names.size() ? names[urid - 1].c_str() : nullptr;
                              } };
    int32_t maxBlock = kStopBlock;
    LV2_Options_Option options[2] {};
    LV2_Feature mapFeature { LV2_URID__map, &urids };
    LV2_Feature unmapFeature { LV2_URID__unmap, &unmapper };
    LV2_Feature optionsFeature { LV2_OPTIONS__options, options };
    LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };

    LilvWorld* world = lilv_world_new();
    LilvInstance* instance = nullptr;
    juce::AudioBuffer<float> inputs { 2, kStopBlock }, outputs { 2, kStopBlock };
    std::vector<uint64_t> eventsIn = std::vector<uint64_t> (2048), eventsOut = std::vector<uint64_t> (2048); // 16 KiB, 8-byte aligned
    std::vector<Setting> pending;
    static constexpr uint32_t noPort = ~0u;
    uint32_t enabledPortIndex = noPort;
    int bypassMessages = 0;
};

struct StopCase
{
    const char* name;
    std::vector<Setting> changedJustBeforeTheStop;
};

// After loud noise the host stops and restarts processing; a quiet tone follows. It must come out
// as from a fresh instance with the same settings: nothing of the noise may duck it.
TEST_P (HostedPlugin, StopAndRestartReturnsTheCompressorToRest)
{
    const StopCase cases[] {
        { "default settings", {} },
        // Every ramp and follower mid-way at the stop: they rest at the new values, as a fresh
        // instance set to them would.
        { "settings changed in the last block before the stop",
          { { "threshold", "-30", -30.0f }, { "ratio", "8", 8.0f }, { "attack", "1", 1.0f }, { "release", "300", 300.0f },
            { "makeup", "6", 6.0f }, { "mix", "60", 60.0f }, { "contour", "Deep", 2.0f },
            { "sidechainFilterEnabled", "On", 1.0f }, { "sidechainFilterHz", "200", 200.0f } } },
    };

    const auto make = [this]() -> std::unique_ptr<DrivenInstance>
    {
        if (GetParam() == Format::vst3)
            return std::make_unique<HostedVst3> (load (kStopRate, kStopBlock));

        return std::make_unique<PlainLv2Host>();
    };

    const auto loudNoise = [] (int numSamples, int seed)
    {
        juce::AudioBuffer<float> b (2, numSamples);
        juce::Random random (seed);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < numSamples; ++i)
                b.setSample (ch, i, 0.9f * (2.0f * random.nextFloat() - 1.0f));

        return b;
    };

    const auto tone = sine (2, (int) (0.5 * kStopRate), kStopRate, 1000.0, 0.05f);
    const int first100ms = (int) (0.1 * kStopRate);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto restarted = make();
        auto loud = loudNoise ((int) (3.0 * kStopRate) - kStopBlock, 1);
        auto lastLoudBlock = loudNoise (kStopBlock, 2);
        restarted->render (loud);
        restarted->change (c.changedJustBeforeTheStop);
        restarted->render (lastLoudBlock);
        restarted->stopAndRestart();
        auto afterRestart = tone;
        restarted->render (afterRestart);

        auto fresh = make();
        fresh->change (c.changedJustBeforeTheStop);
        auto fromRest = tone;
        fresh->render (fromRest);

        float largestDifference = 0.0f;
        double deepestDipDb = 0.0;

        for (int ch = 0; ch < 2; ++ch)
        {
            for (int i = 0; i < tone.getNumSamples(); ++i)
            {
                const auto a = afterRestart.getSample (ch, i), b = fromRest.getSample (ch, i);
                largestDifference = juce::jmax (largestDifference, std::abs (a - b));

                if (std::abs (b) > 1.0e-3f)
                    deepestDipDb = juce::jmin (deepestDipDb, 20.0 * std::log10 (std::abs ((double) a / (double) b)));
            }
        }

        EXPECT_EQ (largestDifference, 0.0f)
            << "against a fresh instance: first 100 ms " << rmsDb (afterRestart, 0, 0, first100ms) - rmsDb (fromRest, 0, 0, first100ms)
            << " dB, one sample down to " << deepestDipDb << " dB";
        EXPECT_GT (fromRest.getMagnitude (0, 0, tone.getNumSamples()), 0.01f) << "the tone comes through";
    }
}

//==============================================================================
/** One stretch of a plain LV2 host's run: what the host changes at its start, and what must be heard
    at its end. */
struct BypassStep
{
    enum class Before { nothing, restart, disconnectPort };

    std::optional<float> port;   // the enable port's new value (the port stays as it was without one)
    std::optional<float> bypass; // a patch:Set of the Bypass property in the step's first block
    bool bypassed;
    Before before = Before::nothing; // restart: deactivate and activate
};

struct BypassCase
{
    const char* name;
    bool portConnected;
    std::vector<BypassStep> steps;
};

// The plug-in's Bypass parameter, set by the host (or by the plug-in's own switch, which sets the
// same parameter), and the host's enable port: whichever changed last is heard, and a port that
// does not change leaves the parameter alone.
TEST (PlainLv2Host, BypassFollowsTheLastChangeOfTheParameterOrTheEnablePort)
{
    const BypassCase cases[] {
        { "the host's Bypass with the port unconnected", false,
          { { {}, 1.0f, true }, { {}, {}, true }, { {}, 0.0f, false } } },
        { "the host's Bypass while the port stays at 1", true,
          { { 1.0f, {}, false }, { {}, 1.0f, true }, { {}, {}, true }, { {}, {}, true }, { {}, 0.0f, false } } },
        { "the port going to 0 and back to 1", true,
          { { 1.0f, {}, false }, { 0.0f, {}, true }, { {}, {}, true }, { 1.0f, {}, false }, { {}, {}, false } } },
        { "a host that starts the plug-in disabled", true,
          { { 0.0f, {}, true }, { 1.0f, {}, false } } },
        { "a restored Bypass with the port at its default of 1", true,
          { { 1.0f, 1.0f, true }, { {}, {}, true }, { 0.0f, {}, true }, { 1.0f, {}, false } } },
        { "the host's Bypass cleared while the port stays at 0, then a restart", true,
          { { 0.0f, {}, true }, { {}, 0.0f, false }, { {}, {}, false }, { {}, {}, false, BypassStep::Before::restart },
            { {}, 1.0f, true } } },
        { "the port at 0, then disconnected", true,
          { { 0.0f, {}, true }, { {}, {}, true, BypassStep::Before::disconnectPort }, { {}, 0.0f, false } } },
    };

    const int stepLength = (int) (0.25 * kStopRate);
    const int crossfade = (int) std::floor (0.015 * kStopRate);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PlainLv2Host host;
        float port = 1.0f;

        if (c.portConnected)
            host.connectEnabledPort (&port);

        const auto input = sine (2, stepLength * (int) c.steps.size(), kStopRate, 997.0, 0.9f);

        for (const auto [index, step] : juce::enumerate (c.steps))
        {
            SCOPED_TRACE ("step " + std::to_string (index + 1));

            if (step.before == BypassStep::Before::restart)
                host.stopAndRestart();

            if (step.before == BypassStep::Before::disconnectPort)
                host.connectEnabledPort (nullptr);

            if (step.port)
                port = *step.port;

            if (step.bypass)
                host.change ({ { "bypass", "", *step.bypass } });

            const auto start = (int) index * stepLength;
            juce::AudioBuffer<float> io (2, stepLength);

            for (int ch = 0; ch < 2; ++ch)
                io.copyFrom (ch, 0, input, ch, start, stepLength);

            host.render (io);

            int lastDifference = -1;

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < stepLength; ++i)
                    if (! juce::exactlyEqual (io.getSample (ch, i), input.getSample (ch, start + i)))
                        lastDifference = juce::jmax (lastDifference, i);

            const auto gainDb = rmsDb (io, 0, stepLength / 2, stepLength / 2) - rmsDb (input, 0, start + stepLength / 2, stepLength / 2);

            if (step.bypassed)
                EXPECT_LT (lastDifference, crossfade) << "the input passes bit for bit once the crossfade is done; gain " << gainDb << " dB";
            else
                EXPECT_LT (gainDb, -3.0) << "the compressor works on the 0.9 sine";

            // Only a change is reported: one message at most for the step's one change.
            EXPECT_LE (host.takeBypassMessages(), 1) << "Bypass messages to the host in " << (stepLength + kStopBlock - 1) / kStopBlock << " blocks";
        }
    }
}

//==============================================================================
class Vst3Controller : public HostedPlugin {};

// JUCE's hosting keeps its edit controller to itself: this one comes from the bundle's factory and
// is connected to the hosted component, as a host builds and connects them.
TEST_P (Vst3Controller, HostsNaNLeavesTheControllersValue)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    auto* component = vst3Component (*instance);
    ASSERT_NE (component, nullptr);

    juce::DynamicLibrary module;
    ASSERT_TRUE (module.open (juce::String (KESTRUNE_VST3_BUNDLE) + "/Contents/x86_64-linux/Kestrune.so"));
    using GetFactory = Steinberg::IPluginFactory* (PLUGIN_API*)();
    const auto getFactory = reinterpret_cast<GetFactory> (module.getFunction ("GetPluginFactory"));
    ASSERT_NE (getFactory, nullptr);
    const ComPtr<Steinberg::IPluginFactory> factory (getFactory());

    Steinberg::TUID controllerClass {};
    ASSERT_EQ (component->getControllerClassId (controllerClass), Steinberg::kResultOk);
    void* created = nullptr;
    ASSERT_EQ (factory->createInstance (controllerClass, Steinberg::Vst::IEditController_iid, &created), Steinberg::kResultOk);
    const ComPtr<Steinberg::Vst::IEditController> controller (static_cast<Steinberg::Vst::IEditController*> (created));
    ASSERT_EQ (controller->initialize (nullptr), Steinberg::kResultOk);

    const auto controllerPoint = queryVst3<Steinberg::Vst::IConnectionPoint> (controller.get(), Steinberg::Vst::IConnectionPoint_iid);
    const auto componentPoint = queryVst3<Steinberg::Vst::IConnectionPoint> (component, Steinberg::Vst::IConnectionPoint_iid);
    ASSERT_TRUE (controllerPoint != nullptr && componentPoint != nullptr);
    ASSERT_EQ (controllerPoint->connect (componentPoint.get()), Steinberg::kResultOk);
    ASSERT_EQ (controller->getParameterCount(), (Steinberg::int32) expectedParameters().size());

    const auto nan = std::numeric_limits<double>::quiet_NaN();

    for (const auto& e : expectedParameters())
    {
        SCOPED_TRACE (e.id);
        const auto id = (Steinberg::Vst::ParamID) vst3ParameterNumber (e.id).getLargeIntValue();
        const auto before = controller->getParamNormalized (id);

        // At its default, then at a value of the host's; NaN changes neither, nor the processor.
        for (const auto value : { before, 0.25 })
        {
            controller->setParamNormalized (id, value);
            const auto saved = innerState (Format::vst3, saveState (*instance));
            controller->setParamNormalized (id, nan);
            EXPECT_EQ (controller->getParamNormalized (id), value);
            EXPECT_EQ (innerState (Format::vst3, saveState (*instance)), saved) << "the processor keeps its value";
        }

        controller->setParamNormalized (id, before);
    }

    controllerPoint->disconnect (componentPoint.get());
    controller->terminate();
}

//==============================================================================
// A plain VST3 host of the tests' own: the bundle's factory, its component and processor, and
// nothing of JUCE's hosting in between, so that the tests choose every call and every buffer.

/** FUnknown for an object of one interface that the test owns: the plug-in may count references, nothing more. */
template <typename Interface>
class OwnedByTheTest : public Interface
{
public:
    explicit OwnedByTheTest (const char* interfaceIid) : ownIid (interfaceIid) {}

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID queried, void** obj) override
    {
        using Steinberg::FUnknownPrivate::iidEqual;
        const auto known = iidEqual (queried, Steinberg::FUnknown_iid) || iidEqual (queried, ownIid);
        *obj = known ? static_cast<Interface*> (this) : nullptr;
        return known ? Steinberg::kResultOk : Steinberg::kNoInterface;
    }

    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    const char* ownIid;
};

/** Bytes in memory that a read hands out at most `piece` at a time, as some hosts' streams do. It
    offers ISizeableStream only when told to, and the size it tells is the whole data's even when
    it ends early. */
class HostStream final : public Steinberg::IBStream, public Steinberg::ISizeableStream
{
public:
    enum class End { quietly, withAnError };

    HostStream() = default;

    HostStream (juce::MemoryBlock d, int pieceSize, bool tellsSize)
        : data (std::move (d)), piece (pieceSize), sizeable (tellsSize), delivered (data.getSize()) {}

    /** Only the first `bytes` can be read; then reads return nothing, or fail. */
    HostStream& endingAfter (size_t bytes, End how)
    {
        delivered = bytes;
        end = how;
        return *this;
    }

    const juce::MemoryBlock& bytes() const { return data; }

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID queried, void** obj) override
    {
        using Steinberg::FUnknownPrivate::iidEqual;

        if (iidEqual (queried, Steinberg::FUnknown_iid) || iidEqual (queried, Steinberg::IBStream_iid))
            *obj = static_cast<Steinberg::IBStream*> (this);
        else if (sizeable && iidEqual (queried, Steinberg::ISizeableStream_iid))
            *obj = static_cast<Steinberg::ISizeableStream*> (this);
        else
            *obj = nullptr;

        return *obj != nullptr ? Steinberg::kResultOk : Steinberg::kNoInterface;
    }

    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    Steinberg::tresult PLUGIN_API read (void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesRead) override
    {
        const auto available = position < delivered ? delivered - position : 0;
        const auto n = (size_t) juce::jmax (0, juce::jmin (numBytes, piece, (Steinberg::int32) juce::jmin (available, (size_t) INT32_MAX)));

        if (n > 0)
            std::memcpy (buffer, static_cast<const char*> (data.getData()) + position, n);

        position += n;

        if (numBytesRead != nullptr)
            *numBytesRead = (Steinberg::int32) n;

        return n == 0 && numBytes > 0 && end == End::withAnError ? Steinberg::kResultFalse : Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API write (void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesWritten) override
    {
        if (numBytes < 0)
            return Steinberg::kInvalidArgument;

        if (position + (size_t) numBytes > data.getSize())
            data.setSize (position + (size_t) numBytes);

        data.copyFrom (buffer, (int) position, (size_t) numBytes);
        position += (size_t) numBytes;
        delivered = data.getSize();

        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;

        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API seek (Steinberg::int64 pos, Steinberg::int32 mode, Steinberg::int64* result) override
    {
        const auto base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? (Steinberg::int64) position : (Steinberg::int64) data.getSize();

        if (base + pos < 0)
            return Steinberg::kResultFalse;

        position = (size_t) (base + pos);

        if (result != nullptr)
            *result = (Steinberg::int64) position;

        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API tell (Steinberg::int64* pos) override
    {
        if (pos != nullptr)
            *pos = (Steinberg::int64) position;

        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API getStreamSize (Steinberg::int64& size) override
    {
        size = (Steinberg::int64) data.getSize();
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API setStreamSize (Steinberg::int64) override { return Steinberg::kResultFalse; }

private:
    juce::MemoryBlock data;
    Steinberg::int32 piece = INT32_MAX;
    bool sizeable = true;
    size_t delivered = 0, position = 0;
    End end = End::quietly;
};

/** A parameter change as a host sends it: normalised, at a sample of the block. */
struct PointChange
{
    const char* id;
    Steinberg::int32 offset;
    double normalised;
};

/** The changes of one block, one queue per parameter, points in the order given. */
class BlockChanges final : public OwnedByTheTest<Steinberg::Vst::IParameterChanges>
{
public:
    explicit BlockChanges (const std::vector<PointChange>& points)
        : OwnedByTheTest (Steinberg::Vst::IParameterChanges_iid)
    {
        for (const auto& p : points)
        {
            const auto id = (Steinberg::Vst::ParamID) vst3ParameterNumber (p.id).getLargeIntValue();
            auto it = std::find_if (queues.begin(), queues.end(), [id] (const Queue& q) { return q.id == id; });

            if (it == queues.end())
                it = queues.insert (queues.end(), Queue { id });

            it->points.push_back ({ p.offset, p.normalised });
        }
    }

    Steinberg::int32 PLUGIN_API getParameterCount() override { return (Steinberg::int32) queues.size(); }

    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData (Steinberg::int32 index) override
    {
        return index >= 0 && index < (Steinberg::int32) queues.size() ? &queues[(size_t) index] : nullptr;
    }

    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData (const Steinberg::Vst::ParamID&, Steinberg::int32&) override { return nullptr; }

private:
    struct Queue final : public OwnedByTheTest<Steinberg::Vst::IParamValueQueue>
    {
        explicit Queue (Steinberg::Vst::ParamID i) : OwnedByTheTest (Steinberg::Vst::IParamValueQueue_iid), id (i) {}

        Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return id; }
        Steinberg::int32 PLUGIN_API getPointCount() override { return (Steinberg::int32) points.size(); }

        Steinberg::tresult PLUGIN_API getPoint (Steinberg::int32 index, Steinberg::int32& offset, Steinberg::Vst::ParamValue& value) override
        {
            if (index < 0 || index >= (Steinberg::int32) points.size())
                return Steinberg::kResultFalse;

            offset = points[(size_t) index].first;
            value = points[(size_t) index].second;
            return Steinberg::kResultOk;
        }

        Steinberg::tresult PLUGIN_API addPoint (Steinberg::int32, Steinberg::Vst::ParamValue, Steinberg::int32&) override { return Steinberg::kResultFalse; }

        Steinberg::Vst::ParamID id;
        std::vector<std::pair<Steinberg::int32, double>> points;
    };

    std::vector<Queue> queues;
};

/** The bundle's module, entered as a host enters it, and its factory. */
class PlainVst3Module
{
public:
    PlainVst3Module()
    {
        if (! library.open (juce::String (KESTRUNE_VST3_BUNDLE) + "/Contents/x86_64-linux/Kestrune.so"))
        {
            ADD_FAILURE() << "cannot open the VST3 bundle's library";
            return;
        }

        using Entry = bool (*) (void*);
        using GetFactory = Steinberg::IPluginFactory* (PLUGIN_API*)();
        const auto entry = reinterpret_cast<Entry> (library.getFunction ("ModuleEntry"));
        const auto getFactory = reinterpret_cast<GetFactory> (library.getFunction ("GetPluginFactory"));

        if (entry == nullptr || getFactory == nullptr || ! entry (library.getNativeHandle()))
        {
            ADD_FAILURE() << "the module has no entry or factory";
            return;
        }

        entered = true;
        factory.reset (getFactory());
    }

    ~PlainVst3Module()
    {
        factory.reset();

        if (entered)
            if (const auto exit = reinterpret_cast<bool (*)()> (library.getFunction ("ModuleExit")))
                exit();
    }

    /** A new component of the bundle's audio class, or nothing. */
    ComPtr<Steinberg::Vst::IComponent> createComponent() const
    {
        if (factory == nullptr)
            return nullptr;

        for (Steinberg::int32 i = 0; i < factory->countClasses(); ++i)
        {
            Steinberg::PClassInfo info {};

            if (factory->getClassInfo (i, &info) == Steinberg::kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
            {
                void* created = nullptr;

                if (factory->createInstance (info.cid, Steinberg::Vst::IComponent_iid, &created) == Steinberg::kResultOk)
                    return ComPtr<Steinberg::Vst::IComponent> (static_cast<Steinberg::Vst::IComponent*> (created));
            }
        }

        return nullptr;
    }

private:
    juce::DynamicLibrary library;
    bool entered = false;
    ComPtr<Steinberg::IPluginFactory> factory;
};

/** One component, initialised with its stereo buses on, prepared and processing at 32 bits. */
class PlainVst3Instance
{
public:
    PlainVst3Instance (const PlainVst3Module& module, double rate, Steinberg::int32 maxBlock)
        : component (module.createComponent()),
          processor (queryVst3<Steinberg::Vst::IAudioProcessor> (component.get(), Steinberg::Vst::IAudioProcessor_iid))
    {
        if (component == nullptr || processor == nullptr || component->initialize (nullptr) != Steinberg::kResultOk)
        {
            ADD_FAILURE() << "the factory made no usable component";
            processor.reset();
            return;
        }

        initialised = true;
        component->activateBus (Steinberg::Vst::kAudio, Steinberg::Vst::kInput, 0, true);
        component->activateBus (Steinberg::Vst::kAudio, Steinberg::Vst::kOutput, 0, true);
        Steinberg::Vst::ProcessSetup setup { Steinberg::Vst::kRealtime, Steinberg::Vst::kSample32, maxBlock, rate };
        EXPECT_EQ (processor->setupProcessing (setup), Steinberg::kResultOk);
        EXPECT_EQ (component->setActive (true), Steinberg::kResultOk);
        processor->setProcessing (true);
    }

    ~PlainVst3Instance()
    {
        if (processor != nullptr)
        {
            processor->setProcessing (false);
            component->setActive (false);
        }

        if (initialised)
            component->terminate();
    }

    bool usable() const { return processor != nullptr; }

    /** Processes `numSamples` from `in` into `out` (two channels each) in one call. */
    Steinberg::tresult process (float* const* in, float* const* out, Steinberg::int32 numSamples, const std::vector<PointChange>& changes = {})
    {
        Steinberg::Vst::AudioBusBuffers inBus, outBus;
        inBus.numChannels = outBus.numChannels = 2;
        inBus.channelBuffers32 = const_cast<float**> (in);
        outBus.channelBuffers32 = const_cast<float**> (out);
        BlockChanges parameterChanges (changes);

        Steinberg::Vst::ProcessData data;
        data.processMode = Steinberg::Vst::kRealtime;
        data.symbolicSampleSize = Steinberg::Vst::kSample32;
        data.numSamples = numSamples;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &inBus;
        data.outputs = &outBus;
        data.inputParameterChanges = &parameterChanges;

        const KestruneTest::ScopedAllocationCounter counter;
        const auto result = processor->process (data);
        allocationsInLastProcess = counter.count();
        return result;
    }

    /** What the plug-in took from the heap (operator new) in the last process call. */
    size_t allocationsInLastProcess = 0;

    juce::MemoryBlock getState() const
    {
        HostStream stream;
        EXPECT_EQ (component->getState (&stream), Steinberg::kResultOk);
        return stream.bytes();
    }

    Steinberg::tresult setState (HostStream& stream) const { return component->setState (&stream); }

private:
    ComPtr<Steinberg::Vst::IComponent> component;
    ComPtr<Steinberg::Vst::IAudioProcessor> processor;
    bool initialised = false;
};

/** Two channels of host audio with a canary on both sides of each, to see writes out of bounds. */
class GuardedChannels
{
public:
    explicit GuardedChannels (int samples) : numSamples (samples)
    {
        for (auto& c : storage)
        {
            c.assign ((size_t) (guard + numSamples + guard), canary);
            std::fill_n (c.begin() + guard, numSamples, 0.0f);
        }

        for (int ch = 0; ch < 2; ++ch)
            pointers[ch] = storage[(size_t) ch].data() + guard;
    }

    float* const* channels() { return pointers; }

    void fill (const juce::AudioBuffer<float>& from, int start)
    {
        for (int ch = 0; ch < 2; ++ch)
            std::copy_n (from.getReadPointer (ch, start), numSamples, pointers[ch]);
    }

    void copyTo (juce::AudioBuffer<float>& to, int start) const
    {
        for (int ch = 0; ch < 2; ++ch)
            std::copy_n (pointers[ch], numSamples, to.getWritePointer (ch, start));
    }

    bool canariesIntact() const
    {
        for (const auto& c : storage)
            for (int i = 0; i < guard; ++i)
                if (std::memcmp (&c[(size_t) i], &canary, sizeof (float)) != 0
                     || std::memcmp (&c[(size_t) (guard + numSamples + i)], &canary, sizeof (float)) != 0)
                    return false;

        return true;
    }

private:
    static constexpr int guard = 4096;
    static constexpr float canary = -1234.5f;
    int numSamples;
    std::array<std::vector<float>, 2> storage;
    float* pointers[2] {};
};

//==============================================================================
// IBStream::read may hand out fewer bytes than asked. A host's project, read in such pieces, must
// come back as it was saved, whether or not the stream also tells its size.
TEST (PlainVst3Host, StateReadInPiecesRestoresTheSavedSettings)
{
    HomeForThisTest home;
    PlainVst3Module module;
    juce::MemoryBlock defaults, saved;

    {
        // The user's edits reach the processor as a host sends them, with the next block.
        PlainVst3Instance edited (module, 48000.0, 512);
        ASSERT_TRUE (edited.usable());
        defaults = edited.getState();
        GuardedChannels in (512), out (512);
        edited.process (in.channels(), out.channels(), 512, { { "threshold", 0, 0.375 }, { "ratio", 0, 0.7 }, { "mix", 0, 0.5 },
                                                              { "contour", 0, 1.0 }, { "sidechainFilterEnabled", 0, 1.0 } });
        saved = edited.getState();
    }

    ASSERT_NE (saved, defaults) << "the edits are in the saved state";

    for (const auto pieceSize : { 1, 7, 100, INT32_MAX })
    {
        for (const auto tellsSize : { true, false })
        {
            SCOPED_TRACE (juce::String ("pieces of ") + (pieceSize == INT32_MAX ? juce::String ("the whole stream") : juce::String (pieceSize))
                          + (tellsSize ? ", with ISizeableStream" : ", without ISizeableStream"));
            PlainVst3Instance reopened (module, 48000.0, 512);
            ASSERT_TRUE (reopened.usable());
            HostStream stream (saved, pieceSize, tellsSize);
            EXPECT_EQ (reopened.setState (stream), Steinberg::kResultOk);
            const auto restored = reopened.getState();
            EXPECT_TRUE (restored == saved) << (restored == defaults ? "reopened at the default settings" : "reopened at other settings");
        }
    }
}

// A stream that ends before its told size, or fails, holds no valid state: the instance keeps its
// settings, and a stream that gives nothing at all is refused.
TEST (PlainVst3Host, StateStreamThatEndsEarlyOrFailsLeavesTheSettings)
{
    HomeForThisTest home;
    PlainVst3Module module;
    juce::MemoryBlock saved;

    {
        PlainVst3Instance edited (module, 48000.0, 512);
        ASSERT_TRUE (edited.usable());
        GuardedChannels in (512), out (512);
        edited.process (in.channels(), out.channels(), 512, { { "threshold", 0, 0.375 }, { "ratio", 0, 0.7 } });
        saved = edited.getState();
    }

    struct Case
    {
        const char* name;
        int pieceSize;
        bool tellsSize;
        size_t delivered;
        HostStream::End end;
        Steinberg::tresult expected; // kResultOk: taken as the host's data, which the plug-in then refuses
    };

    const auto half = saved.getSize() / 2;
    const Case cases[] {
        { "ends quietly at half, pieces of 7, with ISizeableStream", 7, true, half, HostStream::End::quietly, Steinberg::kResultOk },
        { "ends quietly at half, pieces of 7, without ISizeableStream", 7, false, half, HostStream::End::quietly, Steinberg::kResultOk },
        { "fails at half, pieces of 7, with ISizeableStream", 7, true, half, HostStream::End::withAnError, Steinberg::kResultOk },
        { "fails at half, whole reads, with ISizeableStream", INT32_MAX, true, half, HostStream::End::withAnError, Steinberg::kResultOk },
        { "fails at once, with ISizeableStream", 7, true, 0, HostStream::End::withAnError, Steinberg::kResultFalse },
        { "fails at once, without ISizeableStream", 7, false, 0, HostStream::End::withAnError, Steinberg::kResultFalse },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PlainVst3Instance instance (module, 48000.0, 512);
        ASSERT_TRUE (instance.usable());
        const auto before = instance.getState();
        HostStream stream (saved, c.pieceSize, c.tellsSize);
        stream.endingAfter (c.delivered, c.end);
        EXPECT_EQ (instance.setState (stream), c.expected);
        EXPECT_TRUE (instance.getState() == before) << "the settings changed";
    }
}

//==============================================================================
// A host that breaks its word and sends one block longer than it announced in setupProcessing must
// not make the plug-in write past its buffers: the block comes out as in blocks of the announced
// size, with each parameter change taking effect in the piece it falls in.
TEST (PlainVst3Host, BlockLongerThanAnnouncedComesOutAsInBlocksOfTheAnnouncedSize)
{
    HomeForThisTest home;
    PlainVst3Module module;
    constexpr double rate = 48000.0;

    struct Case
    {
        Steinberg::int32 announced, longBlock;
    };

    for (const auto c : { Case { 512, 4096 }, Case { 512, 1500 }, Case { 64, 4096 } })
    {
        SCOPED_TRACE (juce::String (c.longBlock) + " samples after announcing " + juce::String (c.announced));

        // Quiet, then loud: the compressor moves within the block.
        auto input = sine (2, c.longBlock, rate, 997.0, 0.9f);
        input.applyGain (0, c.longBlock / 4, 0.05f);

        // Changes inside the block, some on a piece's first sample, one twice.
        const std::vector<PointChange> changes { { "threshold", 0, 0.5 }, { "attack", 0, 0.1 }, { "threshold", c.announced, 0.3 },
                                                 { "ratio", c.longBlock / 2 + 3, 0.8 }, { "makeup", c.longBlock - 1, 0.6 },
                                                 { "mix", c.longBlock / 3, 0.7 }, { "mix", c.longBlock / 3 + 1, 0.4 } };

        juce::AudioBuffer<float> inOnePiece (2, c.longBlock), inBlocks (2, c.longBlock);

        {
            PlainVst3Instance instance (module, rate, c.announced);
            ASSERT_TRUE (instance.usable());
            GuardedChannels in (c.longBlock), out (c.longBlock);
            in.fill (input, 0);
            EXPECT_EQ (instance.process (in.channels(), out.channels(), c.longBlock, changes), Steinberg::kResultOk);
            EXPECT_TRUE (in.canariesIntact() && out.canariesIntact()) << "written outside the host's buffers";
            EXPECT_EQ (instance.allocationsInLastProcess, 0u);
            out.copyTo (inOnePiece, 0);
        }

        {
            PlainVst3Instance instance (module, rate, c.announced);
            ASSERT_TRUE (instance.usable());

            for (Steinberg::int32 start = 0; start < c.longBlock; start += c.announced)
            {
                const auto n = juce::jmin (c.announced, c.longBlock - start);
                std::vector<PointChange> inThisBlock;

                for (const auto& p : changes)
                    if (p.offset >= start && p.offset < start + n)
                        inThisBlock.push_back ({ p.id, p.offset - start, p.normalised });

                GuardedChannels in (n), out (n);
                in.fill (input, start);
                EXPECT_EQ (instance.process (in.channels(), out.channels(), n, inThisBlock), Steinberg::kResultOk);
                out.copyTo (inBlocks, start);
            }
        }

        float largestDifference = 0.0f;

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < c.longBlock; ++i)
                largestDifference = juce::jmax (largestDifference, std::abs (inOnePiece.getSample (ch, i) - inBlocks.getSample (ch, i)));

        EXPECT_EQ (largestDifference, 0.0f);
        EXPECT_GT (std::abs (rmsDb (inBlocks, 0, c.longBlock / 2, c.longBlock / 2) - rmsDb (input, 0, c.longBlock / 2, c.longBlock / 2)), 1.0)
            << "the compressor is at work";
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedPlugin, testing::Values (Format::vst3, Format::lv2),
                          [] (const testing::TestParamInfo<Format>& p) { return formatName (p.param).toStdString(); });

INSTANTIATE_TEST_SUITE_P (Formats, Vst3Controller, testing::Values (Format::vst3),
                          [] (const testing::TestParamInfo<Format>& p) { return formatName (p.param).toStdString(); });

} // namespace
