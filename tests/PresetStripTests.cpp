/*
 * Checks how presets are found on disk and how the strip lists, steps through, saves, renames and
 * deletes them. The strip runs on a real processor inside a temporary home, so results are read
 * both from the files and from the processor's current preset name and key. A recall is finished
 * by completePendingRecall, which has to run before the name or values are checked. The current
 * preset is matched to the list by its file, and the list is as fresh as its last rebuild. The
 * later groups open real menus and dialogs and answer them by direct calls, through the modal
 * system or with synthetic input.
 */
#include <gtest/gtest.h>

#include "PresetManager.h"
#include "support/HeaderFixtures.h"
#include "support/ScopedTemporaryHome.h"

#include <tuple>

using PresetManager::PresetEntry;

namespace
{
    std::vector<juce::String> namesOf (const std::vector<PresetEntry>& entries)
    {
        std::vector<juce::String> names;

        for (const auto& e : entries)
            names.push_back (e.name);

        return names;
    }
} // namespace

TEST (PresetFolderScan, ListsPresetFilesOfOneFolderSortedIgnoringCase)
{
    const ScopedTemporaryHome home;
    const auto folder = home.folder().getChildFile ("presets");
    KestruneTest::writeFile (folder.getChildFile ("beta.kstpreset"));
    KestruneTest::writeFile (folder.getChildFile ("Alpha.kstpreset"));
    KestruneTest::writeFile (folder.getChildFile ("gamma.kstpreset"));
    // This file and the next two items must stay out of the list: another extension, a preset one
    // folder deeper, and a directory whose name ends in the preset extension.
    KestruneTest::writeFile (folder.getChildFile ("notes.txt"));
    KestruneTest::writeFile (folder.getChildFile ("deeper/Delta.kstpreset"));
    folder.getChildFile ("folder.kstpreset").createDirectory();

    const auto entries = PresetManager::scanFolder (folder, true);

    EXPECT_EQ (namesOf (entries), (std::vector<juce::String> { "Alpha", "beta", "gamma" }));

    for (const auto& e : entries)
    {
        EXPECT_TRUE (e.isFactory);
        EXPECT_EQ (e.file, folder.getChildFile (e.name + ".kstpreset"));
    }

    // The factory flag is the caller's word, copied into the entries and not worked out from the
    // path: the same folder scanned with false yields user presets.
    EXPECT_FALSE (PresetManager::scanFolder (folder, false).front().isFactory);
    // A folder that does not exist, and below it a plain file given as the folder, both yield an
    // empty list and no error.
    EXPECT_TRUE (PresetManager::scanFolder (home.folder().getChildFile ("missing"), false).empty());
    EXPECT_TRUE (PresetManager::scanFolder (folder.getChildFile ("notes.txt"), false).empty());
}

TEST (PresetNames, OnlyNamesThatStayInsideTheirFolderAreSafe)
{
    // A name becomes a file name inside the preset folder, so anything that could lead elsewhere
    // is refused: either kind of slash, a tilde at the start, and "." or ".." as the whole name.
    // Control characters are refused too, up to and including 0x7f.
    const struct { const char* name; bool safe; } cases[] = {
        { "Glue", true },
        { "My Preset v1.2", true },
        { "..Glue", true },        // dots inside a name are harmless
        { "Über Glue", true },
        { "", false },
        { ".", false },
        { "..", false },
        { "../x", false },
        { "/tmp/x", false },
        { "sub/x", false },
        { "a\\b", false },
        { "~", false },
        { "~/x", false },
        { "~root", false },
        { "tab\tname", false },
        { "line\nbreak", false },
        { "bell\x07", false },
        { "del\x7f", false },
    };

    // fromUTF8 is needed for the name with an umlaut, because the plain constructor of
    // juce::String expects ASCII.
    for (const auto& c : cases)
        EXPECT_EQ (PresetManager::isSafePresetName (juce::String::fromUTF8 (c.name)), c.safe) << c.name;
}

TEST (PresetNames, PathComparisonFollowsTheFileSystemsLetterCase)
{
    // Neither file has to exist, as the comparison works on the paths.
    const juce::File lower ("/presets/glue.kstpreset");
    const juce::File upper ("/presets/Glue.kstpreset");

    EXPECT_TRUE (PresetManager::isSamePresetPath (lower, juce::File ("/presets/glue.kstpreset")));
    // The expected answer depends on the platform: two different presets where letter case counts,
    // one and the same where it does not.
    EXPECT_EQ (PresetManager::isSamePresetPath (lower, upper), ! juce::File::areFileNamesCaseSensitive());
}

//==============================================================================
// The strip on a processor in a temporary home with the real factory files.

#include "KestruneHeader.h"
#include "KestruneLookAndFeel.h"
#include "KestrunePalette.h"
#include "OrvendalPresets.h"
#include "PluginProcessor.h"
#include "support/ComponentSnapshot.h"
#include "support/MessagePump.h"
#include "support/ParameterValues.h"
#include "support/TestDisplay.h"
#include "support/RealMouse.h"
#include "support/UiTestSupport.h"

using KestruneHeader::PresetStrip;
using KestruneTest::completePendingRecall;
using KestruneTest::moveParameter;

namespace
{
    // Init leads, and the rest follow by name. The six entries take indices 0 to 5, so the first
    // user preset has index 6 and menu id 1006; several tests below count on that.
    const std::vector<juce::String> factoryOrder { "Init", "Controlled Existence", "Gentle Glue",
                                                   "Pumped Up", "Transient Preserve", "Transparent Control" };

    // A plain copy of what a menu item shows, so that the lines stay usable after the menu, often
    // a temporary, is gone.
    struct MenuLine
    {
        int id = 0;
        juce::String text;
        bool enabled = false, ticked = false, header = false, separator = false;
    };

    std::vector<MenuLine> linesOf (const juce::PopupMenu& menu)
    {
        std::vector<MenuLine> lines;

        // next has to succeed before getItem may be called, and it returns false at the end of the
        // menu. Submenus are not entered, as the iterator is not asked to recurse.
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            lines.push_back ({ item.itemID, item.text, item.isEnabled, item.isTicked, item.isSectionHeader, item.isSeparator });
        }

