#include "PluginProcessor.h"
#include "PluginEditor.h"

#include <cmath>

namespace
{
    juce::ParameterID pid (const char* id) { return { id, 1 }; }

    juce::AudioParameterFloatAttributes withLabel (const char* label)
    {
        return juce::AudioParameterFloatAttributes().withLabel (label);
    }

    /** The raw value, or the last finite one when the host has set NaN or an infinity. */
    float finiteOrLast (const std::atomic<float>* raw, float& last) noexcept
    {
        const auto value = raw->load (std::memory_order_relaxed);

        if (std::isfinite (value))
            last = value;

        return last;
    }
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout KestruneAudioProcessor::createParameterLayout()
{
    using Range = juce::NormalisableRange<float>;
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> params;

    params.push_back (std::make_unique<juce::AudioParameterFloat> (pid ("threshold"), "Threshold", Range (-48.0f, 0.0f, 0.1f, 1.0f), -12.0f, withLabel ("dB")));
    params.push_back (std::make_unique<juce::AudioParameterFloat> (pid ("ratio"), "Ratio", Range (1.0f, 20.0f, 0.1f, 0.4f), 4.0f, withLabel (":1")));
    params.push_back (std::make_unique<juce::AudioParameterFloat> (pid ("attack"), "Attack", Range (0.1f, 300.0f, 0.1f, 0.3f), 10.0f, withLabel ("ms")));
    params.push_back (std::make_unique<juce::AudioParameterFloat> (pid ("release"), "Release", Range (10.0f, 1000.0f, 1.0f, 0.3f), 100.0f, withLabel ("ms")));
    params.push_back (std::make_unique<juce::AudioParameterFloat> (pid ("makeup"), "Makeup", Range (-24.0f, 24.0f, 0.1f, 1.0f), 0.0f, withLabel ("dB")));
    params.push_back (std::make_unique<juce::AudioParameterFloat> (pid ("mix"), "Mix", Range (0.0f, 100.0f, 0.1f, 1.0f), 100.0f, withLabel ("%")));
    params.push_back (std::make_unique<juce::AudioParameterChoice> (pid ("contour"), "Contour", juce::StringArray { "Transparent", "Cohesive", "Deep" }, 0));
    params.push_back (std::make_unique<juce::AudioParameterBool> (pid ("bypass"), "Bypass", false));
    params.push_back (std::make_unique<juce::AudioParameterBool> (pid ("sidechainFilterEnabled"), "Sidechain HPF", false));
    params.push_back (std::make_unique<juce::AudioParameterFloat> (pid ("sidechainFilterHz"), "Sidechain HPF Freq", Range (20.0f, 500.0f, 1.0f, 0.4f), 80.0f, withLabel ("Hz")));

    return { params.begin(), params.end() };
}

//==============================================================================
KestruneAudioProcessor::KestruneAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, &undoManager, kStateType, createParameterLayout())
{
    thresholdValue = apvts.getRawParameterValue ("threshold");
    ratioValue = apvts.getRawParameterValue ("ratio");
    attackValue = apvts.getRawParameterValue ("attack");
    releaseValue = apvts.getRawParameterValue ("release");
    makeupValue = apvts.getRawParameterValue ("makeup");
    mixValue = apvts.getRawParameterValue ("mix");
    contourValue = apvts.getRawParameterValue ("contour");
    sidechainFilterEnabledValue = apvts.getRawParameterValue ("sidechainFilterEnabled");
    sidechainFilterHzValue = apvts.getRawParameterValue ("sidechainFilterHz");
    bypassValue = apvts.getRawParameterValue ("bypass");
    bypassParameter = apvts.getParameter ("bypass");

    lastFinite = { thresholdValue->load(), ratioValue->load(), attackValue->load(), releaseValue->load(),
                   makeupValue->load(), mixValue->load(), contourValue->load(), sidechainFilterEnabledValue->load(),
                   sidechainFilterHzValue->load(), bypassValue->load() };

    for (auto* p : getParameters())
        p->addListener (this);

    slotA = apvts.copyState();
    slotB = slotA.createCopy();

    installFactoryPresets();
}

KestruneAudioProcessor::~KestruneAudioProcessor()
{
    for (auto* p : getParameters())
        p->removeListener (this);
}

