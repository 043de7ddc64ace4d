/*
 * Exercises the life of a preset file: the processor's constructor writes the factory files, a
 * reader turns a file into values, a recall applies them, and the processor then tracks which
 * preset is current and whether it has been modified. Each test first creates a temporary home, so
 * that whatever the processor reads or writes stays inside it. A recall is armed by
 * recallPresetFile, faded to silence by processed blocks, applied by timerCallback and faded back
 * in by further blocks; Render plays these steps in order on the test's own thread. Undo records
 * and the preset's identity live in the parameter state tree, which is why tests call copyState
 * and resyncPresetIdentityFromState before checking them.
 */
#include <gtest/gtest.h>

#include "FactoryPresetData.h"
#include "OrvendalPresets.h"
#include "PluginProcessor.h"
#include "PresetFileReader.h"
#include "support/ParameterValues.h"
#include "support/ScopedTemporaryHome.h"
#include "support/StateHelpers.h"

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <limits>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace StateHelpers;
using KestruneTest::plainValue;
using KestruneTest::setPlain;
using Values = std::map<juce::String, float>;

namespace
{
    // Same order as FactoryPresetData::getAll(), compared index by index. Other tests rely on that
    // order too, taking entry 0 as Init, 2 as Gentle Glue and 5 as Pumped Up.
    const char* const kFactoryNames[] = { "Init", "Transparent Control", "Gentle Glue",
                                          "Transient Preserve", "Controlled Existence", "Pumped Up" };

    juce::String readBytes (const juce::File& file)
    {
        // The result of the load is not checked here: a file that cannot be read leaves the block
        // empty, and the comparison with the expected text then fails in the calling test.
        juce::MemoryBlock block;
        file.loadFileAsData (block);
        return block.toString();
    }

    /** Plays the host's render thread: blocks of a constant input through the processor. */
    struct Render
    {
        explicit Render (KestruneAudioProcessor& processorToUse) : p (processorToUse)
        {
            // The block size must match the length of the buffer below. At 48 kHz, 256 samples
            // last about 5.3 ms, which is the step in which tests see the fade advance.
            p.prepareToPlay (48000.0, 256);
        }

        /** Processes one block and returns its peak output. */
        float block()
        {
            // processBlock overwrites the buffer in place, so the input has to be filled in again
            // for each block. With a constant input a peak of zero can only come from the
            // processor's gain, not from a quiet spot in the signal.
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.25f, buffer.getNumSamples());

            p.processBlock (buffer, midi);
            return buffer.getMagnitude (0, buffer.getNumSamples());
        }

        /** Takes an armed recall through the whole handshake: fade-out, the timer's action, fade-in. */
        void completeRecall()
        {
            // A failed ASSERT only returns from this function. The calling test goes on, so it
            // still has to check the outcome it depends on.
            ASSERT_TRUE (p.recallPending);

            // The cap of 16 blocks (4096 samples, about 85 ms) is far longer than the 15 ms fade
            // and keeps a fade that never settles from hanging the test.
            for (int i = 0; i < 16 && ! (p.fadeStage.load() == KestruneAudioProcessor::FadeStage::silent); ++i)
                block();

            ASSERT_TRUE ((p.fadeStage.load() == KestruneAudioProcessor::FadeStage::silent));
            // Called directly, so that the values are applied at a known point: after the output
            // is silent and before the next block is processed.
            p.timerCallback();
            ASSERT_FALSE (p.recallPending);

            // The fade back in only advances with processed blocks. Eight of them give it 2048
            // samples, about 43 ms.
            for (int i = 0; i < 8; ++i)
                block();
        }