        return lines;
    }

    // Turns a menu into one string so that a single comparison covers order, ids and flags. Item
    // 1007 "Bright" that is enabled and ticked becomes "1007 Bright (ticked)", a header "[User]"
    // and a separator "---".
    juce::String describe (const std::vector<MenuLine>& lines)
    {
        juce::StringArray out;

        for (const auto& l : lines)
            out.add (l.separator ? juce::String ("---")
                                 : (l.header ? "[" + l.text + "]"
                                             : juce::String (l.id) + " " + l.text + (l.enabled ? "" : " (off)") + (l.ticked ? " (ticked)" : "")));

        return out.joinIntoString (" | ");
    }

    // Gives each test a home of its own with a processor and a strip on it. The folder helpers ask
    // for the path on every call, so they also work after a test has deleted the folder.
    class PresetStripTest : public ::testing::Test
    {
    protected:
        juce::File factoryFolder() const { return OrvendalPresets::getPresetsRoot ("Kestrune").getChildFile ("Factory"); }
        juce::File userFolder() const { return OrvendalPresets::getUserFolder ("Kestrune"); }
        juce::File factoryFile (const juce::String& name) const { return factoryFolder().getChildFile (name + ".kstpreset"); }
        juce::File userFile (const juce::String& name) const { return userFolder().getChildFile (name + ".kstpreset"); }

        // A user preset file as Save As writes it, holding the live values.
        juce::File addUserPreset (const juce::String& name)
        {
            // Touches the disk alone: the processor's current preset stays as it was, and the
            // strip does not know the file until it rebuilds its entries. An existing file of that
            // name is replaced.
            const auto file = userFile (name);
            userFolder().createDirectory();
            processor.apvts.copyState().createXml()->writeTo (file);
            return file;
        }

        std::vector<juce::String> listNames()
        {
            // The list is not kept up to date by itself, so files added since the last call would
            // otherwise not appear.
            strip.rebuildEntries();
            std::vector<juce::String> names;

            for (const auto& e : strip.presetEntries)
                names.push_back (e.name);

            return names;
        }

        juce::String stepAndApply (bool forward)
        {
            // Stepping only asks for the recall. The name returned is that of the new preset
            // because the pending recall is completed first.
            strip.stepPreset (forward);
            completePendingRecall (processor);
            return processor.currentPresetName;
        }

        // Every file under the temporary home, as paths relative to it.
        juce::StringArray filesInHome() const
        {
            juce::StringArray paths;

            // Looks through the whole home, so a file written outside the preset folders shows up
            // too. Links are not followed, which keeps the search inside the home.
            for (const auto& f : home.folder().findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
                paths.add (f.getRelativePathFrom (home.folder()));

            // Sorted because the order in which a directory is read is not fixed; two listings can
            // then be compared directly.
            paths.sort (false);
            return paths;
        }

        // Declared first, so the home is in place before the processor is built and outlives both
        // the processor and the strip, which holds on to that processor.
        ScopedTemporaryHome home;
        KestruneAudioProcessor processor;
        PresetStrip strip { processor };
    };
} // namespace

TEST_F (PresetStripTest, ListsInitFirstThenFactoryThenUserPresetsByName)
{
    EXPECT_EQ (listNames(), factoryOrder);

    addUserPreset ("zeta");
    addUserPreset ("Alpha");
    // A user preset may share its name with a factory one. Both are listed, and this one is sorted
    // among the user presets, not moved to the front.
    addUserPreset ("Init");

    auto expected = factoryOrder;
    expected.insert (expected.end(), { "Alpha", "Init", "zeta" });
    EXPECT_EQ (listNames(), expected);
    EXPECT_TRUE (strip.presetEntries[0].isFactory);
    // Index 7 is the user's Init: 0 to 5 are the factory presets, and 6 is Alpha.
    EXPECT_FALSE (strip.presetEntries[7].isFactory);
}

TEST_F (PresetStripTest, SteppingWrapsInBothDirections)
{
    // No current preset: next is the first entry, previous the last.
    EXPECT_EQ (stepAndApply (true), "Init");
    processor.adoptPresetIdentity (juce::File());   // no such file: nothing current in the list
    EXPECT_EQ (stepAndApply (false), "Transparent Control");
    EXPECT_EQ (stepAndApply (true), "Init");        // wraps from the last entry
    EXPECT_EQ (stepAndApply (false), "Transparent Control");

    // Pumped Up has index 3, so next leads to index 4, and the step back returns to 3.
    processor.adoptPresetIdentity (factoryFile ("Pumped Up"));
    EXPECT_EQ (stepAndApply (true), "Transient Preserve");
    EXPECT_EQ (stepAndApply (false), "Pumped Up");

    // User presets take part; the list wraps across both sections.
    const auto mine = addUserPreset ("Mine");
    // The current preset is still Pumped Up, so adding Mine at the end of the list does not change
    // what comes before it.
    EXPECT_EQ (stepAndApply (false), "Gentle Glue");
    processor.adoptPresetIdentity (factoryFile ("Transparent Control"));
    EXPECT_EQ (stepAndApply (true), "Mine");
    EXPECT_EQ (stepAndApply (true), "Init");
    EXPECT_EQ (stepAndApply (false), "Mine");

    // The current file was deleted behind the strip's back: it counts as no current preset.
    ASSERT_TRUE (mine.deleteFile());
    strip.rebuildEntries();
    EXPECT_EQ (strip.indexOfCurrent(), -1);
    EXPECT_EQ (stepAndApply (false), "Transparent Control");
    // The same from the other side: adopting a file that no longer exists also counts as no
    // current preset, so next begins with the first entry.
    processor.adoptPresetIdentity (mine);
    EXPECT_EQ (stepAndApply (true), "Init");
}

TEST_F (PresetStripTest, NothingToStepThroughWithoutPresetFiles)
{
    // With no user presets either, the list is empty, and stepping must end before it works out an
    // index or asks for a recall.
    factoryFolder().deleteRecursively();
    strip.stepPreset (true);
    strip.stepPreset (false);
    EXPECT_TRUE (strip.presetEntries.empty());
    EXPECT_FALSE (processor.recallPending);
}

TEST_F (PresetStripTest, MenuListsSectionsItemsAndCommands)
{
    userFolder().deleteRecursively();
    // Presets are numbered from 1000 across both sections. The placeholder 900 and the commands 1
    // to 3 lie below that, so an id alone tells what was picked. A user folder that does not exist
    // gives the placeholder.
    EXPECT_EQ (describe (linesOf (strip.buildMenu())),
               "[Factory] | 1000 Init | 1001 Controlled Existence | 1002 Gentle Glue | 1003 Pumped Up"
               " | 1004 Transient Preserve | 1005 Transparent Control"
               " | [User] | 900 No presets saved yet (off) | --- | 1 Save As... | 2 Rename... (off) | 3 Delete (off)");

    addUserPreset ("Bright");
    addUserPreset ("air");
    // Making a user preset current ticks its line and also switches on Rename and Delete. Its id
    // is 1007 because six factory presets and "air" come before it.
    processor.adoptPresetIdentity (userFile ("Bright"));
    EXPECT_EQ (describe (linesOf (strip.buildMenu())),
               "[Factory] | 1000 Init | 1001 Controlled Existence | 1002 Gentle Glue | 1003 Pumped Up"
               " | 1004 Transient Preserve | 1005 Transparent Control"
               " | [User] | 1006 air | 1007 Bright (ticked) | --- | 1 Save As... | 2 Rename... | 3 Delete");

    // A factory preset is ticked, but can be neither renamed nor deleted.
    processor.adoptPresetIdentity (factoryFile ("Gentle Glue"));
    const auto lines = linesOf (strip.buildMenu());
    EXPECT_TRUE (lines[3].ticked);
    EXPECT_FALSE (lines[lines.size() - 2].enabled);
    EXPECT_FALSE (lines.back().enabled);

    // Only user presets: no factory section.
    factoryFolder().deleteRecursively();
    // Numbering starts at 1000 again with the first user preset, so an id is good only for the
    // list it was built from. Gentle Glue is still the processor's preset, but with its file gone
    // nothing is ticked.
    EXPECT_EQ (describe (linesOf (strip.buildMenu())),
               "[User] | 1000 air | 1001 Bright | --- | 1 Save As... | 2 Rename... (off) | 3 Delete (off)");
}