const juce::String KestruneAudioProcessor::getName() const { return "Kestrune"; }

void KestruneAudioProcessor::releaseResources()
{
    audioPrepared = false;
}
double KestruneAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool KestruneAudioProcessor::acceptsMidi() const { return false; }
bool KestruneAudioProcessor::producesMidi() const { return false; }
bool KestruneAudioProcessor::isMidiEffect() const { return false; }
juce::AudioProcessorParameter* KestruneAudioProcessor::getBypassParameter() const { return bypassParameter; }
bool KestruneAudioProcessor::hasEditor() const { return true; }
int KestruneAudioProcessor::getNumPrograms() { return 1; }
int KestruneAudioProcessor::getCurrentProgram() { return 0; }
void KestruneAudioProcessor::setCurrentProgram (int) {}
const juce::String KestruneAudioProcessor::getProgramName (int) { return {}; }
void KestruneAudioProcessor::changeProgramName (int, const juce::String&) {}

juce::AudioProcessorEditor* KestruneAudioProcessor::createEditor()
{
    return new KestruneAudioProcessorEditor (*this);
}

bool KestruneAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();

    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == out;
}

//==============================================================================
void KestruneAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    engine.prepare (sampleRate, samplesPerBlock);

    wetGain.reset (sampleRate, kFadeRampSeconds);
    fullyBypassed = settleBypassCrossfade();

    const auto size = juce::jmax (0, samplesPerBlock);
    dryBuffer.setSize (getTotalNumOutputChannels(), size, false, false, true);
    wetRamp.setSize (1, size, false, false, true);

    outputFade.reset (sampleRate, kFadeRampSeconds);
    outputFade.setCurrentAndTargetValue (1.0f);

    // A recall that waits fades out again from full level; a fade-in not yet begun is dropped, the
    // output being at full level already.
    auto stage = fadeStage.load();

    while (! fadeStage.compare_exchange_weak (stage, stage == FadeStage::idle || stage == FadeStage::fadeInRequested
                                                         ? FadeStage::idle
                                                         : FadeStage::fadeOutRequested))
    {
    }

    // The bound starts from no block at all; a host that prepares is about to play.
    preparedRate = sampleRate;
    longestBlockNow = longestBlockBefore = samplesThisWindow = 0;
    boundForLongest = -1;
    idleAudioBoundMs = kIdleAudioMs;
    lastAudioBlockMs = millisecondCounter();
    audioPrepared = true;
}

// A host's stop (VST3 setProcessing (false), LV2 activate), possibly on its audio thread: what the
// audio left behind goes, as in a fresh instance; parameters and a recall in progress stay.
void KestruneAudioProcessor::reset()
{
    engine.reset();
    settleBypassCrossfade();
}

bool KestruneAudioProcessor::settleBypassCrossfade() noexcept
{
    const bool bypassed = finiteOrLast (bypassValue, lastFinite.bypass) > 0.5f;
    wetGain.setCurrentAndTargetValue (bypassed ? 0.0f : 1.0f);
    lastBypassed = bypassed;
    return bypassed;
}

void KestruneAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int total = buffer.getNumSamples();

    // Hosts call with no samples to deliver parameter changes while nothing plays: that is no
    // audio, and there is nothing to process or fade.
    if (total <= 0)
        return;

    const juce::ScopedNoDenormals noDenormals;
    noteAudioBlock (total);

    const int maxChunk = wetRamp.getNumSamples();

    if (total <= maxChunk)
    {
        processChunk (buffer);
        return;
    }

    if (maxChunk <= 0)
        return;

    // Some hosts send more than the prepared block size: work through it in prepared-size pieces.
    for (int start = 0; start < total; start += maxChunk)
    {
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), buffer.getNumChannels(),
                                        start, juce::jmin (maxChunk, total - start));
        processChunk (piece);
    }
}

