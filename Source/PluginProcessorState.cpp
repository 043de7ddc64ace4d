// Host state: both A/B snapshots and the live slot, framed as JUCE frames XML for hosts.
#include "PluginProcessor.h"

#include "OrvendalUtf8.h"
#include "UntrustedXml.h"

#include <cmath>
#include <set>

namespace
{
    constexpr juce::uint32 kStateMagic = 0x21324356;
    const char* const kRootTag = "KestruneHostState";
    const char* const kSlotATag = "ABSlotA";
    const char* const kSlotBTag = "ABSlotB";

    // XmlElement::getChildByName ignores letter case; the slot and state names must match exactly.
    const juce::XmlElement* firstChildNamed (const juce::XmlElement* parent, const juce::String& name)
    {
        if (parent != nullptr)
            for (auto* child : parent->getChildIterator())
                if (child->getTagName() == name)
                    return child;

        return nullptr;
    }

    std::unique_ptr<juce::XmlElement> parseStateBlob (const void* data, int size)
    {
        if (data == nullptr || size <= 8)
            return {};

        const auto* bytes = static_cast<const char*> (data);

        if (juce::ByteOrder::littleEndianInt (bytes) != kStateMagic)
            return {};

        const auto length = (juce::int32) juce::ByteOrder::littleEndianInt (bytes + 4);

        if (length <= 0)
            return {};

        const auto available = (size_t) juce::jmin (length, size - 8);
        return KestruneUntrustedXml::parse (OrvendalUtf8::textFrom (bytes + 8, available));
    }
} // namespace

namespace
{
    // An element may name an attribute twice; the tree then reads the first and writes the last,
    // so a project saved from it would not restore what was live.
    bool hasRepeatedProperty (const juce::ValueTree& tree)
    {
        std::set<const void*> names;

        for (int i = 0; i < tree.getNumProperties(); ++i)
            if (! names.insert (tree.getPropertyName (i).getCharPointer().getAddress()).second)
                return true;

        for (const auto& child : tree)
            if (hasRepeatedProperty (child))
                return true;

        return false;
    }

    // The tree decodes an attribute named "base64:..." into binary data of the size that its value
    // declares, unchecked: "-3.abc" asks for an allocation that cannot succeed.
    bool hasImpossibleBinaryAttribute (const juce::XmlElement& element)
    {
        for (int i = 0; i < element.getNumAttributes(); ++i)
        {
            if (! element.getAttributeName (i).startsWith ("base64:"))
                continue;

            const auto value = element.getAttributeValue (i);
            const auto dot = value.indexOfChar ('.');

            if (dot < 0)
                continue; // not decoded: kept as text

            // The size as the tree reads it (an int, leading white space and sign allowed), without
            // the overflow of that reading.
            auto size = value.substring (0, dot).trimStart();
            const bool negative = size.startsWithChar ('-');
            size = size.trimCharactersAtStart ("+-").initialSectionContainingOnly ("0123456789");
            const auto available = (juce::int64) (value.length() - dot) * 6 / 8 + 1;

            if (negative || size.length() > 9 || size.getLargeIntValue() > available)
                return true;
        }

        for (auto* child : element.getChildIterator())
            if (hasImpossibleBinaryAttribute (*child))
                return true;

        return false;
    }
} // namespace

juce::ValueTree KestruneAudioProcessor::parameterTreeFromXml (const juce::XmlElement& xml) const
{
    if (hasImpossibleBinaryAttribute (xml))
        return {};

    auto tree = juce::ValueTree::fromXml (xml);

    if (hasRepeatedProperty (tree))
        return {};

    // A root that differs only in case would otherwise rename the live state, and a project saved
    // after that could not be restored by a new instance.
    if (tree.getType() != juce::Identifier (kStateType))
    {
        juce::ValueTree renamed (kStateType);
        renamed.copyPropertiesAndChildrenFrom (tree, nullptr);
        tree = renamed;
    }

    // "nan" converts to a number; a parameter set from it would put NaN into the audio.
    // Without a value the parameter takes its default, as for a missing value.
    for (auto child : tree)
        if (child.hasProperty ("value") && std::isnan ((float) child.getProperty ("value")))
            child.removeProperty ("value", nullptr);

    return tree;
}

void KestruneAudioProcessor::replaceLiveState (juce::ValueTree newState)
{
    const juce::ScopedLock lock (stateLock);

    // The parameter state would reset a parameter that the tree does not name to its default;
    // naming it with its current value keeps it, and keeps it in the next save.
    for (auto* parameter : getParameters())
    {
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
        {
            if (! newState.getChildWithProperty ("id", ranged->paramID).isValid())
            {
                juce::ValueTree child ("PARAM");
                child.setProperty ("id", ranged->paramID, nullptr);
                child.setProperty ("value", apvts.getRawParameterValue (ranged->paramID)->load(), nullptr);
                newState.appendChild (child, nullptr);
            }
        }
    }

    // replaceState clears the undo history under the parameter state's own lock, which the
    // message thread's timer also holds when it records parameter changes in that history;
    // clearing it again here, outside that lock, could meet the timer.
    apvts.replaceState (newState);
    resyncPresetIdentityFromState();
}

void KestruneAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::XmlElement root (kRootTag);

    {
        // The live state, both slots and the active side from one moment: an A/B switch, an undo
        // or a restore on another thread comes before or after, never in between.
        const juce::ScopedLock lock (stateLock);

        const auto live = apvts.copyState();
        const auto& a = slotAActive ? live : slotA;
        const auto& b = slotAActive ? slotB : live;

        root.setAttribute ("schemaVersion", 1);
        root.setAttribute ("activeSlot", slotAActive ? "A" : "B");

        const auto addSlot = [&root] (const char* tag, const juce::ValueTree& content)
        {
            auto* slot = root.createNewChildElement (tag);

            if (auto xml = content.createCopy().createXml())
                slot->addChildElement (xml.release());
        };

        addSlot (kSlotATag, a);
        addSlot (kSlotBTag, b);
    }

    copyXmlToBinary (root, destData);
}

void KestruneAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = parseStateBlob (data, sizeInBytes);

    if (xml == nullptr)
        return;

    const juce::String stateType (kStateType);
    const juce::ScopedLock lock (stateLock);

    if (xml->getTagName().equalsIgnoreCase (kRootTag))
    {
        const auto* treeA = firstChildNamed (firstChildNamed (xml.get(), kSlotATag), stateType);
        const auto* treeB = firstChildNamed (firstChildNamed (xml.get(), kSlotBTag), stateType);

        if (treeA == nullptr || treeB == nullptr)
            return;

        auto a = parameterTreeFromXml (*treeA);
        auto b = parameterTreeFromXml (*treeB);

        if (! a.isValid() || ! b.isValid())
            return;

        dropPendingRecall(); // a pick made before the restore must not land on it
        slotAActive = xml->getStringAttribute ("activeSlot") != "B";
        slotA = a;
        slotB = b;
        replaceLiveState ((slotAActive ? slotA : slotB).createCopy());
        return;
    }

    if (xml->getTagName().equalsIgnoreCase (stateType))
    {
        const auto tree = parameterTreeFromXml (*xml);

        if (! tree.isValid())
            return;

        dropPendingRecall();
        replaceLiveState (tree);
        slotA = apvts.copyState();   // the live tree is read under the parameter state's lock
        slotB = slotA.createCopy();
        slotAActive = true;
    }
}