TEST_F (PresetStripTest, LetterCaseTellsPresetsApartWhereTheFileSystemDoes)
{
    if (! juce::File::areFileNamesCaseSensitive())
        GTEST_SKIP() << "the file system ignores letter case";

    const auto lower = addUserPreset ("glue");
    const auto upper = addUserPreset ("Glue");

    // The tick, and with it Rename and Delete, follow the file that is current, not its namesake.
    for (const auto& file : { lower, upper })
    {
        processor.adoptPresetIdentity (file);
        const auto lines = linesOf (strip.buildMenu());
        // Asked after buildMenu so that the index refers to the same entries as the menu lines.
        const auto current = strip.indexOfCurrent();
        ASSERT_GE (current, 0);
        EXPECT_EQ (strip.presetEntries[(size_t) current].file, file);

        for (const auto& l : lines)
        {
            // Leaves out headers, the separator and the commands, whose ids are lower than those
            // of the presets.
            if (l.id >= PresetStrip::kPresetItemIdBase)
            {
                EXPECT_EQ (l.ticked, l.id == PresetStrip::kPresetItemIdBase + current) << l.text;
            }
        }
    }

    // Renaming "glue" to "Glue" would overwrite the other file: refused like any taken name.
    const auto current = (size_t) strip.indexOfCurrent();
    // The two names are equal when case is ignored, so which of them gets index 6 and which gets 7
    // is not assumed. The loop ended with upper as the current preset, hence the other one is
    // lower.
    const auto lowerEntry = strip.presetEntries[current == 6 ? 7 : 6];
    ASSERT_EQ (lowerEntry.file, lower);
    EXPECT_EQ (strip.rename (lowerEntry, "Glue"), PresetStrip::NameOutcome::taken);
    EXPECT_TRUE (lower.existsAsFile());
    EXPECT_TRUE (upper.existsAsFile());

    // Deleting the current preset removes that file only.
    EXPECT_TRUE (strip.deletePreset (strip.presetEntries[current]));
    EXPECT_FALSE (upper.exists());
    EXPECT_TRUE (lower.existsAsFile());

    // A change of letter case alone renames the file on disk.
    processor.adoptPresetIdentity (lower);
    // The list still holds the file just deleted and must be read again before indexOfCurrent is
    // used as an index.
    strip.rebuildEntries();
    // The name differs from the old one in case alone, so it must not be turned down as taken by
    // the preset itself.
    EXPECT_EQ (strip.rename (strip.presetEntries[(size_t) strip.indexOfCurrent()], "GLUE"), PresetStrip::NameOutcome::done);
    EXPECT_FALSE (lower.exists());
    EXPECT_TRUE (userFile ("GLUE").existsAsFile());
    EXPECT_EQ (processor.currentPresetName, "GLUE");
    EXPECT_EQ (processor.currentPresetKey, userFile ("GLUE").getFullPathName());
}

TEST_F (PresetStripTest, MenuResultsRecallOrOpenCommands)
{
    // Builds the entries that the result ids point into: id 1002 stands for entry 2, Gentle Glue.
    strip.buildMenu();
    strip.handleMenuResult (PresetStrip::kPresetItemIdBase + 2);
    completePendingRecall (processor);
    EXPECT_EQ (processor.currentPresetName, "Gentle Glue");

    // Dismissed, beyond the list, or the disabled placeholder: nothing happens.
    for (const auto result : { 0, PresetStrip::kPresetItemIdBase + 6, PresetStrip::kNoPresetsItemId, -1 })
    {
        strip.handleMenuResult (result);
        EXPECT_FALSE (processor.recallPending) << result;
    }

    // The handler given to the menu is safe once the strip is gone.
    auto handler = std::make_unique<PresetStrip> (processor)->makeMenuResultHandler();
    handler (PresetStrip::kPresetItemIdBase);
    EXPECT_FALSE (processor.recallPending);
}

TEST_F (PresetStripTest, SaveAsWritesAUserPresetAndMakesItCurrent)
{
    moveParameter (processor, "threshold", -30.0f);

    // Spaces and tabs around the name are trimmed before it is used, so the file is "My
    // Glue.kstpreset".
    EXPECT_EQ (strip.saveAs ("  My Glue \t"), PresetStrip::NameOutcome::done);
    const auto file = userFile ("My Glue");
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (processor.currentPresetName, "My Glue");
    EXPECT_EQ (processor.currentPresetKey, file.getFullPathName());
    EXPECT_FALSE (processor.isPresetDirty());

    // The file is a preset the processor reads back.
    const auto text = file.loadFileAsString();
    // Pins the layout of the file as well as its content: an XML declaration, an empty line, then
    // the root element, with CR LF line ends, which JUCE's XML writer uses by default.
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<PARAMETERS"));
    EXPECT_TRUE (text.contains ("<PARAM id=\"threshold\" value=\"-30.0\"/>\r\n"));
    // Moves the value away from -30 first, so that the check after the recall cannot pass on the
    // value that was already there.
    moveParameter (processor, "threshold", -10.0f);
    processor.recallPresetFile (file);
    completePendingRecall (processor);
    EXPECT_NEAR (KestruneTest::plainValue (processor, "threshold"), -30.0f, 1.0e-4f);

    // Again under the current preset's own name: the ordinary save, shown unmodified.
    moveParameter (processor, "threshold", -40.0f);
    EXPECT_TRUE (processor.isPresetDirty());
    EXPECT_EQ (strip.saveAs ("My Glue"), PresetStrip::NameOutcome::done);
    EXPECT_TRUE (file.loadFileAsString().contains ("<PARAM id=\"threshold\" value=\"-40.0\"/>"));
    EXPECT_FALSE (processor.isPresetDirty());
    // Saving under the same name wrote over the file and left no second one beside it.
    EXPECT_EQ (userFolder().getNumberOfChildFiles (juce::File::findFiles), 1);

    // A factory name goes to the user folder; the user one becomes current.
    EXPECT_EQ (strip.saveAs ("Init"), PresetStrip::NameOutcome::done);
    strip.rebuildEntries();
    // The user presets are now Init and My Glue, which puts Init at index 6. The factory Init at
    // index 0 has the same name, so the match has to be made by file.
    ASSERT_EQ (strip.indexOfCurrent(), 6);
    EXPECT_EQ (strip.presetEntries[6].name, "Init");
    EXPECT_FALSE (strip.presetEntries[6].isFactory);

    const auto before = filesInHome();
    // Trimming leaves nothing, which counts as no answer and not as a forbidden name: the outcome
    // is ignored, not refused, and no file is written.
    EXPECT_EQ (strip.saveAs ("   "), PresetStrip::NameOutcome::ignored);
    EXPECT_EQ (filesInHome(), before);
}

TEST_F (PresetStripTest, TypedNamesNeverEscapeTheUserFolder)
{
    const auto outside = home.folder().getChildFile ("outside");
    const auto before = filesInHome();
    const auto entry = PresetManager::PresetEntry { "Mine", addUserPreset ("Mine"), false };
    processor.adoptPresetIdentity (entry.file);
    const auto withMine = filesInHome();
    // Also shows that filesInHome notices one new file; without that, the equal listings in the
    // loop would prove nothing.
    ASSERT_EQ (withMine.size(), before.size() + 1);

    // Covers relative paths upwards, an absolute path, the home shortcut, both slashes, the two
    // dot names and a control character.
    const juce::String names[] = { "../x", "../../../../outside", outside.getFullPathName(), "~/outside",
                                   "~", "sub/x", "a\\b", ".", "..", "line\nbreak" };

    for (const auto& name : names)
    {
        // Both ways by which a typed name reaches the disk are tried. The outcome alone is not
        // enough: the listing shows that nothing was written, moved or removed in the home, and
        // the name that the current preset was left alone.
        EXPECT_EQ (strip.saveAs (name), PresetStrip::NameOutcome::refused) << name;
        EXPECT_EQ (strip.rename (entry, name), PresetStrip::NameOutcome::refused) << name;
        EXPECT_EQ (filesInHome(), withMine) << name;
        EXPECT_EQ (processor.currentPresetName, "Mine") << name;
    }
}