void KestruneAudioProcessor::noteAudioBlock (int n) noexcept
{
    lastAudioBlockMs.store (millisecondCounter(), std::memory_order_relaxed);

    longestBlockNow = juce::jmax (longestBlockNow, n);
    samplesThisWindow += n;

    if (samplesThisWindow >= juce::jmax (1, (int) preparedRate))
    {
        longestBlockBefore = longestBlockNow;
        longestBlockNow = samplesThisWindow = 0;
    }

    // Hosts send a block once per period: three missing periods, or 100 ms, mean the audio stopped.
    const auto longest = juce::jmax (longestBlockNow, longestBlockBefore);

    if (longest != boundForLongest && preparedRate > 0.0)
    {
        boundForLongest = longest;
        idleAudioBoundMs.store (juce::jmax (kIdleAudioMs, (int) std::ceil (3000.0 * longest / preparedRate)),
                                std::memory_order_relaxed);
    }
}

void KestruneAudioProcessor::processChunk (juce::AudioBuffer<float>& buffer) noexcept
{
    const int n = buffer.getNumSamples();
    const int c = buffer.getNumChannels();

    const bool bypassed = finiteOrLast (bypassValue, lastFinite.bypass) > 0.5f;

    if (bypassed != lastBypassed)
    {
        wetGain.setTargetValue (bypassed ? 0.0f : 1.0f);
        lastBypassed = bypassed;
    }

    const bool wetSilent = bypassed && ! wetGain.isSmoothing();
    const bool fadeAtRest = ! outputFade.isSmoothing() && outputFade.current == 1.0f;

    // Fully bypassed: the input passes untouched, unless the output fade is still moving, which
    // then shapes the input as it shaped the processed signal, so the output never steps.
    fullyBypassed.store (wetSilent && fadeAtRest, std::memory_order_relaxed);

    if (wetSilent && fadeAtRest)
        return;

    // Only this thread moves the stage on from these three, so each exchange succeeds unless
    // prepareToPlay restarted the handshake meanwhile.
    auto stage = fadeStage.load();

    if (stage == FadeStage::fadeOutRequested && fadeStage.compare_exchange_strong (stage, FadeStage::fadingOut))
        outputFade.setTargetValue (0.0f);
    else if (stage == FadeStage::fadeInRequested && fadeStage.compare_exchange_strong (stage, FadeStage::idle))
        outputFade.setTargetValue (1.0f);

    if (! outputFade.isSmoothing() && outputFade.current <= 0.0f)
    {
        auto fading = FadeStage::fadingOut;
        fadeStage.compare_exchange_strong (fading, FadeStage::silent);
    }

    if (! wetSilent)
        processWet (buffer);

    if (! outputFade.isSmoothing() && outputFade.target == 1.0f)
        return; // at rest the gain is exactly 1

    for (int i = 0; i < n; ++i)
    {
        const float g = outputFade.getNextValue();

        for (int ch = 0; ch < c; ++ch)
            buffer.getWritePointer (ch)[i] *= g;
    }
}

void KestruneAudioProcessor::processWet (juce::AudioBuffer<float>& buffer) noexcept
{
    const int n = buffer.getNumSamples();
    const int c = buffer.getNumChannels();
    const bool crossfading = wetGain.isSmoothing();
    const int dryChannels = juce::jmin (c, dryBuffer.getNumChannels());

    if (crossfading)
        for (int ch = 0; ch < dryChannels; ++ch)
            dryBuffer.copyFrom (ch, 0, buffer, ch, 0, n);

    KestruneDSP::CompressorEngine::Params p;
    p.thresholdDb = finiteOrLast (thresholdValue, lastFinite.threshold);
    p.compressionRatio = finiteOrLast (ratioValue, lastFinite.ratio);
    p.attackMs = finiteOrLast (attackValue, lastFinite.attack);
    p.releaseMs = finiteOrLast (releaseValue, lastFinite.release);
    p.makeupDb = finiteOrLast (makeupValue, lastFinite.makeup);
    p.mixAmount = finiteOrLast (mixValue, lastFinite.mix) * 0.01f;
    const auto contour = (int) std::lround (finiteOrLast (contourValue, lastFinite.contour));
    p.contourMode = (contour == 1 || contour == 2) ? contour : 0;
    p.sidechainFilterOn = finiteOrLast (sidechainFilterEnabledValue, lastFinite.sidechainFilterEnabled) > 0.5f;
    p.sidechainCutoffHz = finiteOrLast (sidechainFilterHzValue, lastFinite.sidechainFilterHz);

    engine.setParams (p);
    engine.process (buffer);

    if (crossfading)
    {
        float* w = wetRamp.getWritePointer (0);

        for (int i = 0; i < n; ++i)
            w[i] = wetGain.getNextValue();

        for (int ch = 0; ch < dryChannels; ++ch)
        {
            float* out = buffer.getWritePointer (ch);
            const float* dry = dryBuffer.getReadPointer (ch);

            for (int i = 0; i < n; ++i)
                out[i] = w[i] * out[i] + (1.0f - w[i]) * dry[i];
        }
    }
}

