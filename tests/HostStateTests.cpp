/*
 * Checks how the processor writes its state for a host and reads it back. The tests take a block
 * of data, saved by a processor or made from hand-written XML in the binary frame, load it and
 * compare the live parameters, the two A/B slots, the preset identity and the undo history.
 * Accepted data fills the slots and clears the history, while refused data must leave everything
 * as it was. Saving again serves as a broad check, since equal bytes cover both slots at once.
 */
#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "support/ParameterValues.h"
#include "support/ScopedTemporaryHome.h"
#include "support/StateHelpers.h"

#include <cmath>

using namespace StateHelpers;
using KestruneTest::plainValue;
using KestruneTest::setPlain;

namespace
{
    // The space after the declaration stands where a line break might be, because the writer keeps
    // everything on one line. The first test compares the start of the text literally, so this
    // blank must stay.
    const std::string kDeclaration = R"(<?xml version="1.0" encoding="UTF-8"?> )";

    std::string params (float threshold)
    {
        return R"(<PARAMETERS><PARAM id="threshold" value=")" + std::to_string (threshold) + R"("/></PARAMETERS>)";
    }

    std::string hostState (const std::string& rootAttributes, const std::string& children, const std::string& root = "KestruneHostState")
    {
        // Nothing is escaped or checked, which lets callers pass broken markup as children. Empty
        // attributes leave only a blank before the closing bracket, which is still well-formed
        // XML.
        return kDeclaration + "<" + root + " " + rootAttributes + ">" + children + "</" + root + ">";
    }

    std::string slots (float thresholdA, float thresholdB)
    {
        return "<ABSlotA>" + params (thresholdA) + "</ABSlotA><ABSlotB>" + params (thresholdB) + "</ABSlotB>";
    }

    /** A non-default A/B setup as the editor's A/B switch leaves it: A threshold -20, B threshold -30. */
    void setUpAB (KestruneAudioProcessor& p, bool bLive)
    {
        setPlain (p, "threshold", -20.0f);
        setPlain (p, "ratio", 3.0f);
        setPlain (p, "contour", 2.0f);
        // copyState also flushes the parameter changes, so the copy holds the values just set. B
        // is then set on top of A and keeps A's contour of 2.
        const auto a = p.apvts.copyState();

        setPlain (p, "threshold", -30.0f);
        setPlain (p, "ratio", 8.0f);
        setPlain (p, "sidechainFilterEnabled", 1.0f);
        setPlain (p, "mix", 50.0f);
        const auto b = p.apvts.copyState();

        if (bLive)
        {
            // Only the slot that is not live gets stored. The live parameters already hold B, and
            // a save takes the live side from them, as the round trip test shows with B live.
            p.slotA = a;
        }
        else
        {
            p.slotB = b;
            // The parameters still hold B at this point, so A is put back as the live state. A
            // value tree shares its data between copies, hence the deep copy.
            p.apvts.replaceState (a.createCopy());
        }

        p.slotAActive = ! bLive;
    }

    /** Makes the undo history non-empty, as a user edit would. */
    void makeUndoableEdit (KestruneAudioProcessor& p)
    {
        // A transaction of its own keeps this edit a separate step. The assertion at the end
        // leaves only this helper when it fails, not the calling test.
        p.undoManager.beginNewTransaction();
        setPlain (p, "makeup", 6.0f);
        p.apvts.copyState(); // the parameter state records the change when it copies it into its tree
        ASSERT_TRUE (p.undoManager.canUndo());
    }
} // namespace

