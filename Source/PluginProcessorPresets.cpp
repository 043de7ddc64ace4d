// Presets: factory installation, click-free recall, preset identity and the modified check.
#include "PluginProcessor.h"

#include "FactoryPresetData.h"
#include "OrvendalPresets.h"
#include "PresetFileReader.h"

#include <cmath>

namespace
{
    // These three properties sit on the root of the parameter tree, so the preset identity is
    // saved, restored and copied between A/B slots along with the values.
    const juce::Identifier kOriginProperty ("presetOrigin");
    const juce::Identifier kKeyProperty ("presetKey");
    const juce::Identifier kNameProperty ("presetName");
    const char* const kUserOrigin = "user";
} // namespace

void KestruneAudioProcessor::installFactoryPresets()
{
    const auto folder = OrvendalPresets::getPresetsRoot ("Kestrune").getChildFile ("Factory");
    const auto& entries = FactoryPresetData::getAll();

    if (! entries.empty())
        folder.createDirectory();

    // Every call writes each factory file again, so a user's edit to a file of the same name is
    // replaced by the built-in content.
    for (const auto& entry : entries)
    {
        const auto target = folder.getChildFile (juce::String (entry.name) + ".kstpreset");

        // Written beside the target and moved over it only when complete, so that a failed or short
        // write (read-only folder, full disk) leaves the previous file whole.
        const juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);
        // Stays at -1 unless open, write and flush all succeed, which makes the size check below
        // fail and leaves the target alone.
        juce::int64 bytesWritten = -1;

        {
            // The inner scope closes the stream before the size is read and the file is moved.
            juce::FileOutputStream out (temp.getFile(), 16384);

            if (out.openedOk() && out.writeText (juce::String::fromUTF8 (entry.xml), false, false, "\r\n"))
            {
                out.flush();

                if (out.getStatus().wasOk())
                    bytesWritten = out.getPosition();
            }
        }

        // A short write to a full disk is not reported as an error: the size on disk tells.
        if (bytesWritten >= 0 && temp.getFile().getSize() == bytesWritten)
            temp.getFile().replaceFileIn (target);

        temp.getFile().deleteFile();
    }
}

// Bypass is left out, so a recall never switches it and toggling it never marks the preset as
// modified.
juce::StringArray KestruneAudioProcessor::getPresetEligibleParameterIDs() const
{
    juce::StringArray ids;

    for (auto* parameter : getParameters())
        if (auto* withID = dynamic_cast<const juce::AudioProcessorParameterWithID*> (parameter))
            if (withID->paramID.isNotEmpty() && withID->paramID != "bypass")
                ids.add (withID->paramID);

    return ids;
}

bool KestruneAudioProcessor::recallPresetFile (const juce::File& file)
{
    auto values = KestrunePresetFile::readValues (file, kStateType, getPresetEligibleParameterIDs());

    if (! values.has_value() || values->empty())
        return false;

    // The action owns its values, name and path: it may run after a fade, when the file could have
    // changed or gone.
    auto action = [this, values = std::move (*values), name = file.getFileNameWithoutExtension(), path = file.getFullPathName()]
    {
        applyRecalledPreset (values, name, path);
    };

    // Refused while another recall waits or the output is still faded out: the request is dropped.
    armOutputFade (std::move (action));
    return true;
}