TEST_F (PresetStripTest, RenameMovesTheFileUnlessTheNameIsTaken)
{
    const auto mine = addUserPreset ("Mine");
    const auto other = addUserPreset ("Other");
    processor.adoptPresetIdentity (mine);
    // Makes the preset count as modified, so that the check after the rename can show that
    // renaming clears this state.
    moveParameter (processor, "ratio", 10.0f);
    ASSERT_TRUE (processor.isPresetDirty());
    strip.rebuildEntries();
    // A copy, which keeps the old file's path after the rename. The last step of this test depends
    // on that.
    const auto entry = strip.presetEntries[(size_t) strip.indexOfCurrent()];

    // A taken name leaves both files where they are and the current preset unchanged.
    EXPECT_EQ (strip.rename (entry, "Other"), PresetStrip::NameOutcome::taken);
    EXPECT_TRUE (mine.existsAsFile());
    EXPECT_EQ (processor.currentPresetName, "Mine");

    EXPECT_EQ (strip.rename (entry, " Renamed "), PresetStrip::NameOutcome::done);
    EXPECT_FALSE (mine.exists());
    EXPECT_TRUE (other.existsAsFile());
    EXPECT_TRUE (userFile ("Renamed").existsAsFile());
    EXPECT_EQ (processor.currentPresetName, "Renamed");
    EXPECT_EQ (processor.currentPresetKey, userFile ("Renamed").getFullPathName());
    EXPECT_FALSE (processor.isPresetDirty());   // the current values become the baseline

    // The captured file is gone by now: nothing happens.
    EXPECT_EQ (strip.rename (entry, "Again"), PresetStrip::NameOutcome::failed);
    EXPECT_FALSE (userFile ("Again").exists());
}

TEST_F (PresetStripTest, DeleteRemovesTheFileAndClearsTheIdentity)
{
    const auto mine = addUserPreset ("Mine");
    processor.adoptPresetIdentity (mine);
    // Brings the description up to date with "Mine", so that "Custom" after the deletion is a real
    // change and not the text the strip began with.
    strip.displayStep();
    strip.rebuildEntries();
    const auto entry = strip.presetEntries[(size_t) strip.indexOfCurrent()];

    EXPECT_TRUE (strip.deletePreset (entry));
    EXPECT_FALSE (mine.exists());
    EXPECT_TRUE (processor.currentPresetName.isEmpty());
    EXPECT_TRUE (processor.currentPresetKey.isEmpty());
    EXPECT_FALSE (processor.isPresetDirty());

    strip.displayStep();
    EXPECT_EQ (strip.getDescription(),
               "Custom. Arrows step through the list; Return opens it, with Save As, Rename and Delete.");

    // Gone already: the identity of whatever is current stays.
    processor.adoptPresetIdentity (factoryFile ("Init"));
    // The entry's file was removed above, so this fails. A failed deletion must not clear the
    // identity of the preset that has since become current.
    EXPECT_FALSE (strip.deletePreset (entry));
    EXPECT_EQ (processor.currentPresetName, "Init");
}

TEST_F (PresetStripTest, DisplayStepDescribesNameAndModifiedFlag)
{
    EXPECT_EQ (strip.getTitle(), "Preset");
    processor.recallPresetFile (factoryFile ("Gentle Glue"));
    completePendingRecall (processor);
    // The description follows the processor only when displayStep runs, so each change is followed
    // by a call before the text is read.
    strip.displayStep();
    EXPECT_EQ (strip.getDescription(),
               "Gentle Glue. Arrows step through the list; Return opens it, with Save As, Rename and Delete.");

    moveParameter (processor, "attack", 40.0f);
    strip.displayStep();
    EXPECT_EQ (strip.getDescription(),
               "Gentle Glue, modified. Arrows step through the list; Return opens it, with Save As, Rename and Delete.");
    EXPECT_TRUE (strip.shownDirty);
}

TEST_F (PresetStripTest, ChevronsArrowKeysAndClicksStep)
{
    strip.setSize (140, 20);
    processor.adoptPresetIdentity (factoryFile ("Pumped Up"));

    const auto mouseAt = [this] (float x, float y) { return UiTestSupport::mouseEvent (strip, { x, y }, {}); };

    // With a width of 140 the pointer is over the previous chevron at x 15 and over the next one
    // at 125, while 124 still belongs to the name. These values pin both edges.
    strip.mouseMove (mouseAt (15.0f, 5.0f));
    EXPECT_TRUE (strip.hoverPrevious);
    strip.mouseMove (mouseAt (125.0f, 5.0f));
    EXPECT_TRUE (strip.hoverNext);
    strip.mouseMove (mouseAt (124.0f, 5.0f));
    EXPECT_TRUE (strip.hoverName);
    EXPECT_FALSE (strip.hoverNext);

    strip.mouseDown (mouseAt (130.0f, 5.0f));
    EXPECT_TRUE (strip.focusedByMouse);
    // y 25 lies below the strip, which is 20 px high. Nothing happens on the press, and leaving
    // the strip before the release calls the step off.
    strip.mouseUp (mouseAt (130.0f, 25.0f));   // released outside: nothing
    EXPECT_FALSE (processor.recallPending);

    // The release position alone decides the action, so no press is sent first. 139 and 0 are the
    // outermost pixel columns.
    strip.mouseUp (mouseAt (139.0f, 5.0f));
    completePendingRecall (processor);
    EXPECT_EQ (processor.currentPresetName, "Transient Preserve");
    strip.mouseUp (mouseAt (0.0f, 5.0f));
    completePendingRecall (processor);
    EXPECT_EQ (processor.currentPresetName, "Pumped Up");

    // Shift does not change what the arrow does: it steps back as the plain key would.
    const juce::KeyPress shiftLeft (juce::KeyPress::leftKey, juce::ModifierKeys::shiftModifier, 0);
    EXPECT_TRUE (strip.keyPressed (shiftLeft));
    completePendingRecall (processor);
    EXPECT_EQ (processor.currentPresetName, "Gentle Glue");
    EXPECT_TRUE (strip.keyPressed (juce::KeyPress (juce::KeyPress::rightKey)));
    completePendingRecall (processor);
    EXPECT_EQ (processor.currentPresetName, "Pumped Up");
    // Returning false tells JUCE that the key was not used, so it can go on to the parent
    // components.
    EXPECT_FALSE (strip.keyPressed (juce::KeyPress (juce::KeyPress::upKey)));
    EXPECT_FALSE (strip.keyPressed (juce::KeyPress ('x')));

    strip.mouseExit (mouseAt (-5.0f, 5.0f));
    EXPECT_FALSE (strip.hoverPrevious || strip.hoverNext || strip.hoverName);
}