TEST (HostState, FreshInstanceWritesFramedSingleLineXml)
{
    ScopedTemporaryHome home;
    KestruneAudioProcessor p;
    const auto block = save (p);
    const auto* bytes = static_cast<const juce::uint8*> (block.getData());

    // The frame adds nine bytes: four marker bytes, a four byte little endian length and a closing
    // zero. The length counts the text alone, so it equals the block size minus nine.
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (std::vector<juce::uint8> (bytes, bytes + 4), (std::vector<juce::uint8> { 0x56, 0x43, 0x32, 0x21 }));
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const auto text = textOf (block);
    EXPECT_EQ (text.find_first_of ("\r\n"), std::string::npos);
    EXPECT_EQ (text.rfind (kDeclaration + R"(<KestruneHostState schemaVersion="1" activeSlot="A"><ABSlotA><PARAMETERS>)", 0), 0u) << text;

    // Both slots hold the defaults: the same tree as the live state.
    const auto xml = juce::parseXML (juce::String (text));
    ASSERT_NE (xml, nullptr);
    const auto defaults = p.apvts.copyState();

    for (auto* slot : { "ABSlotA", "ABSlotB" })
    {
        auto* slotElement = xml->getChildByName (slot);
        ASSERT_NE (slotElement, nullptr) << slot;
        auto* tree = slotElement->getChildByName ("PARAMETERS");
        ASSERT_NE (tree, nullptr) << slot;
        EXPECT_TRUE (juce::ValueTree::fromXml (*tree).isEquivalentTo (defaults)) << slot;
    }
}

TEST (HostState, RoundTripKeepsBothSlotsAndTheLiveOne)
{
    ScopedTemporaryHome home;

    for (const bool bLive : { false, true })
    {
        SCOPED_TRACE (bLive ? "B live" : "A live");
        KestruneAudioProcessor source;
        setUpAB (source, bLive);
        const auto saved = save (source);

        KestruneAudioProcessor restored;
        // Gives the target a makeup of 6 and something to undo, so the load has to reset the one
        // to 0 and clear the other.
        makeUndoableEdit (restored);
        load (restored, saved);

        EXPECT_EQ (restored.slotAActive, ! bLive);
        EXPECT_FLOAT_EQ (plainValue (restored, "threshold"), bLive ? -30.0f : -20.0f);
        EXPECT_FLOAT_EQ (plainValue (restored, "ratio"), bLive ? 8.0f : 3.0f);
        EXPECT_FLOAT_EQ (plainValue (restored, "mix"), bLive ? 50.0f : 100.0f);
        EXPECT_FLOAT_EQ (plainValue (restored, "makeup"), 0.0f);
        EXPECT_FALSE (restored.undoManager.canUndo());

        // The inactive slot came back too: saving again gives the same bytes.
        EXPECT_EQ (save (restored), saved);
    }
}