void KestruneAudioProcessor::applyRecalledPreset (const std::map<juce::String, float>& values,
                                                  const juce::String& name, const juce::String& path)
{
    // A save on another thread sees the whole preset or none of it.
    const juce::ScopedLock lock (stateLock);

    recordParameterChanges(); // what came before is the previous step
    // Opened after the pending edits are recorded; in the other order they would be undone
    // together with the recall.
    undoManager.beginNewTransaction ("Recall preset");
    // While this is above zero, the gestures below count as part of the recall and do not start
    // undo steps of their own.
    ++recallDepth;

    for (const auto& [id, value] : values)
    {
        if (auto* parameter = apvts.getParameter (id))
        {
            parameter->beginChangeGesture();
            // Preset values are in the parameter's own units, while the host is notified in the
            // normalised 0 to 1 range.
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
            parameter->endChangeGesture();
        }
    }

    // Passing the undo manager puts the identity in the same transaction as the values, so one
    // undo takes back both.
    apvts.state.setProperty (kOriginProperty, kUserOrigin, &undoManager);
    apvts.state.setProperty (kKeyProperty, path, &undoManager);
    apvts.state.setProperty (kNameProperty, name, &undoManager);

    --recallDepth;

    currentPresetOrigin = kUserOrigin;
    currentPresetKey = path;
    currentPresetName = name;
    // Parameters that the file did not name are absent here, so changing them does not count as a
    // modification.
    presetBaseline = values;
}

// Ties the current settings to a file without changing a parameter. The identity is written
// without the undo manager, so this adds no undo step.
void KestruneAudioProcessor::adoptPresetIdentity (const juce::File& file)
{
    const juce::ScopedLock lock (stateLock);

    currentPresetOrigin = kUserOrigin;
    currentPresetKey = file.getFullPathName();
    currentPresetName = file.getFileNameWithoutExtension();

    apvts.state.setProperty (kOriginProperty, currentPresetOrigin, nullptr);
    apvts.state.setProperty (kKeyProperty, currentPresetKey, nullptr);
    apvts.state.setProperty (kNameProperty, currentPresetName, nullptr);

    presetBaseline.clear();

    // The baseline comes from the live values, so the preset reads as unmodified straight
    // afterwards.
    for (const auto& id : getPresetEligibleParameterIDs())
        if (auto* raw = apvts.getRawParameterValue (id))
            presetBaseline[id] = raw->load();
}

// Rebuilds the cached identity from the tree after the tree was replaced. replaceLiveState calls
// it with stateLock already held, which works because the lock is re-entrant.
void KestruneAudioProcessor::resyncPresetIdentityFromState()
{
    const juce::ScopedLock lock (stateLock);

    currentPresetOrigin = apvts.state.getProperty (kOriginProperty).toString();
    currentPresetKey = apvts.state.getProperty (kKeyProperty).toString();
    currentPresetName = apvts.state.getProperty (kNameProperty).toString();

    presetBaseline.clear();

    // The path may come from a restored project, and juce::File expects an absolute one. The name
    // stays, but with an empty baseline isPresetDirty returns false.
    if (currentPresetOrigin.isEmpty() || currentPresetName.isEmpty() || ! juce::File::isAbsolutePath (currentPresetKey))
        return;

    // Read again from disk: the baseline follows what the file holds now.
    const juce::File file (currentPresetKey);

    if (file.existsAsFile())
        if (auto values = KestrunePresetFile::readValues (file, kStateType, getPresetEligibleParameterIDs()))
            presetBaseline = std::move (*values);
}

bool KestruneAudioProcessor::isPresetDirty() const
{
    const juce::ScopedLock lock (stateLock);

    if (currentPresetOrigin.isEmpty() || currentPresetName.isEmpty() || presetBaseline.empty())
        return false;

    for (const auto& [id, baseline] : presetBaseline)
    {
        auto* parameter = apvts.getParameter (id);
        auto* raw = apvts.getRawParameterValue (id);

        if (parameter == nullptr || raw == nullptr)
            continue;

        const auto& range = parameter->getNormalisableRange();
        // Conversion to the normalised range and back leaves small rounding errors. A span of 100
        // allows 0.001; a span of 1 would give 0.00001, so the floor of 0.0001 applies.
        const auto tolerance = juce::jmax ((range.end - range.start) * 0.00001f, 0.0001f);

        if (std::abs (raw->load() - baseline) > tolerance)
            return true;
    }

    return false;
}