        // Not owned. The processor must outlive this object, which the tests ensure by declaring
        // Render after it.
        KestruneAudioProcessor& p;
        juce::AudioBuffer<float> buffer { 2, 256 };
        juce::MidiBuffer midi;
    };

    // The file name without its extension becomes the preset's displayed name, so a file written
    // as "Mine" is later expected as currentPresetName "Mine". A file of the same name is
    // replaced, which lets loops reuse one name.
    juce::File writePreset (const ScopedTemporaryHome& home, const juce::String& name, const juce::String& text)
    {
        const auto file = home.folder().getChildFile (name + ".kstpreset");
        EXPECT_TRUE (file.replaceWithText (text));
        return file;
    }

    // Nothing is escaped or checked, so callers can pass broken markup, foreign tags or another
    // root and have it reach the reader exactly as written.
    juce::String presetText (const juce::String& children, const juce::String& root = "PARAMETERS")
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + ">" + children + "</" + root + ">\n";
    }

    // The value goes in unescaped as well: "&#50;" arrives in the file as a character reference,
    // not as literal text.
    juce::String param (const juce::String& id, const juce::String& value)
    {
        return "<PARAM id=\"" + id + "\" value=\"" + value + "\"/>";
    }

    /** Turns file access of this thread into that of an unprivileged user, so that permissions count
        even when the tests run as root. */
    struct UnprivilegedFileAccess
    {
        UnprivilegedFileAccess()
        {
            // setfsuid reports no failure; it returns the previous id either way. The first call
            // makes the change, and the second returns the id now in force, which shows whether
            // the first one worked. The effective user id stays 0 throughout, so the destructor
            // can use the same test to decide whether to switch back.
            if (::geteuid() == 0)
            {
                ::setfsuid (65534);
                active = ::setfsuid (65534) == 65534;
            }
            else
            {
                // Any other user is already subject to file permissions, so nothing needs
                // changing.
                active = true;
            }
        }

        ~UnprivilegedFileAccess()
        {
            if (::geteuid() == 0)
                ::setfsuid (0);
        }

        bool active = false;
    };
} // namespace

//==============================================================================
TEST (PresetFolders, FollowTheMusicFolderAndTheLoginName)
{
    ScopedTemporaryHome home;
    EXPECT_EQ (OrvendalPresets::getPresetsRoot ("Kestrune"), home.presetsRoot());

    // The user-dirs setting moves the Music folder.
    home.folder().getChildFile ("Tunes").createDirectory();
    // create() also makes the .config folder if it does not exist yet, which the write on the next
    // line needs.
    ASSERT_TRUE (home.folder().getChildFile (".config/user-dirs.dirs").create());
    ASSERT_TRUE (home.folder().getChildFile (".config/user-dirs.dirs").replaceWithText ("XDG_MUSIC_DIR=\"$HOME/Tunes\"\n"));
    EXPECT_EQ (OrvendalPresets::getPresetsRoot ("Kestrune"), home.folder().getChildFile ("Tunes/Orvendal Audio/Kestrune/Presets"));

    // The login name comes from the user database, whatever USER says.
    const auto* entry = ::getpwuid (::geteuid());
    ASSERT_NE (entry, nullptr);
    // Copied into a String before setenv runs, because changing the variable can invalidate the
    // pointer that getenv returned.
    const juce::String previousUser (std::getenv ("USER") != nullptr ? std::getenv ("USER") : "");
    ::setenv ("USER", "somebody-else", 1);
    EXPECT_EQ (OrvendalPresets::getUserFolder ("Kestrune").getFileName(), juce::String (entry->pw_name));
    ::setenv ("USER", previousUser.toRawUTF8(), 1);

    // An empty login name falls back to a folder called "User".
    EXPECT_EQ (OrvendalPresets::getUserFolder ("Kestrune", ""), OrvendalPresets::getPresetsRoot ("Kestrune").getChildFile ("User"));
}

//==============================================================================
TEST (FactoryPresets, FreshInstanceWritesTheSixFilesByteForByte)
{
    ScopedTemporaryHome home;
    // Construction alone writes the factory files; no other call is needed.
    KestruneAudioProcessor p;

    const auto& entries = FactoryPresetData::getAll();
    ASSERT_EQ (entries.size(), 6u);
    // Sizes in bytes, fixed here independently of the embedded data. The comparison with
    // entries[i].xml would still pass if file and data changed together; a changed length is
    // caught by this table.
    const size_t expectedSizes[] = { 509, 497, 497, 485, 511, 483 };

    for (size_t i = 0; i < entries.size(); ++i)
    {
        SCOPED_TRACE (entries[i].name);
        EXPECT_STREQ (entries[i].name, kFactoryNames[i]);

        const auto file = home.factoryFolder().getChildFile (juce::String (entries[i].name) + ".kstpreset");
        EXPECT_EQ (file.getSize(), (juce::int64) expectedSizes[i]);
        EXPECT_EQ (readBytes (file), juce::String (entries[i].xml));

        // The same bytes as JUCE's XML writer gives for the tree: the format user files share.
        const auto xml = juce::parseXML (file);
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->toString(), juce::String (entries[i].xml));
    }

    // Nothing but the six files: no temporary file is left behind.
    EXPECT_EQ (home.factoryFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 6);
    // On Linux a leading dot makes a file hidden, so the count above skips such files. This search
    // looks for exactly those names.
    EXPECT_EQ (home.factoryFolder().findChildFiles (juce::File::findFiles, false, ".*").size(), 0);

    EXPECT_FALSE (p.isPresetDirty());
    // Writing the factory files selects none of them: a fresh instance has no current preset, and
    // the properties are absent rather than empty.
    for (auto* property : { "presetOrigin", "presetKey", "presetName" })
        EXPECT_FALSE (p.apvts.state.hasProperty (property)) << property;
}