TEST_F (PresetStripTest, ChevronsLightOnlyOnceAListWasBuilt)
{
    using namespace ComponentSnapshot;
    strip.setSize (140, 20);
    // Sets the hover state directly. The strip has no entries yet, so the chevron must stay in its
    // resting look.
    strip.hoverPrevious = true;

    const auto before = strongestPixel (render (strip), { 0, 0, 16, 20 });
    EXPECT_TRUE (sameRgb (before, KestrunePalette::faceplateLabel));
    // The resting look tops out at alpha 0xb2, which is 178 of 255 or about 70 %; the 2 allows for
    // rounding.
    EXPECT_LE (before.getAlpha(), 0xb2 + 2);

    strip.rebuildEntries();
    const auto picture = render (strip);
    const auto lit = strongestPixel (picture, { 0, 0, 16, 20 });
    EXPECT_TRUE (sameRgb (lit, KestrunePalette::textPrimary));
    // Antialiasing may keep the strongest pixel below 255, so the check asks for clearly more than
    // the resting alpha, not for full opacity.
    EXPECT_GT (lit.getAlpha(), 0xe0);

    // The other chevron and the name stay in their resting colours.
    EXPECT_LE (strongestPixel (picture, { 124, 0, 16, 20 }).getAlpha(), 0xb2 + 2);
    EXPECT_TRUE (sameRgb (strongestPixel (picture, { 16, 0, 108, 20 }), KestrunePalette::faceplateLabel));
}

//==============================================================================
// Menus and dialogs are real top-level windows: these run on a private display.

namespace
{
    // Base classes are built in the order they are listed, so DisplayFirst is set up before the
    // fixture that creates the processor and the strip. Changing the order would undo that.
    class PresetStripWindows : public KestruneTest::DisplayFirst,
                               public PresetStripTest
    {
    protected:
        void SetUp() override { KESTRUNE_REQUIRE_DISPLAY (displayState); }

        // What the dialog says (JUCE keeps it as the window's description, after its title).
        static juce::String messageOf (const juce::AlertWindow& w)
        {
            // A window named "Save Preset" with the description "Save Preset. Name this preset:"
            // gives "Name this preset:". The title has to be cut off because it is checked
            // separately.
            return w.getDescription().fromFirstOccurrenceOf (w.getName() + ". ", false, false);
        }

        static juce::AlertWindow* currentDialog()
        {
            // Null when nothing is modal, and also when the modal component is something else,
            // such as a menu.
            return dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
        }

        // Answers a dialog through the modal system, as its button would; returns the dialog that
        // comes up next, if any.
        static juce::AlertWindow* dismiss (juce::AlertWindow& dialog, int result)
        {
            // exitModalState only ends the modal state; the callback and the deletion follow from
            // the message loop. The safe pointer turns null once the dialog is deleted, and by
            // then a dialog opened by its callback is the modal one.
            const juce::Component::SafePointer<juce::AlertWindow> answered (&dialog);
            dialog.exitModalState (result);
            EXPECT_TRUE (KestruneTest::dispatchUntil ([&] { return answered == nullptr; }, 2000));
            return currentDialog();
        }
    };
} // namespace

TEST_F (PresetStripWindows, DialogsShowTheirTextsAndActOnlyOnConfirm)
{
    processor.adoptPresetIdentity (addUserPreset ("Mine"));
    strip.rebuildEntries();

    auto* save = strip.doSaveAs();
    ASSERT_NE (save, nullptr);
    EXPECT_EQ (save->getName(), "Save Preset");
    EXPECT_EQ (messageOf (*save), "Name this preset:");
    EXPECT_EQ (save->getTextEditorContents ("name"), "Mine");
    EXPECT_EQ (save->getNumButtons(), 2);
    EXPECT_TRUE (save->isCurrentlyModal());
    save->getTextEditor ("name")->setText ("Written");
    // Calls the function that handles the dialog's result directly, so no message loop is needed.
    // 0 stands for Cancel and 1 for the confirming button.
    PresetStrip::finishSaveAs (&strip, save, 0);   // Cancel
    EXPECT_FALSE (userFile ("Written").exists());

    save = strip.doSaveAs();
    save->getTextEditor ("name")->setText (" Written ");
    PresetStrip::finishSaveAs (&strip, save, 1);
    EXPECT_TRUE (userFile ("Written").existsAsFile());
    // No dialog may be left up, neither the cancelled one nor the confirmed one.
    EXPECT_EQ (currentDialog(), nullptr);

    strip.rebuildEntries();
    auto* rename = strip.doRename();
    ASSERT_NE (rename, nullptr);
    EXPECT_EQ (rename->getName(), "Rename Preset");
    EXPECT_EQ (messageOf (*rename), "New name:");
    EXPECT_EQ (rename->getTextEditorContents ("name"), "Written");
    rename->getTextEditor ("name")->setText ("Renamed");
    // The entry to rename is passed along with the answer, so the action applies to that preset
    // and not to whatever is current by then.
    PresetStrip::finishRename (&strip, rename, strip.presetEntries[(size_t) strip.indexOfCurrent()], 1);
    EXPECT_TRUE (userFile ("Renamed").existsAsFile());

    // Picks up the renamed file, so that the current preset is in the list again and
    // indexOfCurrent gives a valid index.
    strip.rebuildEntries();
    auto* remove = strip.doDelete();
    ASSERT_NE (remove, nullptr);
    EXPECT_EQ (remove->getName(), "Delete Preset");
    EXPECT_EQ (messageOf (*remove), "Delete \"Renamed\"? This cannot be undone.");
    // The deletion asks for a plain confirmation, so its dialog has no text field.
    EXPECT_EQ (remove->getTextEditor ("name"), nullptr);
    PresetStrip::finishDelete (&strip, remove, strip.presetEntries[(size_t) strip.indexOfCurrent()], 1);
    EXPECT_FALSE (userFile ("Renamed").exists());
    EXPECT_EQ (processor.currentPresetName, "");

    // Rename and Delete need a current user preset.
    strip.rebuildEntries();
    // Null means that no dialog was opened. It is checked twice: with no current preset, and below
    // with a factory preset, which is not the user's to change.
    EXPECT_EQ (strip.doRename(), nullptr);
    EXPECT_EQ (strip.doDelete(), nullptr);
    processor.adoptPresetIdentity (factoryFile ("Init"));
    EXPECT_EQ (strip.doRename(), nullptr);
    EXPECT_EQ (strip.doDelete(), nullptr);
}

