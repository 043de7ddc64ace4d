/*
 * Checks when a plug-in window starts its update check, when its badge appears and what a click on
 * it opens. Scenarios that need an untouched check go through inOwnProcess, which has runAndExit
 * run them in a child process and turn their failures into its exit code. Inside a scenario the
 * order matters: the base address override has to be set before the service is first fetched, and
 * the ticks are then driven by hand. Windows share the one service, but each counts its own ticks.
 */
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "OrvendalGUIPalette.h"
#include "OrvendalLinks.h"
#include "OrvendalProductInfo.h"
#include "OrvendalUpdateService.h"
#include "support/ComponentSnapshot.h"
#include "support/EditorHarness.h"
#include "support/LoopbackHttpServer.h"
#include "support/MessagePump.h"

#include <iostream>
#include <vector>

using KestruneTest::EditorHarness;

namespace
{
    // The update check runs once per process and its outcome is final, so each scenario runs in
    // a process of its own: the test program started again for this one test. The scenario's
    // failures travel back as the child's error output.
    [[noreturn]] void runAndExit (void (*scenario)())
    {
        ::testing::TestPartResultArray results;

        {
            // Catches results from every thread, so a failed expectation in the scenario is stored
            // in results instead of going to the child's own test report. The block ends the
            // interception before the results are read.
            const ::testing::ScopedFakeTestPartResultReporter reporter (
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
            scenario();
        }

        int failures = 0;

        for (int i = 0; i < results.size(); ++i)
        {
            const auto& result = results.GetTestPartResult (i);

            if (result.failed())
            {
                ++failures;
                std::cerr << result.file_name() << ":" << result.line_number() << ": " << result.summary() << std::endl;
            }
        }

        // Any number of failures becomes 1, because a POSIX exit status keeps only its low eight
        // bits: 256 failures passed on as they are would read as 0, a success.
        std::exit (failures > 0 ? 1 : 0);
    }

    void inOwnProcess (void (*scenario)())
    {
        // The other style may fork and go on from here, taking over a service that an earlier test
        // has already used.
        GTEST_FLAG_SET (death_test_style, "threadsafe");
        EXPECT_EXIT (runAndExit (scenario), ::testing::ExitedWithCode (0), "");
    }

    // Gives back null once the check has left idle, which tells a scenario that its process was
    // not fresh. The first fetch also fixes the service's configuration, so the override must
    // already be in place.
    OrvendalUpdate::Service* freshKestruneService (const EditorHarness& h)
    {
        auto* service = OrvendalUpdate::serviceFor (h.faceplate().makeUpdateConfig());
        return service->state.load() == OrvendalUpdate::State::idle ? service : nullptr;
    }

    LoopbackHttpServer::Response manifest (const juce::String& latest)
    {
        return LoopbackHttpServer::Response::text (R"({ "product": "kestrune", "latestStable": ")" + latest + R"(" })");
    }

    // Dispatches messages while it polls. It waits for exactly this state: should the check end in
    // another one, the full 10 seconds pass and the result is false.
    bool waitForState (OrvendalUpdate::Service& service, int state)
    {
        return KestruneTest::dispatchUntil ([&] { return service.state.load() == state; }, 10000);
    }
} // namespace

TEST (UpdateBadge, ConfigurationIsBuiltOnTheWebsiteRoot)
{
    EditorHarness h;
    OrvendalProductInfo::setUpdateBaseUrlOverride ({});
    const auto config = h.faceplate().makeUpdateConfig();
    // Put back before anything is compared, so that no later window is configured for the real
    // website.
    OrvendalProductInfo::setUpdateBaseUrlOverride (KestruneTest::closedLoopbackBaseUrl());

    EXPECT_EQ (config.slug, "kestrune");
    EXPECT_EQ (config.manifestUrl, OrvendalProductInfo::Company::websiteBaseUrl + "updates/kestrune.json");
    EXPECT_EQ (config.releaseNotesUrl, OrvendalProductInfo::Company::websiteBaseUrl + "kestrune-release-notes.html");
    EXPECT_EQ (config.currentVersion, "1.0.2");
}

static void checkStartsOnTheFortyFifthTick()
{
    LoopbackHttpServer server;
    ASSERT_TRUE (server.isListening());
    server.setResponse (manifest ("1.0.3"));

    std::vector<juce::String> opened;
    OrvendalLinks::ScopedLauncher launcher ([&] (const juce::URL& url) { opened.push_back (url.toString (true)); });

    EditorHarness first;
    OrvendalProductInfo::setUpdateBaseUrlOverride (server.urlFor ("/"));
    auto* service = freshKestruneService (first);

    ASSERT_NE (service, nullptr) << "the check already ran in this process";

    // A window closed before its 45th tick starts nothing.
    first.tick (44);
    first.close();
    EXPECT_EQ (service->state.load(), OrvendalUpdate::State::idle);

    EditorHarness second;
    OrvendalProductInfo::setUpdateBaseUrlOverride (server.urlFor ("/"));
    auto& face = second.faceplate();

    second.tick (44);
    // By now 88 ticks have passed in this process, 44 in each window, and still nothing has
    // started: the count is kept per window.
    EXPECT_FALSE (face.updateCheckStarted);
    EXPECT_EQ (service->state.load(), OrvendalUpdate::State::idle);

    second.tick();
    EXPECT_TRUE (face.updateCheckStarted);
    // Not compared with checking, because the worker may have published its outcome already.
    EXPECT_NE (service->state.load(), OrvendalUpdate::State::idle);

    ASSERT_TRUE (waitForState (*service, OrvendalUpdate::State::updateAvailable));
    EXPECT_EQ (server.getRequestCount(), 1);
    EXPECT_TRUE (server.getLastRequestLine().startsWith ("GET /updates/kestrune.json "));
    EXPECT_FALSE (face.updateBadge.isVisible());

    // Emptied so that the bounds checked below can only come from the layout done on the next
    // tick.
    face.updateBadge.setBounds ({});
    second.tick();
    EXPECT_TRUE (face.updateBadgeShown);
    EXPECT_TRUE (face.updateBadge.isVisible());
    EXPECT_EQ (face.updateBadge.getBounds(), juce::Rectangle<int> (222, 28, 118, 20)) << "laid out again";
    EXPECT_EQ (face.updateUrl, server.urlFor ("/kestrune-release-notes.html"));

    face.updateBadge.triggerClick();
    // triggerClick acts through a posted message, so the click needs the message loop to run.
    KestruneTest::dispatchUntil ([&] { return ! opened.empty(); }, 1000);
    ASSERT_EQ (opened.size(), 1u);
    EXPECT_EQ (opened[0], server.urlFor ("/kestrune-release-notes.html"));

    // A later window in the same process shows the badge on its own 45th tick, without a second check.
    EditorHarness third;
    OrvendalProductInfo::setUpdateBaseUrlOverride (server.urlFor ("/"));
    third.tick (44);
    EXPECT_FALSE (third.faceplate().updateBadge.isVisible());
    third.tick();
    EXPECT_TRUE (third.faceplate().updateBadge.isVisible());
    EXPECT_EQ (server.getRequestCount(), 1);
}

TEST (UpdateBadge, CheckStartsOnTheFortyFifthTickOncePerProcessAndTheBadgeOpensTheReleaseNotes)
{
    inOwnProcess (checkStartsOnTheFortyFifthTick);
}

static void staysHiddenWhenUpToDate()
{
    LoopbackHttpServer server;
    server.setResponse (manifest ("1.0.2"));

    EditorHarness h;
    OrvendalProductInfo::setUpdateBaseUrlOverride (server.urlFor ("/"));
    auto* service = freshKestruneService (h);

    ASSERT_NE (service, nullptr) << "the check already ran in this process";

    h.tick (45);
    ASSERT_TRUE (waitForState (*service, OrvendalUpdate::State::upToDate));
    // An available update shows on the first tick after its outcome, so 30 more are ample to catch
    // a badge that should not be there.
    h.tick (30);
    EXPECT_FALSE (h.faceplate().updateBadge.isVisible());
    EXPECT_FALSE (h.faceplate().updateBadgeShown);
    EXPECT_TRUE (h.faceplate().updateUrl.isEmpty());

    // Clicking a hidden badge with no address opens nothing.
    std::vector<juce::String> opened;
    OrvendalLinks::ScopedLauncher launcher ([&] (const juce::URL& url) { opened.push_back (url.toString (true)); });
    h.faceplate().openReleaseNotes();
    EXPECT_TRUE (opened.empty());
}

TEST (UpdateBadge, StaysHiddenWhenTheProductIsUpToDate)
{
    inOwnProcess (staysHiddenWhenUpToDate);
}

static void closingWhileTheCheckWaitsOnAStalledServer()
{
    LoopbackHttpServer server;
    auto stalled = manifest ("9.9.9");
    stalled.stallBeforeHeaders = true;
    server.setResponse (stalled);

    {
        EditorHarness h;
        OrvendalProductInfo::setUpdateBaseUrlOverride (server.urlFor ("/"));
        auto* service = freshKestruneService (h);

        ASSERT_NE (service, nullptr) << "the check already ran in this process";

        h.tick (45);
        // A counted request shows that the worker has reached the server, so the window is closed
        // in the middle of the wait and not before it.
        ASSERT_TRUE (KestruneTest::dispatchUntil ([&] { return server.getRequestCount() == 1; }, 10000));
        EXPECT_EQ (service->state.load(), OrvendalUpdate::State::checking);

        h.close();   // the window never waits on the worker
        EXPECT_EQ (service->state.load(), OrvendalUpdate::State::checking);

        // Another window meanwhile polls without blocking either.
        h.open();
        OrvendalProductInfo::setUpdateBaseUrlOverride (server.urlFor ("/"));
        // Five of these ticks come after the 45th and meet a check that is still running.
        h.tick (50);
        EXPECT_FALSE (h.faceplate().updateBadge.isVisible());
    }
}

TEST (UpdateBadge, ClosingTheWindowWhileTheCheckWaitsOnAStalledServerIsSafe)
{
    inOwnProcess (closingWhileTheCheckWaitsOnAStalledServer);
}

static void windowsOfAnyTestCheckOnlyThisMachine()
{
    // A window opened as a host opens it, with none of the harness's set-up.
    ScopedTemporaryHome home;
    KestruneAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    auto* kestrune = dynamic_cast<KestruneAudioProcessorEditor*> (editor.get());
    ASSERT_NE (kestrune, nullptr);
    auto& face = kestrune->faceplate;
    // The ticks are called by hand below; a running timer could add its own and spoil the count.
    face.stopTimer();

    const auto config = face.makeUpdateConfig();
    // Fatal, because the 45 ticks below would otherwise send a request to whatever address this
    // is.
    ASSERT_TRUE (config.manifestUrl.startsWith ("http://127.0.0.1:")) << config.manifestUrl;

    for (int i = 0; i < 45; ++i)
        face.timerCallback();

    EXPECT_TRUE (face.updateCheckStarted);
    // The service keeps the configuration it was first fetched with, so this reveals the address
    // that the window's own check used.
    EXPECT_EQ (OrvendalUpdate::serviceFor (config)->config.manifestUrl, config.manifestUrl);
    // The processor has to forget the editor before the unique_ptr deletes it.
    processor.editorBeingDeleted (editor.get());
}

TEST (UpdateBadge, WindowsOfAnyTestCheckOnlyThisMachine)
{
    inOwnProcess (windowsOfAnyTestCheckOnlyThisMachine);
}

TEST (UpdateBadge, DrawsBarePinkTextBrighterWhenHovered)
{
    KestruneAudioProcessorEditor::Faceplate::UpdateBadgeLookAndFeel lookAndFeel;
    juce::TextButton badge ("UPDATE AVAILABLE");
    badge.setButtonText ("UPDATE AVAILABLE");
    badge.setSize (118, 20);
    badge.setLookAndFeel (&lookAndFeel);

    for (const bool highlighted : { false, true })
    {
        // Four times larger, so that the strokes cover whole pixels.
        const auto picture = ComponentSnapshot::paint (472, 80, [&] (juce::Graphics& g)
        {
            g.addTransform (juce::AffineTransform::scale (4.0f));
            // Red is passed as the background colour so that a painted background would stand out
            // from the pink.
            lookAndFeel.drawButtonBackground (g, badge, juce::Colours::red, highlighted, false);
            lookAndFeel.drawButtonText (g, badge, highlighted, false);
        });

        const auto ink = ComponentSnapshot::strongestPixel (picture, picture.getBounds());
        EXPECT_TRUE (ComponentSnapshot::sameRgb (ink, OrvendalGUIPalette::brandPink));
        // 0xd1 is 209 of 255, about 82 percent opaque; hovering makes the text fully opaque and
        // leaves its colour alone.
        EXPECT_EQ ((int) ink.getAlpha(), highlighted ? 0xff : 0xd1);

        // Only the text: nothing in the corners, where a background or frame would show.
        EXPECT_EQ (picture.getPixelAt (0, 0).getAlpha(), 0);
        EXPECT_EQ (picture.getPixelAt (471, 79).getAlpha(), 0);
    }

    badge.setLookAndFeel (nullptr);
}
