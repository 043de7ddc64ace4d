#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "KestruneDSP.h"

#include <atomic>
#include <functional>
#include <map>

using KestruneDSP::LinearRamp;

class KestruneAudioProcessor : public juce::AudioProcessor,
                               private juce::Timer,
                               private juce::AudioProcessorParameter::Listener
{
public:
    KestruneAudioProcessor();
    ~KestruneAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void reset() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorParameter* getBypassParameter() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** Output fade handshake, message-thread side: schedules an action to run once the output
        is silent, or runs it at once when nothing audible is playing (fully bypassed, not
        prepared, or no block for a while). Returns false when another action is still in progress. */
    bool armOutputFade (std::function<void()> action);

    /** Drops an action that still waits for its fade; the output comes back as after any recall.
        For whatever replaces the state meanwhile (a restore, an A/B switch, an undo). Returns
        whether one was waiting. Takes stateLock. */
    bool dropPendingRecall();

    // Presets (message thread)
    juce::StringArray getPresetEligibleParameterIDs() const;
    /** Schedules the file's values; false when the file cannot be read as a preset (missing,
        unreadable, malformed or naming no preset parameter), and nothing changes. */
    bool recallPresetFile (const juce::File& file);
    void adoptPresetIdentity (const juce::File& file);
    void resyncPresetIdentityFromState();
    bool isPresetDirty() const;

    static constexpr double kFadeRampSeconds = 0.015;
    static constexpr int kRecallPollIntervalMs = 2;

    /** No block with samples for this long (or for three of the longest recent blocks, when longer)
        counts as audio that is not running: a waiting action then runs without its fade. */
    static constexpr int kIdleAudioMs = 100;

    /** The type of the parameter state tree, and the root of a preset file. */
    static constexpr const char* kStateType = "PARAMETERS";

    /** Held by every path that reads or changes the live parameter tree, the undo history, the A/B
        slots or the preset identity, whatever its thread: a host saves and restores on a thread of
        its own, beside the editor's message thread. Taken before the parameter state's own lock and
        never under it; never taken by the audio thread. */
    juce::CriticalSection stateLock;

    juce::UndoManager undoManager;
    juce::AudioProcessorValueTreeState apvts;
    KestruneDSP::CompressorEngine engine;

    std::atomic<float>* thresholdValue = nullptr;
    std::atomic<float>* ratioValue = nullptr;
    std::atomic<float>* attackValue = nullptr;
    std::atomic<float>* releaseValue = nullptr;
    std::atomic<float>* makeupValue = nullptr;
    std::atomic<float>* mixValue = nullptr;
    std::atomic<float>* contourValue = nullptr;
    std::atomic<float>* sidechainFilterEnabledValue = nullptr;
    std::atomic<float>* sidechainFilterHzValue = nullptr;
    std::atomic<float>* bypassValue = nullptr;

    juce::RangedAudioParameter* bypassParameter = nullptr;

    bool lastBypassed = false;
    LinearRamp wetGain;
    juce::AudioBuffer<float> dryBuffer;
    juce::AudioBuffer<float> wetRamp;

    /** The output fade handshake as one atomic stage, so that no step of the render thread can
        fall between two stores of the message thread. The message thread moves it on from idle and
        from silent, the render thread from the other stages; prepareToPlay restarts it. */
    enum class FadeStage
    {
        idle,              // full level, or fading back in
        fadeOutRequested,  // armed: the next processed block starts the fade-out
        fadingOut,
        silent,            // the ramp has settled at 0: the pending action may run
        fadeInRequested    // the action has run: the next processed block starts the fade-in
    };

    std::atomic<FadeStage> fadeStage { FadeStage::idle };
    static_assert (std::atomic<FadeStage>::is_always_lock_free);
    bool recallPending = false;            // under stateLock
    std::function<void()> pendingRecall;   // under stateLock
    LinearRamp outputFade;

    /** Render thread: whether the last block took the fully bypassed early return, so that the
        output is the untouched input and nothing needs to fade. */
    std::atomic<bool> fullyBypassed { false };
    /** Between prepareToPlay and releaseResources. */
    std::atomic<bool> audioPrepared { false };
    /** When the last block with samples came (or prepareToPlay ran), on millisecondCounter: written
        by the render thread, read by the message thread to tell that the audio stopped. */
    std::atomic<juce::uint32> lastAudioBlockMs { 0 };
    /** How long without such a block means stopped: kIdleAudioMs, or three of the longest blocks of
        the last second or two of audio, when longer. Written by the render thread. */
    std::atomic<int> idleAudioBoundMs { kIdleAudioMs };
    /** The clock for the idle bound, read on both threads; tests may put their own before preparing. */
    juce::uint32 (*millisecondCounter)() noexcept = juce::Time::getMillisecondCounter;

    int gestureDepth = 0;
    int recallDepth = 0;

    // These and the preset identity below are read and written under stateLock.
    juce::ValueTree slotA, slotB;
    bool slotAActive = true;

    juce::String currentPresetOrigin, currentPresetKey, currentPresetName;
    std::map<juce::String, float> presetBaseline;

    /** Writes parameter values not yet in the tree into it, and so into the transaction open now:
        the parameter state does that only on its own timer, which would let an edit join the next
        undo step. Call before a new step begins, and before an undo or redo. Never waits on the
        parameter state's lock, which a restore holds while it takes parameters' listener locks. */
    void recordParameterChanges();

    /** Called by the window just before it begins a gesture, and never under a parameter's lock:
        when no gesture is in progress and no recall applies values, what came before becomes its
        own undo step and a new one begins. JUCE calls the gesture listener under the parameter's
        listener lock, which the audio thread may take, so that work cannot happen there. */
    void startEditStep();

    /** Makes the tree the live parameter state: parameters it does not name keep their current
        values; clears the undo history and re-reads the preset identity. Takes stateLock. */
    void replaceLiveState (juce::ValueTree newState);

    void timerCallback() override;

private:
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;

    void processChunk (juce::AudioBuffer<float>& buffer) noexcept;
    /** The bypass crossfade at its end, as the bypass parameter stands; returns whether bypassed. */
    bool settleBypassCrossfade() noexcept;
    /** The engine and the bypass crossfade: everything but the output fade. */
    void processWet (juce::AudioBuffer<float>& buffer) noexcept;

    /** Whether nothing audible plays, so a waiting action may run without a fade. */
    bool outputIsInaudible();
    /** Moves the handshake out of its waiting stages once the action has run or was dropped: a
        fade-out not yet begun is forgotten, one begun or finished turns into a fade back in. */
    void settleOutputFade() noexcept;

    /** Render thread: records a block of n samples for the idle bound. */
    void noteAudioBlock (int n) noexcept;

    // Render thread (and prepareToPlay): the longest block of the current and of the previous
    // second of audio, so that the bound follows the blocks that come, not the announced maximum.
    double preparedRate = 0.0;
    int longestBlockNow = 0, longestBlockBefore = 0, samplesThisWindow = 0, boundForLongest = -1;

    /** Render thread: each parameter's last finite raw value, which stands in for a non-finite
        one (a host's automation is outside data and may hold NaN). */
    struct FiniteRawValues
    {
        float threshold, ratio, attack, release, makeup, mix, contour, sidechainFilterEnabled, sidechainFilterHz, bypass;
    };

    FiniteRawValues lastFinite {};

    void installFactoryPresets();
    void applyRecalledPreset (const std::map<juce::String, float>& values,
                              const juce::String& name, const juce::String& path);
    /** A parameter state tree from restored data; invalid when the data could not be saved again as it is. */
    juce::ValueTree parameterTreeFromXml (const juce::XmlElement& xml) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestruneAudioProcessor)
};