TEST (HostState, MalformedDataChangesNothing)
{
    ScopedTemporaryHome home;
    KestruneAudioProcessor p;
    // B is live, with thresholds of -20 for A and -30 for B, while the text below names slot A
    // with thresholds -5 and -6. Even a partly applied load would therefore show.
    setUpAB (p, true);

    const auto presetFile = home.folder().getChildFile ("Mine.kstpreset");
    ASSERT_TRUE (presetFile.replaceWithText (R"(<PARAMETERS><PARAM id="ratio" value="8"/></PARAMETERS>)"));
    p.adoptPresetIdentity (presetFile);
    makeUndoableEdit (p);

    const auto valid = hostState (R"(activeSlot="A")", slots (-5.0f, -6.0f));
    // The length field claims one byte more than the text, and then half the block is cut away.
    // Clipping the length to the data leaves broken XML, which must be refused.
    auto cutShort = frame (valid, (juce::int32) valid.size() + 1);
    cutShort.setSize (cutShort.getSize() / 2);
    auto wrongMagic = frame (valid);
    static_cast<char*> (wrongMagic.getData())[0] = 'X';

    const std::vector<std::pair<const char*, juce::MemoryBlock>> cases {
        { "empty", {} },
        { "header only", juce::MemoryBlock (frame (valid).getData(), 8) },
        { "wrong magic", wrongMagic },
        { "length 0", frame (valid, 0) },
        { "negative length", frame (valid, -5) },
        { "length beyond the data, cut text does not parse", cutShort },
        { "text that does not parse", frame (kDeclaration + "<KestruneHostState activeSlot=\"A\"><ABSlotA>") },
        { "not XML", frame ("hello") },
        { "not UTF-8", frame (hostState ("", slots (-5.0f, -6.0f)) + "\xc6\xc6") },
        { "processing instruction before text", frame (hostState ("", "<?x?>t" + slots (-5.0f, -6.0f))) },
        { "attribute named twice", frame (hostState ("", "<ABSlotA>" + params (-5.0f) + "</ABSlotA><ABSlotB><PARAMETERS><PARAM id=\"ratio\" value=\"2\" value=\"9\"/></PARAMETERS></ABSlotB>")) },
        { "entity nobody declared", frame (hostState ("", slots (-5.0f, -6.0f) + "&<a>;")) },
        { "binary attribute of impossible size", frame (hostState ("", "<ABSlotA><PARAMETERS base64:blob=\"-3.abc\"/></ABSlotA><ABSlotB>" + params (-6.0f) + "</ABSlotB>")) },
        { "more attributes than any state holds", frame (hostState ("", slots (-5.0f, -6.0f) + "<X " + juce::String::repeatedString ("a=\"\" ", 5000).toStdString() + "/>")) },
        { "other root", frame (hostState ("", slots (-5.0f, -6.0f), "HostState")) },
        { "missing ABSlotB", frame (hostState ("", "<ABSlotA>" + params (-5.0f) + "</ABSlotA>")) },
        { "empty ABSlotB", frame (hostState ("", "<ABSlotA>" + params (-5.0f) + "</ABSlotA><ABSlotB/>")) },
        { "slot name in other case", frame (hostState ("", "<abslota>" + params (-5.0f) + "</abslota><ABSlotB>" + params (-6.0f) + "</ABSlotB>")) },
        { "parameter tree name in other case",
          frame (hostState ("", "<ABSlotA><parameters/></ABSlotA><ABSlotB>" + params (-6.0f) + "</ABSlotB>")) },
        { "slot tree one level too deep", frame (hostState ("", "<ABSlotA><X>" + params (-5.0f) + "</X></ABSlotA><ABSlotB>" + params (-6.0f) + "</ABSlotB>")) },
        // Deep nesting would overflow the parser's stack; 10 MB of it must be turned away quickly.
        { "deeply nested elements", frame (hostState ("", "<ABSlotA>" + juce::String::repeatedString ("<a>", 60000).toStdString())) },
        { "10 MB of nested elements", frame (hostState ("", "<ABSlotA>" + juce::String::repeatedString ("<a>", 3500000).toStdString())) },
        { "10 MB of random bytes", [] {
              juce::Random random (42);
              juce::MemoryBlock block = frame (std::string (10 << 20, 'x'));
              // Starts after the 8 header bytes and spares the closing zero, so the frame stays
              // valid and the refusal has to come from the random text. The fixed seed gives the
              // same bytes in each run.
              random.fillBitsRandomly (static_cast<char*> (block.getData()) + 8, block.getSize() - 9);
              return block;
          }() },
    };

    // Taken once before the loop. One processor goes through all the cases, so damage done by one
    // of them also shows in those that follow.
    const auto before = save (p);
    const auto origin = p.currentPresetOrigin, key = p.currentPresetKey, name = p.currentPresetName;
    const auto baseline = p.presetBaseline;

    for (const auto& [label, data] : cases)
    {
        SCOPED_TRACE (label);
        load (p, data);

        EXPECT_EQ (save (p), before);
        EXPECT_FALSE (p.slotAActive);
        EXPECT_TRUE (p.undoManager.canUndo());
        EXPECT_EQ (p.currentPresetOrigin, origin);
        EXPECT_EQ (p.currentPresetKey, key);
        EXPECT_EQ (p.currentPresetName, name);
        EXPECT_EQ (p.presetBaseline, baseline);
    }

    // A null pointer from a host that has nothing to give.
    p.setStateInformation (nullptr, 100);
    EXPECT_EQ (save (p), before);
}

