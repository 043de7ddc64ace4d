#include "support/ScopedTemporaryHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

ScopedTemporaryHome::ScopedTemporaryHome()
{
    if (const char* current = std::getenv ("HOME"))
    {
        hadHome = true;
        previousHome = juce::String::fromUTF8 (current);
    }

    // mkdtemp: test processes run side by side and must never share a home.
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile ("kestrune-home-XXXXXX").getFullPathName().toStdString();

    if (::mkdtemp (pattern.data()) == nullptr)
        std::abort(); // no test may fall back to the real home

    home = juce::File (pattern);
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
}

ScopedTemporaryHome::~ScopedTemporaryHome()
{
    if (hadHome)
        ::setenv ("HOME", previousHome.toRawUTF8(), 1);
    else
        ::unsetenv ("HOME");

    home.deleteRecursively();
}

juce::File ScopedTemporaryHome::presetsRoot() const
{
    return home.getChildFile ("Music/Orvendal Audio/Kestrune/Presets");
}

juce::File ScopedTemporaryHome::factoryFolder() const
{
    return presetsRoot().getChildFile ("Factory");
}

namespace
{
    // Every processor writes the factory presets when it is built: no test in this program may
    // reach the real home, whether it runs under ctest or by hand.
    struct TemporaryHomeForTheWholeRun : ::testing::Environment
    {
        void SetUp() override { home = std::make_unique<ScopedTemporaryHome>(); }
        void TearDown() override { home.reset(); }

        std::unique_ptr<ScopedTemporaryHome> home;
    };

    [[maybe_unused]] auto* const temporaryHomeForTheWholeRun = ::testing::AddGlobalTestEnvironment (new TemporaryHomeForTheWholeRun);
} // namespace
