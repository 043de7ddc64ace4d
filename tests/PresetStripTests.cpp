#include <gtest/gtest.h>

#include "PresetManager.h"
#include "support/HeaderFixtures.h"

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
    const KestruneTest::TemporaryHome home;
    const auto folder = home.folder().getChildFile ("presets");
    KestruneTest::writeFile (folder.getChildFile ("beta.kstpreset"));
    KestruneTest::writeFile (folder.getChildFile ("Alpha.kstpreset"));
    KestruneTest::writeFile (folder.getChildFile ("gamma.kstpreset"));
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

    EXPECT_FALSE (PresetManager::scanFolder (folder, false).front().isFactory);
    EXPECT_TRUE (PresetManager::scanFolder (home.folder().getChildFile ("missing"), false).empty());
    EXPECT_TRUE (PresetManager::scanFolder (folder.getChildFile ("notes.txt"), false).empty());
}

TEST (PresetNames, OnlyNamesThatStayInsideTheirFolderAreSafe)
{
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

    for (const auto& c : cases)
        EXPECT_EQ (PresetManager::isSafePresetName (juce::String::fromUTF8 (c.name)), c.safe) << c.name;
}

TEST (PresetNames, PathComparisonFollowsTheFileSystemsLetterCase)
{
    const juce::File lower ("/presets/glue.kstpreset");
    const juce::File upper ("/presets/Glue.kstpreset");

    EXPECT_TRUE (PresetManager::isSamePresetPath (lower, juce::File ("/presets/glue.kstpreset")));
    EXPECT_EQ (PresetManager::isSamePresetPath (lower, upper), ! juce::File::areFileNamesCaseSensitive());
}