TEST (FactoryPresets, NextInstanceRestoresEditedAndDeletedFilesAndLeavesOthers)
{
    ScopedTemporaryHome home;
    { KestruneAudioProcessor first; }

    const auto folder = home.factoryFolder();
    ASSERT_TRUE (folder.getChildFile ("Init.kstpreset").replaceWithText ("edited"));
    ASSERT_TRUE (folder.getChildFile ("Pumped Up.kstpreset").deleteFile());
    ASSERT_TRUE (folder.getChildFile ("Mine.kstpreset").replaceWithText ("mine"));

    // The constructor compares or rewrites its own six files again, and a file of any other name
    // in the folder is left as it is.
    KestruneAudioProcessor second;
    EXPECT_EQ (readBytes (folder.getChildFile ("Init.kstpreset")), juce::String (FactoryPresetData::getAll()[0].xml));
    EXPECT_EQ (readBytes (folder.getChildFile ("Pumped Up.kstpreset")), juce::String (FactoryPresetData::getAll()[5].xml));
    EXPECT_EQ (readBytes (folder.getChildFile ("Mine.kstpreset")), "mine");
}

TEST (FactoryPresets, ReadOnlyFolderLeavesThePreviousFilesIntact)
{
    ScopedTemporaryHome home;
    { KestruneAudioProcessor first; }

    const auto folder = home.factoryFolder();
    ASSERT_TRUE (folder.getChildFile ("Init.kstpreset").replaceWithText ("edited"));

    // Every folder from the factory folder up to the temporary home is opened for reading and
    // searching, so that the unprivileged user can reach the files and only the last chmod stands
    // in the way. That one must come after the loop, which also covers the factory folder. Without
    // write permission on the folder, no file in it can be created, renamed or deleted.
    for (auto dir = folder; dir != home.folder().getParentDirectory(); dir = dir.getParentDirectory())
        ::chmod (dir.getFullPathName().toRawUTF8(), 0755);
    ::chmod (folder.getFullPathName().toRawUTF8(), 0555);

    bool permissionsApply = false;

    {
        // Limited to this block, so that the processor is both built and destroyed under the
        // reduced rights and the normal ones are back before the folder is changed again.
        UnprivilegedFileAccess unprivileged;
        permissionsApply = unprivileged.active;

        if (permissionsApply)
        {
            KestruneAudioProcessor second;
        }
    }

    ::chmod (folder.getFullPathName().toRawUTF8(), 0755);

    // GTEST_SKIP leaves the test at once, so it waits until the folder is writable again.
    if (! permissionsApply)
        GTEST_SKIP() << "running as root without the right to act as another file-system user";

    EXPECT_EQ (readBytes (folder.getChildFile ("Init.kstpreset")), "edited");
    EXPECT_EQ (readBytes (folder.getChildFile ("Gentle Glue.kstpreset")), juce::String (FactoryPresetData::getAll()[2].xml));
    // Hidden files are counted here too, so a leftover temporary file would raise the number above
    // six.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 6);
}

TEST (FactoryPresets, FullDiskLeavesThePreviousFilesIntact)
{
    ScopedTemporaryHome home;
    { KestruneAudioProcessor first; }

    const auto folder = home.factoryFolder();
    ASSERT_TRUE (folder.getChildFile ("Init.kstpreset").replaceWithText ("edited"));

    // A file size limit makes every write stop short after 100 bytes, as a full disk does.
    rlimit previous {};
    ASSERT_EQ (::getrlimit (RLIMIT_FSIZE, &previous), 0);
    // Going over the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
    // write fail with an error instead. The signal is therefore silenced before the limit is set
    // and restored only after the limit is lifted.
    const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    rlimit limited = previous;
    // Only the soft limit is lowered, because an ordinary user could not raise the hard one again.
    // The smallest factory file has 483 bytes, so none can be completed within 100. The limit
    // holds for the whole process, hence the short stretch between setting and lifting it.
    limited.rlim_cur = 100;
    ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &limited), 0);

    { KestruneAudioProcessor second; }

    ::setrlimit (RLIMIT_FSIZE, &previous);
    std::signal (SIGXFSZ, previousHandler);

    EXPECT_EQ (readBytes (folder.getChildFile ("Init.kstpreset")), "edited");
    EXPECT_EQ (readBytes (folder.getChildFile ("Gentle Glue.kstpreset")), juce::String (FactoryPresetData::getAll()[2].xml));
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 6);
}

