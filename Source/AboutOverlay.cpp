/*
 * Lays out, paints and runs the about card. paint() draws the dimmed background, the card and the
 * link texts itself, while see-through buttons placed by resized() take the clicks over those
 * texts, so the row heights in the two methods must change together. The card rectangle set in
 * resized() is also what the backdrop's click test reads. The overlay never hides itself: CLOSE
 * and a click outside the card just call onClose. The tooltip switch writes straight to a shared
 * atomic flag and reads it back when the overlay is shown.
 */
#include "AboutOverlay.h"

#include "Fonts.h"
#include "KestrunePalette.h"
#include "KestruneProductInfo.h"
#include "OrvendalLinks.h"
#include "OrvendalProductInfo.h"

namespace
{
    // CLOSE sits at fixed offsets inside this card, so a new width or height needs new offsets
    // too. The padding leaves 340 - 2 * 22 = 296 by 268 - 2 * 18 = 232 pixels for the rows.
    constexpr int kCardWidth = 340;
    constexpr int kCardHeight = 268;
    constexpr int kCardPaddingX = 22;
    constexpr int kCardPaddingY = 18;
} // namespace

// The flag is held by reference, so it must outlive the overlay.
AboutOverlay::AboutOverlay (std::atomic<bool>& flag)
    : tooltipsEnabled (flag)
{
    namespace Company = OrvendalProductInfo::Company;

    // Zero alpha stops the drawing but not the mouse hits. The backdrop is added first so that it
    // lies behind the other children; added later, it would cover them and take their clicks.
    backdrop.setAlpha (0.0f);
    backdrop.onClick = [this] { backdropClicked(); };
    addAndMakeVisible (backdrop);

    closeButton.setButtonText ("CLOSE");
    closeButton.setColour (juce::TextButton::textColourOffId, KestrunePalette::textMuted);
    closeButton.onClick = [this]
    {
        // Calling an empty std::function throws, so the click does nothing while onClose is unset.
        if (onClose)
            onClose();
    };
    closeButton.setTooltip ("Close");
    addAndMakeVisible (closeButton);

    websiteLink.setAlpha (0.0f);
    websiteLink.onClick = [] { OrvendalLinks::open (juce::URL (Company::websiteBaseUrl)); };
    websiteLink.setTooltip ("Open " + juce::String (Company::websiteDisplay) + " in your browser");
    addAndMakeVisible (websiteLink);

    userGuideLink.setAlpha (0.0f);
    userGuideLink.onClick = [] { OrvendalLinks::open (juce::URL (userGuideUrl)); };
    userGuideLink.setTooltip ("Open Kestrune User Guide in your browser.");
    addAndMakeVisible (userGuideLink);

    emailLink.setAlpha (0.0f);
    emailLink.onClick = [] { OrvendalLinks::open (juce::URL ("mailto:" + juce::String (Company::supportEmail))); };
    emailLink.setTooltip ("Email " + juce::String (Company::supportEmail));
    addAndMakeVisible (emailLink);

    tooltipsToggle.setButtonText ("Show tooltips");
    // The button has already flipped when onClick runs, so this stores the new state.
    tooltipsToggle.onClick = [this] { tooltipsEnabled.store (tooltipsToggle.getToggleState()); };
    addAndMakeVisible (tooltipsToggle);

    // The toggle's full-width row reaches 4 px into the top of CLOSE; with CLOSE above it a click
    // anywhere on the drawn button closes, while the toggle's drawn box and text end above CLOSE.
    closeButton.toFront (false);
}

AboutOverlay::~AboutOverlay() = default;

const OrvendalAbout::Content& AboutOverlay::content()
{
    static const OrvendalAbout::Content aboutContent = KestruneProductInfo::aboutContent();
    return aboutContent;
}

// Splits at spaces and rejoins, so "AB CD" becomes "A B  C D". Case is left alone; callers
// upper-case first. A double space in the input yields an empty word and so four spaces, and empty
// text stays empty.
juce::String AboutOverlay::letterSpaced (const juce::String& text)
{
    juce::StringArray words;
    words.addTokens (text, " ", "");

    juce::String result;

    for (int i = 0; i < words.size(); ++i)
    {
        if (i > 0)
            result << "  ";

        auto chars = words[i].getCharPointer();

        for (bool first = true; ! chars.isEmpty(); first = false)
        {
            if (! first)
                result << ' ';

            // Steps by whole code points, so a multi-byte character is not torn apart.
            result += juce::String::charToString (chars.getAndAdvance());
        }
    }

    return result;
}