TEST (HostState, AcceptedVariantsFollowTheReadingRules)
{
    ScopedTemporaryHome home;

    struct Case
    {
        const char* label;
        juce::MemoryBlock data;
        bool aLive;
        float threshold;
    };

    // The two slots differ in their threshold, so the live value alone tells which side was
    // chosen: -20 for A, -30 for B.
    const auto withActive = [] (const std::string& attributes) { return frame (hostState (attributes, slots (-20.0f, -30.0f))); };
    const auto complete = hostState (R"(activeSlot="B")", slots (-20.0f, -30.0f));

    // Only the exact text B makes slot B live; a missing, empty, lower case or longer value means
    // A. The root name may differ in case, and a length field that reaches past the data is cut to
    // what is there.
    const std::vector<Case> cases {
        { "activeSlot missing", withActive (""), true, -20.0f },
        { "activeSlot empty", withActive (R"(activeSlot="")"), true, -20.0f },
        { "activeSlot A", withActive (R"(activeSlot="A")"), true, -20.0f },
        { "activeSlot b", withActive (R"(activeSlot="b")"), true, -20.0f },
        { "activeSlot other text", withActive (R"(activeSlot="Bee")"), true, -20.0f },
        { "activeSlot B", withActive (R"(activeSlot="B")"), false, -30.0f },
        { "schemaVersion of another value", withActive (R"(schemaVersion="99" activeSlot="B")"), false, -30.0f },
        { "root name in other case", frame (hostState (R"(activeSlot="B")", slots (-20.0f, -30.0f), "kestrunehoststate")), false, -30.0f },
        { "first of two ABSlotA counts",
          frame (hostState ("", "<ABSlotA>" + params (-20.0f) + "</ABSlotA><ABSlotA>" + params (-40.0f) + "</ABSlotA><ABSlotB>" + params (-30.0f) + "</ABSlotB>")),
          true, -20.0f },
        { "other children and attributes are not read",
          frame (hostState (R"(extra="1" activeSlot="B")", "<Notes/>" + slots (-20.0f, -30.0f) + "<ABSlotC>" + params (-1.0f) + "</ABSlotC>")),
          false, -30.0f },
        { "length field beyond the data", frame (complete, (juce::int32) complete.size() + 1000), false, -30.0f },
        { "text ends at a zero byte", frame (complete + std::string (1, '\0') + "<garbage"), false, -30.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        KestruneAudioProcessor p;
        makeUndoableEdit (p);
        load (p, c.data);

        EXPECT_EQ (p.slotAActive, c.aLive);
        EXPECT_FLOAT_EQ (plainValue (p, "threshold"), c.threshold);
        // Both slots are filled whichever is live. With two ABSlotA elements the first wins, so
        // -20 is expected here and not -40.
        EXPECT_FLOAT_EQ (p.slotA.getChildWithProperty ("id", "threshold")["value"], -20.0f);
        EXPECT_FLOAT_EQ (p.slotB.getChildWithProperty ("id", "threshold")["value"], -30.0f);
        EXPECT_FALSE (p.undoManager.canUndo());
    }
}

TEST (HostState, BareParameterDocumentFillsBothSlotsWithALive)
{
    ScopedTemporaryHome home;

    for (const std::string root : { "PARAMETERS", "parameters" })
    {
        SCOPED_TRACE (root);
        KestruneAudioProcessor p;
        setUpAB (p, true);

        // The document has no slots and no active side, so one tree has to serve as A and as B.
        // The lower case root checks that the name is matched without regard to case.
        load (p, frame (kDeclaration + "<" + root + R"(><PARAM id="threshold" value="-17.5"/><PARAM id="ratio" value="2"/></)" + root + ">"));

        EXPECT_TRUE (p.slotAActive);
        EXPECT_FLOAT_EQ (plainValue (p, "threshold"), -17.5f);
        EXPECT_FLOAT_EQ (plainValue (p, "ratio"), 2.0f);
        EXPECT_TRUE (p.slotA.isEquivalentTo (p.slotB));
        EXPECT_FLOAT_EQ (p.slotA.getChildWithProperty ("id", "threshold")["value"], -17.5f);

        // The live state keeps its own name, so a project saved now opens in a new instance.
        EXPECT_EQ (p.apvts.state.getType().toString(), "PARAMETERS");
        KestruneAudioProcessor reopened;
        load (reopened, save (p));
        EXPECT_FLOAT_EQ (plainValue (reopened, "threshold"), -17.5f);
        EXPECT_EQ (save (reopened), save (p));
    }
}

TEST (HostState, ParametersMissingFromTheTreeKeepTheirValuesThroughTheNextSave)
{
    ScopedTemporaryHome home;
    KestruneAudioProcessor p;
    setPlain (p, "attack", 55.0f);
    p.apvts.copyState();

    // Only the threshold is named: the attack stays where it was.
    load (p, frame (hostState ("", slots (-20.0f, -30.0f))));
    EXPECT_FLOAT_EQ (plainValue (p, "threshold"), -20.0f);
    EXPECT_FLOAT_EQ (plainValue (p, "attack"), 55.0f);

    KestruneAudioProcessor reopened;
    // A fresh processor does not hold 55 on its own, so the value must have been written by the
    // save, even though the loaded tree did not name it.
    load (reopened, save (p));
    EXPECT_FLOAT_EQ (plainValue (reopened, "threshold"), -20.0f);
    EXPECT_FLOAT_EQ (plainValue (reopened, "attack"), 55.0f);
}

TEST (HostState, ValuesThatAreNotNumbersNeverReachTheParameters)
{
    ScopedTemporaryHome home;
    KestruneAudioProcessor p;
    const auto tree = R"(<PARAMETERS><PARAM id="threshold" value="nan"/><PARAM id="ratio" value="-NaN"/><PARAM id="mix" value="inf"/></PARAMETERS>)";

    // Both slots carry the same bad tree, and B is live, so the values pass through the live side
    // and the stored side alike.
    load (p, frame (hostState (R"(activeSlot="B")", "<ABSlotA>" + std::string (tree) + "</ABSlotA><ABSlotB>" + tree + "</ABSlotB>")));

    // Not a number: the default, as for a missing value. Infinity is a number and is clamped.
    EXPECT_FLOAT_EQ (plainValue (p, "threshold"), -12.0f);
    EXPECT_FLOAT_EQ (plainValue (p, "ratio"), 4.0f);
    EXPECT_FLOAT_EQ (plainValue (p, "mix"), 100.0f);

    // The stored slots are checked as well, since a value that is not a number would otherwise
    // wait there and could reach the parameters at the next A/B switch.
    for (const auto& slot : { p.slotA, p.slotB })
        for (const auto& child : slot)
            EXPECT_FALSE (std::isnan ((float) child["value"]));
}

TEST (HostState, LoadTakesThePresetIdentityOfTheRestoredState)
{
    ScopedTemporaryHome home;
    const auto file = home.folder().getChildFile ("Loud.kstpreset");
    ASSERT_TRUE (file.replaceWithText (R"(<PARAMETERS><PARAM id="threshold" value="-30"/></PARAMETERS>)"));

    KestruneAudioProcessor source;
    setPlain (source, "threshold", -30.0f);
    source.adoptPresetIdentity (file);
    const auto saved = save (source);

    KestruneAudioProcessor restored;
    load (restored, saved);
    EXPECT_EQ (restored.currentPresetOrigin, "user");
    EXPECT_EQ (restored.currentPresetKey, file.getFullPathName());
    EXPECT_EQ (restored.currentPresetName, "Loud");
    // The baseline holds only the parameters the file names. The live threshold of -30 equals it,
    // so the preset counts as unmodified.
    EXPECT_EQ (restored.presetBaseline, (std::map<juce::String, float> { { "threshold", -30.0f } }));
    EXPECT_FALSE (restored.isPresetDirty());

    // The baseline is the file's present content, not the values saved with the project.
    ASSERT_TRUE (file.replaceWithText (R"(<PARAMETERS><PARAM id="threshold" value="-10"/></PARAMETERS>)"));
    KestruneAudioProcessor later;
    // The data still holds -30 while the file now says -10, so the same project opens with a
    // modified preset.
    load (later, saved);
    EXPECT_TRUE (later.isPresetDirty());
}