//==============================================================================
TEST (PresetReading, RulesTable)
{
    ScopedTemporaryHome home;
    KestruneAudioProcessor p;
    const auto eligible = p.getPresetEligibleParameterIDs();

    // The order of the ids is part of the check, and "bypass" is not among them.
    EXPECT_EQ (eligible, (juce::StringArray { "threshold", "ratio", "attack", "release", "makeup", "mix",
                                              "contour", "sidechainFilterEnabled", "sidechainFilterHz" }));

    struct Case
    {
        const char* label;
        juce::String text;
        // nullopt means that the file was refused as a whole; an empty map means that it was read
        // but held no eligible value.
        std::optional<Values> expected;
    };

    constexpr auto inf = std::numeric_limits<float>::infinity();

    // The huge exponents are chosen so that 32-bit wrapping would give a believable wrong number.
    // 4294967297 is 2^32 + 1 and would wrap to 1, turning 1e4294967297 into 10 instead of
    // infinity; -4294967295 also wraps to 1, turning 5e-4294967295 into 50 instead of 0. For the
    // entities, "&two;2" reads as "two2", which does not start with a number and gives 0, while
    // "&#50;&#x2E;5" spells "2.5".
    const std::vector<Case> cases {
        { "root in lower case", presetText (param ("ratio", "2"), "parameters"), Values { { "ratio", 2.0f } } },
        { "other root", presetText (param ("ratio", "2"), "PRESET"), std::nullopt },
        { "root attributes ignored", "<PARAMETERS presetName=\"x\" foo=\"1\">" + param ("ratio", "2") + "</PARAMETERS>", Values { { "ratio", 2.0f } } },
        { "any tag with an eligible id counts", presetText ("<SETTING id=\"ratio\" value=\"2\"/>"), Values { { "ratio", 2.0f } } },
        { "id compared with case", presetText (param ("Ratio", "2")), Values {} },
        { "id attribute name compared with case", presetText ("<PARAM ID=\"ratio\" value=\"2\"/>"), Values {} },
        { "bypass never counts", presetText (param ("bypass", "1")), Values {} },
        { "deeper elements are not read", presetText ("<GROUP>" + param ("ratio", "2") + "</GROUP>"), Values {} },
        { "value that is not a number gives 0", presetText (param ("threshold", "abc")), Values { { "threshold", 0.0f } } },
        { "missing value gives 0", presetText ("<PARAM id=\"mix\"/>"), Values { { "mix", 0.0f } } },
        { "number at the start of the value", presetText (param ("attack", "  12.5ms")), Values { { "attack", 12.5f } } },
        { "NaN gives 0", presetText (param ("threshold", "nan") + param ("ratio", "-NAN")), Values { { "ratio", 0.0f }, { "threshold", 0.0f } } },
        { "exponents past int's range saturate instead of wrapping",
          presetText (param ("mix", "1e4294967297") + param ("ratio", "5e-4294967295") + param ("threshold", "-1e99999999999")
                      + param ("attack", "1e2147483648") + param ("release", "1e-2147483648")),
          Values { { "attack", inf }, { "mix", inf }, { "ratio", 0.0f }, { "release", 0.0f }, { "threshold", -inf } } },
        { "zero stays zero whatever its exponent", presetText (param ("mix", "0e400") + param ("ratio", "-0.00e99999999999")),
          Values { { "mix", 0.0f }, { "ratio", 0.0f } } },
        { "the later duplicate wins", presetText (param ("mix", "20") + param ("mix", "80")), Values { { "mix", 80.0f } } },
        { "byte-order mark accepted", juce::String::fromUTF8 ("\xEF\xBB\xBF") + presetText (param ("ratio", "3")), Values { { "ratio", 3.0f } } },
        { "malformed", "<PARAMETERS><PARAM id=\"ratio\" value=\"2\"/>", std::nullopt },
        { "empty file", "", std::nullopt },
        { "deep nesting refused", presetText (juce::String::repeatedString ("<a>", 60000)), std::nullopt },
        { "processing instruction before text refused", presetText ("<?x?>t" + param ("ratio", "2")), std::nullopt },
        { "character reference to no character refused", presetText (param ("ratio", "2&#0;")), std::nullopt },
        { "entity nobody declared reads as its name", presetText (param ("ratio", "&two;2")), Values { { "ratio", 0.0f } } },
        { "entity name that starts with markup refused", presetText (param ("ratio", "2") + "&<a>;"), std::nullopt },
        { "predefined entities", presetText ("<PARAM id=\"ratio\" value=\"2\" note=\"&lt;&AMP;&quot;\"/>"), Values { { "ratio", 2.0f } } },
        { "character references that name characters", presetText (param ("ratio", "&#50;&#x2E;5")), Values { { "ratio", 2.5f } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto file = home.folder().getChildFile ("case.kstpreset");
        // A null line ending writes the text unchanged, where the default would convert line
        // breaks. No header bytes are added either, so a byte-order mark is present only in the
        // case that supplies one.
        ASSERT_TRUE (file.replaceWithText (c.text, false, false, nullptr));
        EXPECT_EQ (KestrunePresetFile::readValues (file, "PARAMETERS", eligible), c.expected);
    }

    // Bytes that are not UTF-8 (here Latin-1) are read one character per byte.
    const auto latin1 = home.folder().getChildFile ("latin1.kstpreset");
    // Written as raw bytes, since writing text would encode the accented letter as UTF-8. 72 is
    // the length without the terminating zero. The byte E9 followed by a quote is not valid UTF-8,
    // which is what brings the one-byte-per-character reading into play.
    ASSERT_TRUE (latin1.replaceWithData ("<PARAMETERS presetName=\"Caf\xe9\"><PARAM id=\"ratio\" value=\"2\"/></PARAMETERS>", 72));
    EXPECT_EQ (KestrunePresetFile::readValues (latin1, "PARAMETERS", eligible), (Values { { "ratio", 2.0f } }));

    // Not a regular file, or too large to be a preset: nothing is read.
    EXPECT_EQ (KestrunePresetFile::readValues (home.folder().getChildFile ("missing.kstpreset"), "PARAMETERS", eligible), std::nullopt);
    EXPECT_EQ (KestrunePresetFile::readValues (home.folder(), "PARAMETERS", eligible), std::nullopt);
    // This device never reaches an end, so it has to be refused for what it is; reading it until
    // the end would not finish.
    EXPECT_EQ (KestrunePresetFile::readValues (juce::File ("/dev/zero"), "PARAMETERS", eligible), std::nullopt);

    const auto big = home.folder().getChildFile ("big.kstpreset");
    // Well-formed and with an eligible value, so its size is the only reason to refuse it: the
    // comment's filler alone has kMaxFileBytes characters, and the markup around it goes beyond
    // that.
    ASSERT_TRUE (big.replaceWithText (presetText (param ("ratio", "2") + "<!--" + juce::String::repeatedString ("x", (int) KestrunePresetFile::kMaxFileBytes) + "-->")));
    EXPECT_EQ (KestrunePresetFile::readValues (big, "PARAMETERS", eligible), std::nullopt);
}

//==============================================================================
TEST (PresetRecall, GentleGlueEndToEnd)
{
    ScopedTemporaryHome home;
    KestruneAudioProcessor p;
    Render render (p);
    EXPECT_GT (render.block(), 0.0f);

    const auto file = home.factoryFolder().getChildFile ("Gentle Glue.kstpreset");
    p.recallPresetFile (file);
    ASSERT_TRUE (p.recallPending);

    // Nothing is applied until the output is silent.
    int blocks = 0;
    // Starts above zero, so the check for silence fails if the loop never runs.
    float lastPeak = 1.0f;

    while (! (p.fadeStage.load() == KestruneAudioProcessor::FadeStage::silent) && blocks < 16)
    {
        // -12 is the value before the recall. It has to hold during the whole fade, or the change
        // would be audible.
        EXPECT_FLOAT_EQ (plainValue (p, "threshold"), -12.0f);
        lastPeak = render.block();
        ++blocks;
    }

    ASSERT_TRUE ((p.fadeStage.load() == KestruneAudioProcessor::FadeStage::silent));
    EXPECT_EQ (lastPeak, 0.0f);
    // The limit is 720 + 512 = 1232 samples, so four blocks (1024) pass and five (1280) do not.
    // The ramp ends within the third block, and the fourth finds it settled and is silent from
    // start to end.
    EXPECT_LE (blocks * 256, 720 + 2 * 256); // 15 ms at 48 kHz, then the block that sees the ramp settled

    p.timerCallback();

    EXPECT_NEAR (plainValue (p, "threshold"), -14.0f, 1e-5f);
    EXPECT_FLOAT_EQ (plainValue (p, "ratio"), 2.0f);
    EXPECT_FLOAT_EQ (plainValue (p, "attack"), 30.0f);
    EXPECT_FLOAT_EQ (plainValue (p, "release"), 200.0f);
    // An absolute tolerance is needed at zero: EXPECT_FLOAT_EQ allows four units in the last
    // place, which is next to nothing there.
    EXPECT_NEAR (plainValue (p, "makeup"), 0.0f, 1e-6f);
    EXPECT_FLOAT_EQ (plainValue (p, "mix"), 100.0f);
    EXPECT_FLOAT_EQ (plainValue (p, "contour"), 1.0f);
    EXPECT_FLOAT_EQ (plainValue (p, "sidechainFilterEnabled"), 1.0f);
    EXPECT_FLOAT_EQ (plainValue (p, "sidechainFilterHz"), 60.0f);
    EXPECT_FLOAT_EQ (plainValue (p, "bypass"), 0.0f);

    for (int i = 0; i < 4; ++i)
        render.block();
    EXPECT_GT (render.block(), 0.0f) << "the output comes back";

    p.apvts.copyState(); // the parameter state records the values when it copies them into its tree
    // Exactly one entry, so a single undo takes back the whole recall and not one parameter at a
    // time.
    EXPECT_EQ (p.undoManager.getUndoDescriptions(), juce::StringArray { "Recall preset" });

    // A recall by file gives the origin "user" and the full path as key, even for a file in the
    // factory folder. The members and the tree's properties must agree.
    EXPECT_EQ (p.currentPresetOrigin, "user");
    EXPECT_EQ (p.currentPresetKey, file.getFullPathName());
    EXPECT_EQ (p.currentPresetName, "Gentle Glue");
    EXPECT_EQ (p.apvts.state["presetOrigin"].toString(), "user");
    EXPECT_EQ (p.apvts.state["presetKey"].toString(), file.getFullPathName());
    EXPECT_EQ (p.apvts.state["presetName"].toString(), "Gentle Glue");
    EXPECT_FALSE (p.isPresetDirty());
    // Whatever the recall raised in these counters it must also have lowered by now.
    EXPECT_EQ (p.recallDepth, 0);
    EXPECT_EQ (p.gestureDepth, 0);
}

TEST (PresetRecall, SecondRequestIsIgnoredUntilTheFadeInBegins)
{
    ScopedTemporaryHome home;
    KestruneAudioProcessor p;
    Render render (p);
    const auto folder = home.factoryFolder();

    p.recallPresetFile (folder.getChildFile ("Pumped Up.kstpreset"));
    // Dropped, not queued: after the first recall completes, Pumped Up is still the current
    // preset.
    p.recallPresetFile (folder.getChildFile ("Gentle Glue.kstpreset"));
    render.completeRecall();
    EXPECT_EQ (p.currentPresetName, "Pumped Up");
    EXPECT_FLOAT_EQ (plainValue (p, "threshold"), -18.5f);

    // Applied, but the fade back in has not begun: still refused.
    p.recallPresetFile (folder.getChildFile ("Gentle Glue.kstpreset"));
    // Played by hand because completeRecall would go on into the fade-in. Stopping here keeps the
    // processor between applying the values and the first block after that.
    while (! (p.fadeStage.load() == KestruneAudioProcessor::FadeStage::silent))
        render.block();
    p.timerCallback();
    ASSERT_EQ (p.currentPresetName, "Gentle Glue");

    p.recallPresetFile (folder.getChildFile ("Init.kstpreset"));
    // The request before this was no longer pending, so recallPending alone does not decide
    // whether a new one is taken; the fade stage counts as well.
    EXPECT_FALSE (p.recallPending);

    // Once the output is fading in, a new recall is taken.
    render.block();
    p.recallPresetFile (folder.getChildFile ("Init.kstpreset"));
    EXPECT_TRUE (p.recallPending);
    render.completeRecall();
    EXPECT_EQ (p.currentPresetName, "Init");
}

TEST (PresetRecall, FilesWithoutEligibleValuesAreIgnoredCompletely)
{
    ScopedTemporaryHome home;
    KestruneAudioProcessor p;
    Render render (p);

    // In turn: an id that is never eligible, an unknown id, a wrong root element and text that is
    // not XML.
    for (const auto& text : { presetText (param ("bypass", "1")), presetText (param ("volume", "3")), presetText (param ("ratio", "2"), "OTHER"),
                              juce::String ("not xml") })
    {
        SCOPED_TRACE (text);
        p.recallPresetFile (writePreset (home, "Ignored", text));
        EXPECT_FALSE (p.recallPending);
        // The fade must not start either, or a useless file would interrupt the sound.
        EXPECT_EQ (p.fadeStage.load(), KestruneAudioProcessor::FadeStage::idle);
    }

    p.recallPresetFile (home.folder().getChildFile ("Missing.kstpreset"));
    EXPECT_FALSE (p.recallPending);
    // Brings any changed value into the tree first; otherwise the undo check could pass just
    // because nothing had been recorded yet.
    p.apvts.copyState();
    EXPECT_FALSE (p.undoManager.canUndo());
    EXPECT_TRUE (p.currentPresetOrigin.isEmpty());
    EXPECT_FALSE (p.apvts.state.hasProperty ("presetName"));
}

TEST (PresetRecall, ValuesAreClampedAndSnappedWhileTheBaselineKeepsTheFile)
{
    ScopedTemporaryHome home;
    KestruneAudioProcessor p;
    Render render (p);

    struct Case
    {
        const char* label;
        juce::String children;
        const char* id;
        float applied;
    };

    const Case cases[] {
        { "off the step", param ("threshold", "-12.04"), "threshold", -12.0f },
        { "above the range", param ("threshold", "6"), "threshold", 0.0f },
        { "not a number gives 0, then clamped", param ("threshold", "-20") + param ("ratio", "abc"), "ratio", 1.0f },
        { "infinity is clamped", param ("attack", "1e999"), "attack", 300.0f },
        { "minus infinity is clamped", param ("threshold", "-inf"), "threshold", -48.0f },
        { "an exponent past int's range is clamped", param ("mix", "1e4294967297"), "mix", 100.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // The label doubles as the file name, so it must not contain a slash.
        p.recallPresetFile (writePreset (home, c.label, presetText (c.children)));
        render.completeRecall();
        EXPECT_NEAR (plainValue (p, c.id), c.applied, 1e-4f);
        // The baseline keeps the number from the file, not the one applied. For -12.04 the
        // parameter lands on -12.0, and the difference of 0.04 is far beyond the tolerance, so the
        // preset counts as modified straight after the recall.
        EXPECT_TRUE (p.isPresetDirty());
    }
}

TEST (PresetRecall, UndoRestoresValuesAndIdentityTogether)
{
    ScopedTemporaryHome home;
    KestruneAudioProcessor p;
    Render render (p);
    const auto folder = home.factoryFolder();

    p.recallPresetFile (folder.getChildFile ("Pumped Up.kstpreset"));
    render.completeRecall();
    // Records the first recall's values before the second begins, so that each recall has its own
    // undo step.
    p.apvts.copyState();
    p.recallPresetFile (folder.getChildFile ("Gentle Glue.kstpreset"));
    render.completeRecall();
    p.apvts.copyState();

    ASSERT_TRUE (p.undoManager.undo());
    // Undo brings back the tree and the parameters; this call then rebuilds the identity members
    // and the baseline from the tree's properties and the file they point to.
    p.resyncPresetIdentityFromState();
    EXPECT_FLOAT_EQ (plainValue (p, "threshold"), -18.5f);
    EXPECT_FLOAT_EQ (plainValue (p, "attack"), 3.0f);
    EXPECT_EQ (p.currentPresetName, "Pumped Up");
    EXPECT_EQ (p.currentPresetKey, folder.getChildFile ("Pumped Up.kstpreset").getFullPathName());
    EXPECT_EQ (p.presetBaseline.at ("release"), 350.0f);
    EXPECT_FALSE (p.isPresetDirty());

    ASSERT_TRUE (p.undoManager.undo());
    p.resyncPresetIdentityFromState();
    EXPECT_FLOAT_EQ (plainValue (p, "threshold"), -12.0f);
    EXPECT_TRUE (p.currentPresetOrigin.isEmpty());
    EXPECT_TRUE (p.currentPresetName.isEmpty());
    EXPECT_TRUE (p.presetBaseline.empty());
    // Before the first recall the properties did not exist, so undoing it has to remove them and
    // not just empty them.
    EXPECT_FALSE (p.apvts.state.hasProperty ("presetOrigin"));
}

//==============================================================================
TEST (PresetIdentity, DirtyCheckToleranceTable)
{
    ScopedTemporaryHome home;
    KestruneAudioProcessor p;
    Render render (p);

    // A file value just inside the tolerance of the value it snaps to is clean, one just outside is not.
    struct Row
    {
        const char* id;
        double onStep;
        double tolerance;
    };

    const Row rows[] {
        { "threshold", -12.0, 0.00048 }, { "makeup", 3.0, 0.00048 }, { "ratio", 4.0, 0.00019 },
        { "attack", 10.0, 0.002999 },    { "release", 100.0, 0.0099 }, { "mix", 50.0, 0.001 },
        { "sidechainFilterHz", 80.0, 0.0048 }, { "contour", 1.0, 0.0001 }, { "sidechainFilterEnabled", 1.0, 0.0001 },
    };

    for (const auto& row : rows)
    {
        // For threshold with 0.8 the file holds -12 + 0.000384 = -11.999616, which is clean; with
        // 1.5 it holds -11.99928, which is modified. Both snap to -12.0, so only the baseline
        // tells them apart.
        for (const auto& [factor, dirty] : { std::pair { 0.8, false }, std::pair { 1.5, true } })
        {
            SCOPED_TRACE (juce::String (row.id) + " off by " + juce::String (factor) + " tolerance");
            // Nine decimals keep offsets as small as 0.00008 intact in the file.
            const auto value = juce::String (row.onStep + factor * row.tolerance, 9);
            p.recallPresetFile (writePreset (home, row.id, presetText (param (row.id, value))));
            render.completeRecall();
            EXPECT_NEAR (plainValue (p, row.id), row.onStep, 1e-4);
            EXPECT_EQ (p.isPresetDirty(), dirty);
        }
    }
}

TEST (PresetIdentity, InitIsCleanUntilAStepAway)
{
    ScopedTemporaryHome home;
    KestruneAudioProcessor p;
    Render render (p);

    p.recallPresetFile (home.factoryFolder().getChildFile ("Init.kstpreset"));
    render.completeRecall();
    EXPECT_FALSE (p.isPresetDirty()) << "float noise in the file stays within the tolerances";

    setPlain (p, "threshold", -12.1f);
    EXPECT_TRUE (p.isPresetDirty());
    // Going back to the old value makes the preset clean again: the state is worked out by
    // comparison and is not a flag that stays set.
    setPlain (p, "threshold", -12.0f);
    EXPECT_FALSE (p.isPresetDirty());

    // Bypass is never part of a preset.
    setPlain (p, "bypass", 1.0f);
    EXPECT_FALSE (p.isPresetDirty());
}

TEST (PresetIdentity, AdoptionTakesTheCurrentValuesWithoutReadingTheFile)
{
    ScopedTemporaryHome home;
    KestruneAudioProcessor p;
    setPlain (p, "ratio", 6.0f);
    // The file deliberately says 2 while the parameter is at 6, so the baseline shows which of the
    // two was taken.
    const auto file = writePreset (home, "Saved", presetText (param ("ratio", "2")));

    p.adoptPresetIdentity (file);

    EXPECT_EQ (p.currentPresetOrigin, "user");
    EXPECT_EQ (p.currentPresetKey, file.getFullPathName());
    EXPECT_EQ (p.currentPresetName, "Saved");
    EXPECT_EQ (p.apvts.state["presetName"].toString(), "Saved");
    // All nine eligible parameters are in the baseline, although the file names only one.
    EXPECT_EQ (p.presetBaseline.size(), 9u);
    EXPECT_EQ (p.presetBaseline.at ("ratio"), 6.0f);
    EXPECT_FALSE (p.isPresetDirty());
    // Adopting an identity is not an undoable step.
    EXPECT_FALSE (p.undoManager.canUndo());

    setPlain (p, "ratio", 6.5f);
    EXPECT_TRUE (p.isPresetDirty());
}

TEST (PresetIdentity, ResyncFollowsTheTreeAndTheFileOnDisk)
{
    ScopedTemporaryHome home;
    KestruneAudioProcessor p;
    Render render (p);
    const auto file = writePreset (home, "Mine", presetText (param ("ratio", "2")));

    p.recallPresetFile (file);
    render.completeRecall();
    setPlain (p, "ratio", 3.0f);
    ASSERT_TRUE (p.isPresetDirty());

    // The file is gone: the name stays shown, the modified check has nothing to compare with.
    ASSERT_TRUE (file.deleteFile());
    // The name comes from the tree and survives, while the baseline is read from the file again
    // and ends up empty. An empty baseline never counts as modified, even though ratio still
    // differs from the recalled value.
    p.resyncPresetIdentityFromState();
    EXPECT_EQ (p.currentPresetName, "Mine");
    EXPECT_TRUE (p.presetBaseline.empty());
    EXPECT_FALSE (p.isPresetDirty());

    // What the editor's Delete does: empty properties, then resync.
    for (auto* property : { "presetOrigin", "presetKey", "presetName" })
        p.apvts.state.setProperty (property, "", nullptr);
    // Empty properties count the same as absent ones: no preset is current.
    p.resyncPresetIdentityFromState();
    EXPECT_TRUE (p.currentPresetOrigin.isEmpty());
    EXPECT_TRUE (p.currentPresetName.isEmpty());
    EXPECT_FALSE (p.isPresetDirty());
}
