/*
 * Checks the about overlay through its own child components: layout, hit testing, links, closing,
 * the tooltip switch and its text. The off-screen tests press buttons with click, which waits for
 * JUCE's message loop, while the on-screen test sends clicks through a desktop window and skips
 * without a display. The overlay and the test share one atomic tooltip flag, which the switch
 * writes and the overlay reads again when shown.
 */
#include <gtest/gtest.h>

#include "AboutOverlay.h"
#include "KestrunePalette.h"
#include "OrvendalLinks.h"
#include "OrvendalProductInfo.h"
#include "support/OnScreenDisplay.h"
#include "support/RealMouse.h"
#include "support/TestDisplay.h"
#include "support/UiTestSupport.h"

#include <vector>

namespace
{
    // The overlay at the faceplate's size, shown, with a tooltip flag of its own.
    struct ShownOverlay
    {
        ShownOverlay()
        {
            overlay.setBounds (0, 0, 1120, 476);
            overlay.setVisible (true);
        }

        // Declared before the overlay, so the flag exists when the overlay is built and is
        // destroyed after it.
        std::atomic<bool> tooltips { true };
        AboutOverlay overlay { tooltips };
    };

    struct RecordedLinks
    {
        // Declared before launcher, whose callback appends here, so the list outlives the
        // callback. The callback captures this, so the struct must stay where it was built.
        std::vector<juce::String> urls;
        OrvendalLinks::ScopedLauncher launcher { [this] (const juce::URL& url) { urls.push_back (url.toString (true)); } };
    };

    // triggerClick only posts a message, so onClick is wrapped to set a flag and messages are
    // dispatched until it is set or the wait gives up. The wrapper still runs the button's own
    // handler, if it has one.
    void click (juce::Button& button)
    {
        bool clicked = false;
        auto previous = button.onClick;
        button.onClick = [&] { clicked = true; if (previous) previous(); };
        button.triggerClick();
        KestruneTest::dispatchUntil ([&] { return clicked; }, 1000);
        // The wrapper refers to locals of this function, so the old handler goes back before the
        // assertion can return. A failed assertion leaves this helper only, not the test that
        // called it.
        button.onClick = previous;
        ASSERT_TRUE (clicked);
    }
} // namespace

TEST (AboutOverlay, LaysOutCardButtonsAndLinksAtFaceplateSize)
{
    ShownOverlay s;
    auto& o = s.overlay;

    // The card is centred: (1120 - 340) / 2 = 390 across and (476 - 268) / 2 = 104 down. The links
    // and the switch are inset by 22 px on both sides, giving x = 412 and a width of 340 - 44 =
    // 296.
    EXPECT_EQ (o.card, juce::Rectangle<int> (390, 104, 340, 268));
    EXPECT_EQ (o.backdrop.getBounds(), juce::Rectangle<int> (0, 0, 1120, 476));
    EXPECT_EQ (o.closeButton.getBounds(), juce::Rectangle<int> (520, 342, 80, 24));
    EXPECT_EQ (o.websiteLink.getBounds(), juce::Rectangle<int> (412, 231, 296, 18));
    EXPECT_EQ (o.userGuideLink.getBounds(), juce::Rectangle<int> (412, 249, 296, 18));
    EXPECT_EQ (o.emailLink.getBounds(), juce::Rectangle<int> (412, 267, 296, 18));
    EXPECT_EQ (o.tooltipsToggle.getBounds(), juce::Rectangle<int> (412, 322, 296, 24));
}

// What a mouse press at each point lands on: every control over its whole drawn area. CLOSE's top
// rows lie inside the tooltip switch's full-width row, and must still close rather than toggle.
TEST (AboutOverlay, EveryControlIsHitOverItsWholeArea)
{
    ShownOverlay s;
    auto& o = s.overlay;

    // Right and bottom edges are exclusive, so the last column of a link is 412 + 296 - 1 = 707
    // and the last row of CLOSE is 342 + 24 - 1 = 365. The switch covers rows 322 to 345, so it
    // shares rows 342 to 345 with CLOSE.
    const struct { int x, y; juce::Component* expected; } cases[] = {
        { 520, 342, &o.closeButton },  { 599, 342, &o.closeButton }, { 560, 345, &o.closeButton },
        { 560, 365, &o.closeButton },  { 413, 330, &o.tooltipsToggle }, { 700, 343, &o.tooltipsToggle },
        { 560, 322, &o.tooltipsToggle }, { 412, 231, &o.websiteLink }, { 707, 248, &o.websiteLink },
        { 560, 249, &o.userGuideLink }, { 560, 284, &o.emailLink },    { 560, 150, &o.backdrop },
        { 10, 10, &o.backdrop },
    };

    for (const auto& c : cases)
        EXPECT_EQ (o.getComponentAt (c.x, c.y), c.expected) << "at " << c.x << ", " << c.y;
}