TEST_F (PresetStripWindows, SaveAsAsksBeforeReplacingAnotherPreset)
{
    // The file is written with -12.0 and the live value then moved to -4.5, so the file's content
    // tells whether it has been replaced.
    moveParameter (processor, "threshold", -12.0f);
    const auto first = addUserPreset ("My First");
    moveParameter (processor, "threshold", -4.5f);
    // Reads the file anew on every call, so it reports what is on disk at that moment.
    const auto holds = [&first] (const char* value)
    {
        return first.loadFileAsString().contains ("<PARAM id=\"threshold\" value=\"" + juce::String (value) + "\"/>");
    };

    auto* save = strip.doSaveAs();
    save->getTextEditor ("name")->setText ("My First");
    PresetStrip::finishSaveAs (&strip, save, 1);

    // The name exists and is not the current preset, so confirming the Save dialog leads to a
    // question, with the file still untouched.
    auto* question = currentDialog();
    ASSERT_NE (question, nullptr);
    EXPECT_EQ (question->getName(), "Save Preset");
    EXPECT_EQ (messageOf (*question), "Replace \"My First\"? This cannot be undone.");
    ASSERT_EQ (question->getNumButtons(), 2);
    EXPECT_EQ (question->getButton (0)->getButtonText(), "Replace");
    EXPECT_EQ (question->getButton (1)->getButtonText(), "Cancel");
    EXPECT_TRUE (holds ("-12.0"));

    // Cancel gives the name back in the Save dialog; nothing was written.
    save = dismiss (*question, 0);
    ASSERT_NE (save, nullptr);
    EXPECT_EQ (save->getName(), "Save Preset");
    EXPECT_EQ (save->getTextEditorContents ("name"), "My First");
    EXPECT_TRUE (holds ("-12.0"));
    EXPECT_EQ (processor.currentPresetName, "");

    // Confirming the same name again brings the same question: declining it once has left nothing
    // behind. This time Replace is chosen, and no further dialog follows.
    PresetStrip::finishSaveAs (&strip, save, 1);
    question = currentDialog();
    ASSERT_NE (question, nullptr);
    EXPECT_EQ (dismiss (*question, 1), nullptr);
    EXPECT_TRUE (holds ("-4.5"));
    EXPECT_EQ (processor.currentPresetKey, first.getFullPathName());

    // Now it is the current preset: saving it under its own name asks nothing.
    moveParameter (processor, "threshold", -20.0f);
    save = strip.doSaveAs();
    EXPECT_EQ (save->getTextEditorContents ("name"), "My First");
    PresetStrip::finishSaveAs (&strip, save, 1);
    EXPECT_EQ (currentDialog(), nullptr);
    EXPECT_TRUE (holds ("-20.0"));

    // Another letter case is another preset only where the file system says so; the question names
    // the preset as the list shows it.
    processor.adoptPresetIdentity (factoryFile ("Init"));
    // Where letter case counts, "my first" is a free name and becomes a second file beside "My
    // First". Elsewhere it is the same file, so the question has to come.
    save = strip.doSaveAs();
    save->getTextEditor ("name")->setText ("my first");
    PresetStrip::finishSaveAs (&strip, save, 1);

    if (juce::File::areFileNamesCaseSensitive())
    {
        EXPECT_EQ (currentDialog(), nullptr);
        EXPECT_EQ (processor.currentPresetName, "my first");
        EXPECT_TRUE (holds ("-20.0"));
        EXPECT_EQ (userFolder().getNumberOfChildFiles (juce::File::findFiles), 2);
    }
    else
    {
        question = currentDialog();
        ASSERT_NE (question, nullptr);
        EXPECT_EQ (messageOf (*question), "Replace \"My First\"? This cannot be undone.");
        // Declining the question brings back the Save dialog, which is cancelled as well so that
        // no dialog outlives the test.
        dismiss (*question, 0)->exitModalState (0);
    }
}

TEST_F (PresetStripWindows, FailuresAreToldAndARefusedNameComesBack)
{
    strip.setSize (140, 20);
    const auto mine = [this]
    {
        // Sets up the same state whatever the case before has left: "Mine" as the sole user
        // preset, and current. The user folder's path may even be a plain file by now, which
        // deleteRecursively removes as well.
        userFolder().deleteRecursively();
        const auto file = addUserPreset ("Mine");
        processor.adoptPresetIdentity (file);
        strip.rebuildEntries();
        return strip.presetEntries[(size_t) strip.indexOfCurrent()];
    };
    // Types the name and confirms the dialog. Any message that results is left on screen for the
    // loop below to examine.
    const auto saveAs = [this] (const juce::String& name)
    {
        auto* dialog = strip.doSaveAs();
        dialog->getTextEditor ("name")->setText (name);
        PresetStrip::finishSaveAs (&strip, dialog, 1);
    };
    const auto rename = [this] (const PresetEntry& entry, const juce::String& name)
    {
        auto* dialog = strip.doRename();
        dialog->getTextEditor ("name")->setText (name);
        PresetStrip::finishRename (&strip, dialog, entry, 1);
    };
    // The only user preset, holding text that is no preset; the factory presets are gone.
    const auto onlyUserPreset = [this] (const juce::String& name, const juce::String& text)
    {
        // The factory presets stay gone for later cases. The menu case picks id 1006, which counts
        // six factory presets before "Mine", so it has to come earlier in the table.
        factoryFolder().deleteRecursively();
        userFolder().deleteRecursively();
        KestruneTest::writeFile (userFile (name), text);
        // With no current preset and a single entry in the list, both the next and the previous
        // step lead to that file.
        processor.adoptPresetIdentity (juce::File());
    };

    const juce::String cannotRead = " could not be read: its file is missing or damaged.";
    const juce::String refusal = "A preset name cannot contain \"/\" or \"\\\", start with \"~\", "
                                 "be \".\" or \"..\", or contain control characters.";

    // One row for each failure. Its act goes as far as the message box, and the remaining fields
    // say what that box must show and whether a dialog follows it.
    const struct
    {
        const char* what;
        // May hold lambdas that capture the helpers above by reference; table and helpers share
        // this scope, so the references stay good.
        std::function<void()> act;
        juce::String title, sentence;
        juce::String givenBack;   // the text of the dialog that comes back after the message; empty: none
    } cases[] {
        { "Save As into a folder that cannot be written (its path is a file)",
          [&] { userFolder().deleteRecursively(); KestruneTest::writeFile (userFolder()); saveAs ("Mine"); EXPECT_TRUE (userFolder().existsAsFile()); },
          "Save Preset", "The preset \"Mine\" could not be saved: the folder cannot be written.", {} },
        { "Save As with a refused name",
          [&] { userFolder().deleteRecursively(); saveAs (" ../../escaped "); },
          "Save Preset", refusal, "../../escaped" },
        { "Rename onto another preset's name",
          [&] { const auto entry = mine(); addUserPreset ("Other"); rename (entry, "Other"); },
          "Rename Preset", "A preset named \"Other\" already exists.", "Other" },
        { "Rename with a refused name",
          [&] { rename (mine(), "a/b"); },
          "Rename Preset", refusal, "a/b" },
        { "Rename of a file deleted meanwhile",
          [&] { const auto entry = mine(); entry.file.deleteFile(); rename (entry, "New"); },
          "Rename Preset", "The preset \"Mine\" could not be renamed: its file is missing or cannot be moved.", {} },
        { "Delete of a file deleted meanwhile",
          [&] { const auto entry = mine(); auto* dialog = strip.doDelete(); entry.file.deleteFile(); PresetStrip::finishDelete (&strip, dialog, entry, 1); },
          "Delete Preset", "The preset \"Mine\" could not be deleted: its file is missing or cannot be removed.", {} },
        { "a menu item whose file was deleted meanwhile",
          [&] { mine(); strip.buildMenu(); userFile ("Mine").deleteFile(); strip.handleMenuResult (PresetStrip::kPresetItemIdBase + 6); },
          "Load Preset", "The preset \"Mine\"" + cannotRead, {} },
        { "the next chevron onto a file that is no XML",
          [&] { onlyUserPreset ("Junk", "junk"); strip.mouseUp (UiTestSupport::mouseEvent (strip, { 139.0f, 5.0f }, {})); },
          "Load Preset", "The preset \"Junk\"" + cannotRead, {} },
        { "the left arrow onto a file that names no preset parameter",
          [&] { onlyUserPreset ("Bypass Only", "<PARAMETERS><PARAM id=\"bypass\" value=\"1\"/></PARAMETERS>");
                strip.keyPressed (juce::KeyPress (juce::KeyPress::leftKey)); },
          "Load Preset", "The preset \"Bypass Only\"" + cannotRead, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.act();

        auto* message = currentDialog();
        ASSERT_NE (message, nullptr);
        EXPECT_EQ (message->getName(), c.title);
        EXPECT_EQ (messageOf (*message), c.sentence);
        ASSERT_EQ (message->getNumButtons(), 1);
        EXPECT_EQ (message->getButton (0)->getButtonText(), "OK");
        // Nothing may be waiting to be loaded after a failure; otherwise a broken file could still
        // change the current preset later on.
        EXPECT_FALSE (processor.recallPending);

        // Closing the message brings back the dialog for another try where a different name can
        // help. After a missing or unreadable file there is none.
        auto* next = dismiss (*message, 0);

        if (c.givenBack.isEmpty())
        {
            EXPECT_EQ (next, nullptr);
        }
        else
        {
            ASSERT_NE (next, nullptr);
            EXPECT_EQ (next->getName(), c.title);
            // The text comes back trimmed: " ../../escaped " was typed and "../../escaped" is
            // shown.
            EXPECT_EQ (next->getTextEditorContents ("name"), c.givenBack);
            // Cancelling the returned dialog must end the chain, so that the next row starts with
            // no dialog open.
            EXPECT_EQ (dismiss (*next, 0), nullptr);
        }
    }
}

// Stepping meets a damaged file: it goes on to the next one that reads, both ways, and says once
// which preset it passed over.
TEST_F (PresetStripWindows, SteppingPassesOverAFileThatCannotBeRead)
{
    strip.setSize (140, 20);
    // Leaves three files in the list, with the damaged one in the middle. It is therefore the next
    // stop from either end, and the good neighbour behind it is reached without wrapping.
    factoryFolder().deleteRecursively();
    addUserPreset ("A Good");
    KestruneTest::writeFile (userFile ("B Junk"), "junk");
    addUserPreset ("C Good");

    for (const auto& [forward, from, expected] : { std::tuple { true, "A Good", "C Good" }, std::tuple { false, "C Good", "A Good" } })
    {
        SCOPED_TRACE (forward ? "next" : "previous");
        processor.adoptPresetIdentity (userFile (from));
        strip.stepPreset (forward);
        // The good preset is loaded although the message is still up: the notice does not hold up
        // the step.
        completePendingRecall (processor);
        EXPECT_EQ (processor.currentPresetName, expected);

        auto* message = currentDialog();
        ASSERT_NE (message, nullptr);
        EXPECT_EQ (messageOf (*message), "The preset \"B Junk\" could not be read: its file is missing or damaged.");
        // No second dialog follows, so the passed-over file is reported once for each step.
        EXPECT_EQ (dismiss (*message, 0), nullptr);
    }
}

TEST_F (PresetStripWindows, ConfirmingThroughTheModalSystemSaves)
{
    auto* save = strip.doSaveAs();
    save->getTextEditor ("name")->setText ("By Button");
    auto* button = save->getButton ("Save");
    ASSERT_NE (button, nullptr);
    // triggerClick posts the click, so nothing has happened when it returns. The click then takes
    // the whole route from the button through the end of the modal state to the save.
    button->triggerClick();

    EXPECT_TRUE (KestruneTest::dispatchUntil ([this] { return userFile ("By Button").existsAsFile(); }, 2000));
    // Waits for the dialog to go as well, so that it does not outlive the strip and the home it
    // works on.
    EXPECT_TRUE (KestruneTest::dispatchUntil ([] { return currentDialog() == nullptr; }, 2000));
    EXPECT_EQ (processor.currentPresetName, "By Button");
}

TEST_F (PresetStripWindows, ReturnAndAClickOnTheNameOpenTheMenu)
{
    // Local, so it is destroyed before the strip, which belongs to the fixture. A JUCE component
    // does not delete its children, so the strip stays intact.
    juce::Component window;
    window.setSize (200, 40);
    strip.setBounds (30, 10, 140, 20);
    window.addAndMakeVisible (strip);
    window.addToDesktop (0);
    window.setVisible (true);

    EXPECT_TRUE (strip.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    // Returns true only if a menu was open, so dismissing it doubles as the check that it had
    // appeared.
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());

    strip.mouseUp (UiTestSupport::mouseEvent (strip, { 70.0f, 10.0f }, {}));
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());

    // The third way in: the press action that a screen reader would invoke has to open the same
    // menu.
    strip.getAccessibilityHandler()->getActions().invoke (juce::AccessibilityActionType::press);
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
    KestruneTest::dispatchUntil ([] { return false; }, 50);   // let the dismissed menus report
}