void AboutOverlay::visibilityChanged()
{
    // The flag may have changed while the card was hidden. Without a notification, this refresh
    // does not run onClick and store the value again.
    if (isVisible())
        tooltipsToggle.setToggleState (tooltipsEnabled.load(), juce::dontSendNotification);
}

void AboutOverlay::resized()
{
    backdrop.setBounds (getLocalBounds());

    card = { (getWidth() - kCardWidth) / 2, (getHeight() - kCardHeight) / 2, kCardWidth, kCardHeight };
    // (340 - 80) / 2 = 130 centres the button across the card.
    closeButton.setBounds (card.getX() + 130, card.getY() + 238, 80, 24);

    auto area = card.reduced (kCardPaddingX, kCardPaddingY);

    // Skips 109 pixels of heading, divider and maker rows, so the first link starts 18 + 109 = 127
    // below the card's top.
    for (const int rowHeight : { 28, 18, 12, 1, 12, 20, 18 })
        area.removeFromTop (rowHeight);

    websiteLink.setBounds (area.removeFromTop (18));
    userGuideLink.setBounds (area.removeFromTop (18));
    emailLink.setBounds (area.removeFromTop (18));

    for (const int rowHeight : { 14, 14, 8, 1 })
        area.removeFromTop (rowHeight);

    tooltipsToggle.setBounds (area.removeFromTop (24));
}

void AboutOverlay::paint (juce::Graphics& g)
{
    namespace Company = OrvendalProductInfo::Company;
    const auto& about = content();

    g.fillAll (juce::Colours::black.withAlpha ((juce::uint8) 0xb8));

    const auto cardArea = card.toFloat();
    g.setColour (KestrunePalette::raisedSurface);
    g.fillRoundedRectangle (cardArea, 6.0f);
    g.setColour (KestrunePalette::borderIdle);
    // The half-pixel inset keeps the one-pixel outline inside the filled card.
    g.drawRoundedRectangle (cardArea.reduced (0.5f), 6.0f, 1.0f);

    auto area = cardArea.reduced ((float) kCardPaddingX, (float) kCardPaddingY);

    const auto row = [&] (float height, const juce::String& text)
    {
        // Each call cuts its row off the top of area, so the order of the calls is the layout.
        // Text too wide for the row ends in an ellipsis.
        g.drawText (text, area.removeFromTop (height), juce::Justification::centred, true);
    };

    const auto divider = [&]
    {
        // Leaves the border colour set and takes no height from area, so the code after it must
        // set its own colour and spacing.
        g.setColour (KestrunePalette::borderIdle);
        g.drawHorizontalLine ((int) area.getY(), area.getX(), area.getRight());
    };

    auto& fonts = Fonts::get();

    g.setColour (KestrunePalette::textPrimary);
    g.setFont (fonts.medium (20.0f));
    row (28.0f, about.product.name.toUpperCase());

    g.setColour (KestrunePalette::textMuted);
    g.setFont (fonts.regular (10.0f));
    row (18.0f, about.product.tagline);

    area.removeFromTop (12.0f);
    divider();
    area.removeFromTop (12.0f);

    g.setColour (KestrunePalette::textPrimary);
    g.setFont (fonts.medium (12.0f));
    row (20.0f, letterSpaced (juce::String (Company::developerName).toUpperCase()));

    g.setColour (KestrunePalette::textMuted);
    g.setFont (fonts.regular (10.0f));
    row (18.0f, letterSpaced (juce::String (Company::name).toUpperCase()));

    g.setColour (KestrunePalette::accent);
    row (18.0f, Company::websiteDisplay);
    row (18.0f, "User Guide");
    row (18.0f, Company::supportEmail);

    g.setColour (KestrunePalette::textMuted);
    g.setFont (fonts.regular (8.0f));
    row (14.0f, juce::String::charToString ((juce::juce_wchar) 0x00a9) + " " + juce::String (about.copyrightYear)
                    + " " + juce::String (Company::legalName));
    row (14.0f, "v" + about.version);

    area.removeFromTop (8.0f);
    divider();
}

// The backdrop fills the overlay from its origin, so its mouse position and card share the same
// coordinates. Clicks on blank parts of the card also land here and are ignored.
void AboutOverlay::backdropClicked()
{
    // A point on the card's right or bottom edge counts as outside, as Rectangle::contains has it.
    if (! card.contains (backdrop.getMouseXYRelative()) && onClose)
        onClose();
}