// Real clicks through a window: the backdrop asks where the pointer is, and CLOSE's top rows lie
// inside the tooltip switch's full-width row.
TEST (AboutOverlayOnScreen, ClicksCloseOutsideTheCardAndOnCloseOnly)
{
    if (! OnScreenDisplay::isAvailable())
        GTEST_SKIP() << "no X display";

    std::atomic<bool> tooltips { true };
    AboutOverlay overlay (tooltips);
    overlay.setBounds (0, 0, 1120, 476);

    if (! KestruneTest::putOnDesktop (overlay))
        GTEST_SKIP() << "no X display";

    int closes = 0;
    // The handler only counts, so the overlay stays open for the next click.
    overlay.onClose = [&] { ++closes; };

    // The rows run in order on one overlay. The close count is reset before each click but the
    // flag is not, so the click at (420, 334) turns tooltips off and the last row turns them back
    // on.
    const struct { int x, y; int closes; bool tooltips; } cases[] = {
        { 389, 200, 1, true },  // left of the card
        { 730, 200, 1, true },  // the card's right edge counts as outside
        { 560, 372, 1, true },  // and so does its bottom edge
        { 560, 150, 0, true },  // the card's background
        { 729, 371, 0, true },  // its last pixel
        { 560, 342, 1, true },  // CLOSE's top row, inside the switch's row
        { 560, 344, 1, true },
        { 560, 360, 1, true },
        { 420, 334, 0, false }, // the switch's box
        { 700, 330, 0, true },  // the switch's row once more, switching back
    };

    for (const auto& c : cases)
    {
        closes = 0;
        KestruneTest::clickAt (overlay, { c.x, c.y });
        EXPECT_EQ (closes, c.closes) << "click at " << c.x << ", " << c.y;
        EXPECT_EQ (tooltips.load(), c.tooltips) << "click at " << c.x << ", " << c.y;
    }
}

TEST (AboutOverlay, LinksOpenWebsiteUserGuideAndMail)
{
    ShownOverlay s;
    RecordedLinks links;
    namespace Company = OrvendalProductInfo::Company;

    click (s.overlay.websiteLink);
    click (s.overlay.userGuideLink);
    click (s.overlay.emailLink);

    // A fatal check, since the lines below index the list.
    ASSERT_EQ (links.urls.size(), 3u);
    EXPECT_EQ (links.urls[0], Company::websiteBaseUrl);
    EXPECT_EQ (links.urls[1], Company::websiteBaseUrl + "kestrune-user-guide.html");
    EXPECT_EQ (links.urls[2], "mailto:" + Company::supportEmail);

    EXPECT_EQ (s.overlay.websiteLink.getTooltip(), "Open " + Company::websiteDisplay + " in your browser");
    EXPECT_EQ (s.overlay.emailLink.getTooltip(), "Email " + Company::supportEmail);
}

TEST (AboutOverlay, CloseRunsOnCloseWhenSet)
{
    ShownOverlay s;
    int closes = 0;

    click (s.overlay.closeButton);
    EXPECT_EQ (closes, 0) << "an empty onClose does nothing";

    s.overlay.onClose = [&] { ++closes; };
    click (s.overlay.closeButton);
    EXPECT_EQ (closes, 1);
}

TEST (AboutOverlay, ShowingSyncsTheSwitchAndTheSwitchWritesTheFlag)
{
    std::atomic<bool> tooltips { true };
    AboutOverlay overlay (tooltips);
    overlay.setBounds (0, 0, 1120, 476);

    // Changed after the overlay was built, so the switch is right only if becoming visible reads
    // the flag again.
    tooltips = false;
    overlay.setVisible (true);
    EXPECT_FALSE (overlay.tooltipsToggle.getToggleState());

    click (overlay.tooltipsToggle);
    EXPECT_TRUE (overlay.tooltipsToggle.getToggleState());
    EXPECT_TRUE (tooltips.load());

    click (overlay.tooltipsToggle);
    EXPECT_FALSE (tooltips.load());

    // JUCE reports a visibility change only when the value differs, so the overlay has to be
    // hidden before it can be shown again.
    overlay.setVisible (false);
    tooltips = true;
    overlay.setVisible (true);
    EXPECT_TRUE (overlay.tooltipsToggle.getToggleState());
}

TEST (AboutOverlay, LetterSpacing)
{
    // Neighbouring letters get one space between them and a space in the input becomes two: "AB
    // CD" turns into A, one space, B, two spaces, C, one space, D. Nothing is added at either end.
    const struct { const char* in; const char* out; } cases[] = {
        { "AB CD", "A B  C D" },
        { "", "" },
        { "A", "A" },
        { "A  B", "A    B" },
        { " A", "  A" },
        { "A ", "A  " },
    };

    for (const auto& c : cases)
        EXPECT_EQ (AboutOverlay::letterSpaced (c.in), juce::String (c.out)) << "'" << c.in << "'";

    // Code points, not bytes.
    EXPECT_EQ (AboutOverlay::letterSpaced (juce::String::fromUTF8 ("\xc3\x85S")), juce::String::fromUTF8 ("\xc3\x85 S"));
}

TEST (AboutOverlay, ContentIsBuiltOnceWithTitleAndVersion)
{
    const auto& first = AboutOverlay::content();
    // Equal addresses mean that both calls return the same object.
    EXPECT_EQ (&first, &AboutOverlay::content());
    EXPECT_EQ (first.product.name.toUpperCase(), "KESTRUNE");
    EXPECT_EQ ("v" + first.version, "v1.0.2");
}