TEST_F (PresetStripWindows, ClosingTheEditorWithAMenuAndADialogOpenIsSafe)
{
    // Held by pointers so that the test can destroy the three objects one by one in the order it
    // needs. The strip is a separate one, as the fixture's own lives until the end of the test.
    auto lookAndFeel = std::make_unique<KestruneLookAndFeel>();
    auto editor = std::make_unique<juce::Component>();
    auto ownStrip = std::make_unique<PresetStrip> (processor);
    editor->setLookAndFeel (lookAndFeel.get());
    editor->setSize (200, 40);
    ownStrip->setBounds (30, 10, 140, 20);
    editor->addAndMakeVisible (*ownStrip);
    editor->addToDesktop (0);
    editor->setVisible (true);

    ownStrip->showMenu();
    auto* dialog = ownStrip->doSaveAs();
    // Turns null when the dialog is deleted, so it can still be asked once the plain pointer is no
    // longer good.
    juce::Component::SafePointer<juce::AlertWindow> dialogPointer (dialog);
    EXPECT_EQ (&dialog->getLookAndFeel(), lookAndFeel.get());
    dialog->getTextEditor ("name")->setText ("After Close");

    // The editor goes the way the host closes it: look-and-feel off, children, then the look-and-feel.
    editor->setLookAndFeel (nullptr);
    ownStrip.reset();
    editor.reset();
    // The dialog outlives the editor, so it must have let go of the editor's look-and-feel by now.
    // The next statement destroys that object, and the repaint below would otherwise draw with a
    // dead one.
    EXPECT_NE (&dialog->getLookAndFeel(), lookAndFeel.get());
    lookAndFeel.reset();

    // The menu notices its target is gone; the dialog is still up and is confirmed now.
    KestruneTest::dispatchUntil ([] { return false; }, 200);
    ASSERT_NE (dialogPointer.getComponent(), nullptr);
    dialog->repaint();
    // Confirms with the strip already gone. The dialog has to close as usual, but its answer finds
    // no strip and saves nothing.
    dialog->exitModalState (1);

    EXPECT_TRUE (KestruneTest::dispatchUntil ([&] { return dialogPointer == nullptr; }, 2000));
    EXPECT_FALSE (userFile ("After Close").exists());
}

//==============================================================================
// The focus ring after a menu or a dialog, with real clicks and keys through a window.
namespace
{
    class PresetStripFocusOnScreen : public PresetStripWindows
    {
    protected:
        void SetUp() override
        {
            PresetStripWindows::SetUp();

            // A skip or failure in the base SetUp ends that function alone, so it has to be asked
            // for here before a window is opened.
            if (IsSkipped() || HasFatalFailure())
                return;

            // A control before the strip to Tab from, as undo is in the header.
            before.setWantsKeyboardFocus (true);
            before.setBounds (0, 10, 20, 20);
            strip.setBounds (30, 10, 140, 20);
            window.setLookAndFeel (&lookAndFeel);
            window.setSize (300, 60);
            window.addAndMakeVisible (before);
            window.addAndMakeVisible (strip);
            ASSERT_TRUE (KestruneTest::putOnDesktop (window));
        }