//==============================================================================
bool KestruneAudioProcessor::armOutputFade (std::function<void()> action)
{
    const juce::ScopedLock lock (stateLock);

    if (recallPending)
        return false;

    // Nothing audible to fade, or nothing that would ever fade it: the action runs at once.
    if (outputIsInaudible())
    {
        if (action)
            action();

        settleOutputFade();
        return true;
    }

    // Accepted at rest or while fading back in; only this thread moves the stage on from idle.
    if (fadeStage.load() != FadeStage::idle)
        return false;

    recallPending = true;
    pendingRecall = std::move (action);
    fadeStage = FadeStage::fadeOutRequested;
    startTimer (kRecallPollIntervalMs);
    return true;
}

bool KestruneAudioProcessor::dropPendingRecall()
{
    const juce::ScopedLock lock (stateLock);

    if (! recallPending)
        return false;

    // The timer settles the fade and stops at its next tick.
    recallPending = false;
    pendingRecall = nullptr;
    return true;
}

bool KestruneAudioProcessor::outputIsInaudible()
{
    if (! audioPrepared.load())
        return true;

    // Only a fade that has not begun may be skipped for the bypass: the input is passing untouched,
    // and goes on doing so unless the bypass was switched off after that block.
    if (fullyBypassed.load() && bypassValue->load() > 0.5f)
    {
        auto requested = FadeStage::fadeOutRequested;

        if (fadeStage.load() == FadeStage::idle || fadeStage.compare_exchange_strong (requested, FadeStage::idle))
            return true;
    }

    // Wrap-safe: the counter turns over every 49 days.
    const auto sinceLastBlock = (juce::int32) (millisecondCounter() - lastAudioBlockMs.load (std::memory_order_relaxed));
    return sinceLastBlock >= idleAudioBoundMs.load (std::memory_order_relaxed);
}

void KestruneAudioProcessor::settleOutputFade() noexcept
{
    auto stage = fadeStage.load();

    while (stage != FadeStage::idle && stage != FadeStage::fadeInRequested
           && ! fadeStage.compare_exchange_weak (stage, stage == FadeStage::fadeOutRequested ? FadeStage::idle
                                                                                            : FadeStage::fadeInRequested))
    {
    }
}

void KestruneAudioProcessor::timerCallback()
{
    const juce::ScopedLock lock (stateLock);

    if (recallPending)
    {
        if (fadeStage.load() != FadeStage::silent && ! outputIsInaudible())
            return;

        if (pendingRecall)
        {
            pendingRecall();
            pendingRecall = nullptr;
        }

        recallPending = false;
    }

    // Also when prepareToPlay restarted the fade meanwhile: it fades back in from where it is.
    settleOutputFade();
    stopTimer();
}

void KestruneAudioProcessor::recordParameterChanges()
{
    const juce::ScopedLock lock (stateLock);
    apvts.tryFlushParameterValuesToValueTree();
}

void KestruneAudioProcessor::parameterValueChanged (int, float) {}

void KestruneAudioProcessor::startEditStep()
{
    const juce::ScopedLock lock (stateLock);

    if (gestureDepth == 0 && recallDepth == 0)
    {
        recordParameterChanges();
        undoManager.beginNewTransaction();
    }
}

// Called under the parameter's listener lock: counts only, allocates nothing and takes no lock.
void KestruneAudioProcessor::parameterGestureChanged (int, bool gestureIsStarting)
{
    gestureDepth = gestureIsStarting ? gestureDepth + 1 : juce::jmax (0, gestureDepth - 1);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KestruneAudioProcessor();
}