        void TearDown() override
        {
            // The order counts: open menus go first, then the window leaves the desktop, and then
            // the look-and-feel is detached. The final dispatch lets the dismissed menus report
            // while the strip still exists.
            juce::PopupMenu::dismissAllActiveMenus();
            window.removeFromDesktop();
            window.setLookAndFeel (nullptr);
            KestruneTest::dispatchPendingMessages();
        }

        void press (juce::Component& topLevel, int keyCode)
        {
            // Enters at the peer, as a key from the system would, so JUCE picks the target by
            // focus and modal state. The strip is then stepped so that checks see its updated
            // state.
            topLevel.getPeer()->handleKeyPress (juce::KeyPress (keyCode));
            KestruneTest::dispatchPendingMessages();
            strip.displayStep();
        }

        // A window manager can take the focus from the window while a menu is up and give it back
        // when it closes; the X server here does so only at times, so the tests do it every time.
        void windowLosesFocus()
        {
            window.getPeer()->handleFocusLoss();
            strip.displayStep();
        }

        bool ringAfterTheFocusComesBack()
        {
            window.getPeer()->handleFocusGain();
            strip.displayStep();
            // Checked along with the ring because a strip without the focus has no ring to show,
            // which would make a false answer meaningless.
            EXPECT_TRUE (strip.hasKeyboardFocus (false));
            return strip.showFocusRing;
        }

        static juce::Component* openMenu()
        {
            auto& desktop = juce::Desktop::getInstance();

            // Goes through the top-level components, since a popup menu is a desktop window of its
            // own, which JUCE names "menu". Null once no menu is up.
            for (int i = 0; i < desktop.getNumComponents(); ++i)
                if (desktop.getComponent (i)->getName() == "menu")
                    return desktop.getComponent (i);

            return nullptr;
        }

        // A click on a menu item as the mouse makes it: the menu takes no click in its first 250 ms,
        // and it reads the button state that the X server would have set.
        void clickMenuItem (const juce::String& text)
        {
            auto* menu = openMenu();
            ASSERT_NE (menu, nullptr);
            const auto opened = juce::Time::getMillisecondCounter();
            // Waits 300 ms from the moment the menu was found, which is past the time in which it
            // ignores clicks. The 1000 ms are just an upper limit.
            KestruneTest::dispatchUntil ([opened] { return juce::Time::getMillisecondCounter() > opened + 300; }, 1000);

            juce::Component* item = nullptr;

            // JUCE's class for menu items is not public, so the item is recognised by the title it
            // gives to accessibility clients.
            for (auto* child : menu->getChildren())
                if (auto* handler = child->getAccessibilityHandler(); handler != nullptr && handler->getTitle() == text)
                    item = child;

            ASSERT_NE (item, nullptr) << text;
            // The item is a direct child of the menu, so its bounds are already in the menu's
            // coordinates and need no conversion for the peer.
            const auto at = item->getBounds().getCentre();
            KestruneTest::hoverAt (*menu, at);

            auto& modifiers = juce::ModifierKeys::currentModifiers;
            // Sets the global button state as well as passing it along, because the menu looks at
            // the former.
            modifiers = modifiers.withFlags (juce::ModifierKeys::leftButtonModifier);
            menu->getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at.toFloat(), modifiers,
                                               juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                               juce::Time::currentTimeMillis());
            // The button has to be cleared before the second event, which makes that event the
            // release. Left set, it would also affect later input in the same process.
            modifiers = modifiers.withoutMouseButtons();
            menu->getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at.toFloat(), modifiers,
                                               juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                               juce::Time::currentTimeMillis());
            EXPECT_TRUE (KestruneTest::dispatchUntil ([] { return openMenu() == nullptr; }, 2000));
        }

        // Declared before the window and so destroyed after it.
        KestruneLookAndFeel lookAndFeel;
        juce::Component window, before;
    };
} // namespace

TEST_F (PresetStripFocusOnScreen, MouseOnlyUseNeverShowsTheRing)
{
    // In window coordinates. The strip starts at (30, 10), so this is (70, 10) inside it, which is
    // on the name and clear of both chevrons.
    const juce::Point<int> name (100, 20);

    // A preset picked from the menu.
    KestruneTest::clickAt (window, name);
    strip.displayStep();
    ASSERT_TRUE (strip.hasKeyboardFocus (false));
    windowLosesFocus();
    clickMenuItem ("Gentle Glue");
    completePendingRecall (processor);
    EXPECT_EQ (processor.currentPresetName, "Gentle Glue");
    // The strip has the focus again but shows no ring, since that focus first came from a click.
    // Returning from a menu must not turn it into keyboard focus.
    EXPECT_FALSE (ringAfterTheFocusComesBack());

    // Save As, confirmed with a click on Save.
    KestruneTest::clickAt (window, name);
    windowLosesFocus();
    clickMenuItem ("Save As...");
    auto* dialog = currentDialog();
    ASSERT_NE (dialog, nullptr);
    strip.displayStep();
    dialog->getTextEditor ("name")->setText ("Clicked");
    // The button's bounds are relative to the dialog, whose window receives the click.
    KestruneTest::clickAt (*dialog, dialog->getButton ("Save")->getBoundsInParent().getCentre());
    EXPECT_TRUE (KestruneTest::dispatchUntil ([] { return currentDialog() == nullptr; }, 2000));
    EXPECT_TRUE (userFile ("Clicked").existsAsFile());
    EXPECT_FALSE (ringAfterTheFocusComesBack());
}

TEST_F (PresetStripFocusOnScreen, KeyboardUseShowsTheRingAgainAfterAMenuOrADialog)
{
    before.grabKeyboardFocus();
    ASSERT_TRUE (before.hasKeyboardFocus (false));
    // Tab moves the focus from the control to the strip. Focus that arrives by key must show the
    // ring, in contrast to focus from a click.
    press (window, juce::KeyPress::tabKey);
    ASSERT_TRUE (strip.hasKeyboardFocus (false));
    EXPECT_TRUE (strip.showFocusRing);

    // Return opens the menu; Down and Return pick the first preset.
    press (window, juce::KeyPress::returnKey);
    ASSERT_NE (openMenu(), nullptr);
    windowLosesFocus();
    // The keys still go to the window's peer. While a menu is up, JUCE passes them on to the modal
    // component, which is the menu.
    press (window, juce::KeyPress::downKey);
    press (window, juce::KeyPress::returnKey);
    completePendingRecall (processor);
    EXPECT_EQ (processor.currentPresetName, "Init");
    EXPECT_TRUE (ringAfterTheFocusComesBack());

    // Up picks Save As... (Rename and Delete are off for a factory preset); Return saves.
    press (window, juce::KeyPress::returnKey);
    windowLosesFocus();
    press (window, juce::KeyPress::upKey);
    press (window, juce::KeyPress::returnKey);
    auto* dialog = currentDialog();
    ASSERT_NE (dialog, nullptr);
    dialog->getTextEditor ("name")->setText ("Typed");
    // The dialog is a window of its own, so the key is sent to its peer and not to that of the
    // strip's window.
    press (*dialog, juce::KeyPress::returnKey);
    EXPECT_TRUE (KestruneTest::dispatchUntil ([] { return currentDialog() == nullptr; }, 2000));
    EXPECT_TRUE (userFile ("Typed").existsAsFile());
    // The whole round through menu and dialog was made by keyboard, so the strip must still
    // remember that and show the ring.
    EXPECT_TRUE (ringAfterTheFocusComesBack());
}
