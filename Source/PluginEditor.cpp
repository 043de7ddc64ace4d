/*
 * Builds the plug-in window: the editor scales a faceplate of fixed base size, which lays out the
 * controls and paints around them. Attachments carry values between controls and parameters in
 * both directions, while a single timer on the faceplate polls the rest: meter, bypass dimming,
 * header buttons, focus rings, update check, knob tint and sidechain readout. The sidechain knob's
 * callbacks are set before its attachment, so that a first value from the parameter already
 * reaches them. The press rule and the focus traverser together keep keyboard focus that is aimed
 * at no control on the editor.
 */
#include "PluginEditor.h"

#include "Fonts.h"
#include "KestrunePalette.h"
#include "KestruneProductInfo.h"
#include "OrvendalGUIPalette.h"
#include "OrvendalLinks.h"
#include "OrvendalLogoData.h"
#include "OrvendalProductInfo.h"
#include "ParameterAttachments.h"

#include <algorithm>
#include <cmath>

namespace
{
    // The order is the layout: resized puts the first four cards in the top row and indices 4 and
    // 5, makeup and mix, beside the contour card. The second string has to be an existing
    // parameter ID, or the card's knob gets no attachment.
    const ParameterCard::Config cardConfigs[] = {
        { "THRESHOLD", "threshold", "Sets the compression threshold. With the soft knee, gain reduction begins gradually below this level." },
        { "RATIO", "ratio", "Sets how strongly the signal is compressed once gain reduction is underway." },
        { "ATTACK", "attack", "How quickly gain reduction engages." },
        { "RELEASE", "release", "Sets how quickly gain reduction recovers. Cohesive and Deep make recovery program-dependent." },
        { "MAKEUP", "makeup", "Adjusts gain on the compressed signal before Mix; use it to compensate level after compression." },
        { "MIX", "mix", "Blends the dry signal with the compressed signal." },
    };

    const juce::Colour textureColour { 0xffe6ffff };

    // JUCE hands focus that lands on a component taking none to that component's first focusable
    // descendant; for the editor and the faceplate that is the preset strip or undo, whose arrow keys
    // and Space then act on a stray key. There the request rests with the editor instead; deeper
    // containers (the about card) keep JUCE's choice. The editor is no Tab stop of its own.
    class EditorFocusTraverser final : public juce::KeyboardFocusTraverser
    {
    public:
        EditorFocusTraverser (const juce::Component& editorToSkip, const juce::Component& faceplateOfEditor)
            : editor (editorToSkip), faceplate (faceplateOfEditor) {}

        juce::Component* getDefaultComponent (juce::Component* parent) override
        {
            if (parent == &editor || parent == &faceplate)
                return nullptr;

            return KeyboardFocusTraverser::getDefaultComponent (parent);
        }

        // The editor accepts focus, so JUCE's order can land on it; a second step from there gives
        // the component that follows it.
        juce::Component* getNextComponent (juce::Component* current) override
        {
            auto* next = KeyboardFocusTraverser::getNextComponent (current);
            return next == &editor ? KeyboardFocusTraverser::getNextComponent (next) : next;
        }

        juce::Component* getPreviousComponent (juce::Component* current) override
        {
            auto* previous = KeyboardFocusTraverser::getPreviousComponent (current);
            return previous == &editor ? KeyboardFocusTraverser::getPreviousComponent (previous) : previous;
        }

        std::vector<juce::Component*> getAllComponents (juce::Component* parent) override
        {
            auto all = KeyboardFocusTraverser::getAllComponents (parent);
            // Keeps the full list in agreement with the two steps above, which pass over the
            // editor as well.
            all.erase (std::remove (all.begin(), all.end(), &editor), all.end());
            return all;
        }

    private:
        const juce::Component& editor;
        const juce::Component& faceplate;
    };
} // namespace

//==============================================================================
void KestruneAudioProcessorEditor::Faceplate::UpdateBadgeLookAndFeel::drawButtonBackground (juce::Graphics&, juce::Button&,
                                                                                            const juce::Colour&, bool, bool)
{
}

void KestruneAudioProcessorEditor::Faceplate::UpdateBadgeLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button,
                                                                                      bool highlighted, bool)
{
    // The badge has no background, so the text alone shows the hover: full opacity when
    // highlighted, otherwise 0xd1, which is 209 of 255 or about 82 %.
    g.setColour (highlighted ? OrvendalGUIPalette::brandPink
                             : OrvendalGUIPalette::brandPink.withAlpha ((juce::uint8) 0xd1));
    g.setFont (Fonts::get().medium (9.0f).withExtraKerningFactor (0.14f));
    g.drawText (button.getButtonText(), button.getLocalBounds().toFloat(), juce::Justification::centred, false);
}

//==============================================================================
void KestruneAudioProcessorEditor::Faceplate::FocusRingToggle::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    juce::ToggleButton::paintButton (g, highlighted, down);

    // Drawn last, so that the ring lies over the toggle; focusRingsTick updates the flag and asks
    // for the repaint.
    if (showFocusRing)
        KestruneHeader::drawFocusRing (g, getLocalBounds().toFloat());
}

//==============================================================================
KestruneAudioProcessorEditor::Faceplate::Faceplate (KestruneAudioProcessor& p)
    : processor (p),
      contourCard (p.apvts, "contour"),
      presetStrip (p),
      meter (p)
{
    logo = juce::ImageFileFormat::loadFrom (OrvendalLogoData::pngData, (size_t) OrvendalLogoData::pngDataSize);

    for (const auto& config : cardConfigs)
        cards.add (new ParameterCard (processor.apvts, config));

    for (auto* card : cards)
        addAndMakeVisible (card);

    addAndMakeVisible (contourCard);

    sidechainFilterToggle.setTooltip ("High-pass filters only what the compressor reacts to, reducing low-frequency triggering without filtering the audio itself.");
    sidechainFilterToggle.getProperties().set ("orvendalIndicatorToggle", true);
    addAndMakeVisible (sidechainFilterToggle);
    sidechainToggleAttachment = KestruneAttachments::attach (processor.apvts, "sidechainFilterEnabled", sidechainFilterToggle);

    sidechainFilterKnob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    sidechainFilterKnob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    sidechainFilterKnob.setRotaryParameters (ParameterCard::kRotaryStart, ParameterCard::kRotaryEnd, true);
    sidechainFilterKnob.setTooltip ("Sets the sidechain high-pass cutoff. Active only while Sidechain HPF is on.");
    sidechainFilterKnob.onDragStart = [this]
    {
        // Keeps the readout up while the knob is held still, when no value change arrives and the
        // mouse may have left the knob.
        readoutDragging = true;
        holdReadout();
    };
    sidechainFilterKnob.onDragEnd = [this]
    {
        readoutDragging = false;
        holdReadout();
    };
    sidechainFilterKnob.onValueChange = [this] { holdReadout(); };
    addAndMakeVisible (sidechainFilterKnob);
    sidechainKnobAttachment = KestruneAttachments::attach (processor.apvts, "sidechainFilterHz", sidechainFilterKnob);
    readParameterPresentation (processor.apvts, "sidechainFilterHz", readoutUnit, readoutBipolar);

    bypassButton.setTooltip ("Passes the input through unprocessed and responds to the host's plug-in bypass control.");
    bypassButton.getProperties().set ("orvendalBypassStyle", true);
    bypassButton.setComponentID ("bypass");
    bypassRawValue = processor.apvts.getRawParameterValue ("bypass");
    // Read here so that the first paint already has the right dimming; the timer repaints only
    // when the state differs from this one.
    bypassDimmed = bypassRawValue != nullptr && bypassRawValue->load() >= 0.5f;

    KestruneHeader::configureUndoButton (undoButton, processor);
    addAndMakeVisible (undoButton);

    KestruneHeader::configureRedoButton (redoButton, processor);
    addAndMakeVisible (redoButton);

    presetStrip.setComponentID ("presetStrip");
    addAndMakeVisible (presetStrip);

    KestruneHeader::configureABCompareButton (abCompareButton, processor);
    addAndMakeVisible (abCompareButton);

    // JUCE places controls without a number after the numbered ones, so Tab goes through the
    // header first, from left to right.
    undoButton.setExplicitFocusOrder (1);
    redoButton.setExplicitFocusOrder (2);
    presetStrip.setExplicitFocusOrder (3);
    abCompareButton.setExplicitFocusOrder (4);
    bypassButton.setExplicitFocusOrder (5);

    addAndMakeVisible (bypassButton);

    // An alpha of 0 hides the button but leaves it clickable, which makes it the hot area over the
    // logo that paint draws.
    aboutButton.setAlpha (0.0f);
    aboutButton.setTooltip ("About Kestrune");
    aboutButton.onClick = [this] { showAboutOverlay(); };
    addAndMakeVisible (aboutButton);

    updateBadge.setLookAndFeel (&updateBadgeLookAndFeel);
    updateBadge.setButtonText ("UPDATE AVAILABLE");
    updateBadge.setTooltip ("A newer version of Kestrune is available. Click to open the product page.");
    updateBadge.onClick = [this] { openReleaseNotes(); };
    addChildComponent (updateBadge);

    aboutOverlay.onClose = [this] { hideAboutOverlay(); };
    addChildComponent (aboutOverlay);

    meter.setTooltip ("Shows how much gain the compressor is currently reducing, in dB.");
    addAndMakeVisible (meter);

    bypassAttachment = KestruneAttachments::attach (processor.apvts, "bypass", bypassButton);

    // The true also delivers presses on nested children, such as the knob inside a card.
    addMouseListener (&pressFocusRule, true);

    startTimer (kUiTimerIntervalMs);
}

KestruneAudioProcessorEditor::Faceplate::~Faceplate()
{
    removeMouseListener (&pressFocusRule);
    stopTimer();
}

//==============================================================================
void KestruneAudioProcessorEditor::Faceplate::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    g.setGradientFill (juce::ColourGradient (KestrunePalette::backgroundOuter.brighter (0.06f), 0.5f * w, -0.1f * h,
                                             KestrunePalette::backgroundOuter.darker (0.15f), 0.5f * w, h, true));
    g.fillAll();

    // Reseeded on every paint, so a partial repaint redraws exactly the same texture.
    juce::Random random (kTextureSeed);

    for (int i = 0; i < 130; ++i)
    {
        // Each draw advances the generator, so adding, removing or swapping one changes every dot
        // and line that comes after it.
        const auto fx = random.nextFloat();
        const auto fy = random.nextFloat();
        const auto fr = random.nextFloat();
        const auto fa = random.nextFloat();

        // edge is 0 in the middle and 1 at the border, so the dots grow fainter towards the
        // centre: with fa at 0.5, alpha is 0.085 at the border and 0.085 * 0.45, about 0.038, in
        // the middle.
        const auto edge = 2.0f * juce::jmax (std::abs (fx - 0.5f), std::abs (fy - 0.5f));
        const auto alpha = (0.05f + 0.07f * fa) * (0.45f + 0.55f * edge);
        const auto r = 0.9f + 1.5f * fr;

        g.setColour (textureColour.withAlpha (alpha));
        g.fillEllipse (fx * w - r, fy * h - r, 2.0f * r, 2.0f * r);
    }

    g.setColour (textureColour.withAlpha ((juce::uint8) 0x08));

    for (int i = 0; i < 4; ++i)
    {
        const bool leftBand = random.nextBool();
        const auto fb = random.nextFloat();
        const auto fy = random.nextFloat();
        const auto ft = random.nextFloat();
        const auto fl = random.nextFloat();

        // The line starts in the outer 22 % of the width on one side, but with a length of 34 to
        // 100 and a free angle it may leave that band.
        const auto x0 = leftBand ? w * 0.22f * fb : w * (0.78f + 0.22f * fb);
        const auto y0 = fy * h;
        const auto angle = juce::MathConstants<float>::twoPi * ft;
        const auto length = 34.0f + 66.0f * fl;

        g.drawLine (x0, y0, x0 + length * std::cos (angle), y0 + length * std::sin (angle), 0.6f);
    }

    if (logo.isValid() && ! logoBounds.isEmpty())
    {
        // Images are drawn with the opacity of the current colour, which the texture lines left at
        // 8 of 255; without this the logo would be almost invisible.
        g.setColour (juce::Colours::white);
        g.drawImage (logo, logoBounds.getX(), logoBounds.getY(), logoBounds.getWidth(), logoBounds.getHeight(),
                     0, 0, logo.getWidth(), logo.getHeight());
    }

    // The about button over the logo is invisible, so its ring is drawn here.
    if (aboutButton.showFocusRing)
        KestruneHeader::drawFocusRing (g, aboutButton.getBounds().toFloat());

    g.setColour (KestrunePalette::textPrimary);
    g.setFont (Fonts::get().medium (24.0f).withExtraKerningFactor (0.08f));
    const auto width = getWidth();
    const auto height = getHeight();
    // The title is centred on the whole faceplate, not on the space the header controls leave. The
    // limits keep its height from going negative: below a height of 12 it is 12 - 12 = 0.
    g.drawText ("KESTRUNE.",
                juce::Rectangle<int> (12, 12, juce::jmax (width - 24, 0), juce::jmax (juce::jmin (height, kHeaderHeight), 12) - 12),
                juce::Justification::centred, true);

    if (! sidechainLabelBounds.isEmpty())
    {
        g.setFont (Fonts::get().medium (9.0f).withExtraKerningFactor (0.16f));
        g.setColour (KestrunePalette::faceplateLabel);
        g.drawFittedText ("SIDECHAIN HPF", sidechainLabelBounds, juce::Justification::centred, 1);
    }

    if (readoutAlpha > 0.001f && ! readoutBounds.isEmpty())
    {
        g.setFont (Fonts::monospace (11.0f));
        g.setColour (KestrunePalette::textPrimary.withAlpha (readoutAlpha));
        g.drawText (formatTransientValue (sidechainFilterKnob, readoutUnit, readoutBipolar), readoutBounds,
                    juce::Justification::centred, true);
    }
}

void KestruneAudioProcessorEditor::Faceplate::paintOverChildren (juce::Graphics& g)
{
    if (bypassDimmed)
    {
        // This runs after the children have painted, so the controls are dimmed too; it is drawing
        // only, and they still take the mouse.
        g.setColour (juce::Colours::black.withAlpha (kBypassDimAlpha));
        g.fillRect (getLocalBounds());
    }
}

//==============================================================================
void KestruneAudioProcessorEditor::Faceplate::resized()
{
    auto header = getLocalBounds().removeFromTop (kHeaderHeight).withTrimmedLeft (12).withTrimmedRight (12).withTrimmedTop (12);

    // Cutting slots off the sides changes neither the top nor the height of header, so the
    // captured reference gives every control the same vertical centre. The slots are taken from
    // the right edge inwards, and the order of the calls below is therefore the order on screen,
    // reversed.
    const auto centredIn = [&header] (juce::Rectangle<int> slot, int width, int height)
    {
        return juce::Rectangle<int> (slot.getX() + (slot.getWidth() - width) / 2,
                                     header.getY() + (header.getHeight() - height) / 2,
                                     width, height);
    };

    bypassButton.setBounds (centredIn (header.removeFromRight (78), 70, 24));
    header.removeFromRight (14);
    abCompareButton.setBounds (centredIn (header.removeFromRight (40), 40, 20));
    header.removeFromRight (14);
    presetStrip.setBounds (centredIn (header.removeFromRight (140), 140, 20));
    header.removeFromRight (14);
    redoButton.setBounds (centredIn (header.removeFromRight (20), 20, 20));
    header.removeFromRight (4);
    undoButton.setBounds (centredIn (header.removeFromRight (20), 20, 20));

    aboutOverlay.setBounds (getLocalBounds());

    header.removeFromLeft (210);
    // The controls and gaps on the right have taken 344 pixels and the logo side 210; the badge
    // shrinks to what is left, so that it does not run under the undo button.
    const auto badgeSlot = header.removeFromLeft (juce::jmin (118, header.getWidth()));
    updateBadge.setBounds (centredIn (badgeSlot, badgeSlot.getWidth(), 20));

    if (logo.isValid())
    {
        const auto centreY = 12 + 52 / 2;
        // The height is fixed and the width follows the image's proportions: the centre line is
        // 38, the top is 23.7 cut to 23, and an image twice as wide as high gets 57 by 28. The
        // button then reaches 6 pixels further on each side and 4 above and below.
        logoBounds = { (int) (12 + 18), (int) ((float) centreY - 14.3f),
                       (int) (28.6f * (float) logo.getWidth() / (float) logo.getHeight()), 28 };
        aboutButton.setBounds (logoBounds.getX() - 6, logoBounds.getY() - 4,
                               juce::jmax (logoBounds.getWidth() + 12, 0), logoBounds.getHeight() + 8);
    }

    auto main = getLocalBounds().withTrimmedTop (kHeaderHeight);
    main = main.withTrimmedLeft (30).withTrimmedRight (30).withTrimmedTop (22).withTrimmedBottom (18);

    auto meterColumn = main.removeFromRight (300);
    main.removeFromRight (46);
    meter.setBounds (meterColumn.withHeight (juce::jmin (196, meterColumn.getHeight())));

    const auto cardArea = main;
    const auto slotWidth = (cardArea.getWidth() - 90) / 4;
    // Four slots share the width with three gaps of 30. For a width of 700 a slot is 610 / 4 =
    // 152, the card is limited to 142 and the inset is 5. A slot of 102 still gets a card of 120;
    // the inset is then -9, and the card stays centred by reaching into the gaps.
    const auto cardWidth = juce::jlimit (120, 142, juce::jmin ((cardArea.getWidth() - 60) / 3, slotWidth));
    const auto cardHeight = juce::jmin (cardArea.getHeight(), 166);
    const auto inset = (slotWidth - cardWidth) / 2;

    for (int i = 0; i < 4 && i < cards.size(); ++i)
        cards[i]->setBounds (cardArea.getX() + i * (slotWidth + 30) + inset, cardArea.getY(), cardWidth, cardHeight);

    const auto row2Y = cardArea.getY() + cardHeight + 40;
    const auto contourWidth = (int) ((float) cardWidth * 1.45f);
    contourCard.setBounds (cardArea.getX() + inset, row2Y, contourWidth, cardHeight);

    // What the three cards of the second row leave over becomes two nearly equal gaps. For the
    // width of 700 the contour card is 205 wide and 700 - 10 - 284 - 205 = 201 is free: makeup
    // starts 100 after the contour card, and mix ends at 695, the inset away from the right edge.
    const auto freeWidth = juce::jmax (0, cardArea.getWidth() - 2 * inset - 2 * cardWidth - contourWidth);
    const auto contourRight = contourCard.getRight();

    if (cards.size() >= 6)
    {
        cards[4]->setBounds (contourRight + freeWidth / 2, row2Y, cardWidth, cardHeight);
        cards[5]->setBounds (contourRight + freeWidth + cardWidth, row2Y, cardWidth, cardHeight);
    }

    const auto sidechainX = meterColumn.getX() + meterColumn.getWidth() / 2;
    // Label, toggle, knob and readout share one vertical axis, 35 left of the meter column's
    // centre: -115 + 80, -44 + 9 and -81 + 46 all give -35. An offset or a width changed alone
    // would break it.
    sidechainLabelBounds = { sidechainX - 115, row2Y + 38, 160, 14 };
    sidechainFilterToggle.setBounds (sidechainX - 44, row2Y + 58, 18, 18);
    sidechainFilterKnob.setBounds (sidechainX - 81, row2Y + 76, 92, 52);
    readoutBounds = { sidechainX - 115, row2Y + 130, 160, 16 };
}

void KestruneAudioProcessorEditor::Faceplate::PressFocusRule::mouseDown (const juce::MouseEvent& e)
{
    auto* pressed = e.eventComponent;
    auto* part = pressed; // the faceplate's child that holds the pressed component

    // Walks up from the pressed component to the faceplate. A disabled control does not end the
    // walk, so a press on it counts as aimed at nothing; a press on the bare faceplate leaves part
    // equal to the faceplate.
    for (auto* c = pressed; c != nullptr && c != &faceplate; c = c->getParentComponent())
    {
        // Aimed at a control, or inside one: it takes the keys itself.
        if (c->getWantsKeyboardFocus() && c->isEnabled())
            return;

        part = c;
    }

    // A value field that a card's right click has just opened, or that was open in the pressed card.
    auto* focused = juce::Component::getCurrentlyFocusedComponent();

    if (dynamic_cast<juce::TextEditor*> (focused) != nullptr && part != &faceplate && part->isParentOf (focused))
        return;

    // The editor takes the focus itself, as it accepts keyboard focus. If a value field was open
    // in another card, it loses the focus here, and that card then closes it and commits its text.
    if (auto* editor = faceplate.getParentComponent())
        editor->grabKeyboardFocus();
}

//==============================================================================
void KestruneAudioProcessorEditor::Faceplate::timerCallback()
{
    meter.updateBallistics();
    meter.repaint();

    // The attachment keeps the toggle in step with its parameter, so the knob also follows changes
    // that come from the host.
    sidechainFilterKnob.setEnabled (sidechainFilterToggle.getToggleState());

    const bool bypassed = bypassRawValue != nullptr && bypassRawValue->load() >= 0.5f;

    if (bypassed != bypassDimmed)
    {
        bypassDimmed = bypassed;
        repaint();
    }

    KestruneHeader::buttonsDisplayStep (processor, undoButton, redoButton, abCompareButton, buttonDisplayCache);
    focusRingsTick();
    presetStrip.displayStep();
    updateBadgeTick();
    knobTintTick();
    readoutTick();
}

void KestruneAudioProcessorEditor::Faceplate::focusRingsTick()
{
    for (auto* toggle : { &bypassButton, &sidechainFilterToggle })
        if (KestruneHeader::updateFocusRing (*toggle, toggle->focusedByMouse, toggle->showFocusRing))
            toggle->repaint();

    // The invisible about button draws no ring of its own, so the faceplate repaints that area,
    // whereas the toggles above repaint themselves.
    if (KestruneHeader::updateFocusRing (aboutButton, aboutButton.focusedByMouse, aboutButton.showFocusRing))
        repaint (aboutButton.getBounds());
}

void KestruneAudioProcessorEditor::Faceplate::updateBadgeTick()
{
    if (! updateCheckStarted)
    {
        const auto tick = ticksSinceOpen++;

        // Counted from 0, the value kUpdateCheckDelayTicks - 1 is reached on the tick of that
        // number, so the check begins after a delay and not while the window is opening.
        if (tick >= kUpdateCheckDelayTicks - 1)
        {
            updateCheckStarted = true;
            OrvendalUpdate::startCheck (*OrvendalUpdate::serviceFor (makeUpdateConfig()));
        }
    }

    // Polls the result on each tick until the badge is shown. The address is stored before the
    // badge becomes visible, because a click does nothing while it is empty.
    if (updateCheckStarted && ! updateBadgeShown)
    {
        const auto* service = OrvendalUpdate::serviceFor (makeUpdateConfig());

        if (service->state.load() == OrvendalUpdate::State::updateAvailable)
        {
            updateBadgeShown = true;
            updateUrl = makeUpdateConfig().releaseNotesUrl;
            updateBadge.setVisible (true);
            resized();
        }
    }
}

void KestruneAudioProcessorEditor::Faceplate::knobTintTick()
{
    const auto* contour = processor.apvts.getRawParameterValue ("contour");
    const auto raw = contour != nullptr ? contour->load() : 0.0f;
    // Rounded and limited, so the mode is 0, 1 or 2 whatever the raw value; a missing parameter
    // counts as mode 0.
    const auto mode = (int) juce::jlimit (0.0f, 2.0f, std::round (raw));

    if (mode == shownContourMode)
        return;

    shownContourMode = mode;

    // Mode 2, for example, takes the grey (138, 138, 135) 45 % of the way to (150, 181, 227),
    // which gives about (143, 157, 176).
    const auto tint = mode == 1   ? KestrunePalette::knobNeutral.interpolatedWith (KestrunePalette::contourCohesive, 0.45f)
                      : mode == 2 ? KestrunePalette::knobNeutral.interpolatedWith (KestrunePalette::contourDeep, 0.45f)
                                  : KestrunePalette::knobNeutral;

    // The faceplate inherits the editor's look-and-feel, which has to be in place before the first
    // tick: the mode is already recorded above, so a failed cast is not tried again until the mode
    // changes. The tint is shared by the knobs, hence the full repaint.
    if (auto* lookAndFeel = dynamic_cast<KestruneLookAndFeel*> (&getLookAndFeel()))
    {
        lookAndFeel->knobTint = tint;
        repaint();
    }
}

void KestruneAudioProcessorEditor::Faceplate::readoutTick()
{
    if (readoutDragging || sidechainFilterKnob.isMouseOver (true))
    {
        readoutHoldTicks = kReadoutHoldTicks;

        if (readoutAlpha < 1.0f)
        {
            readoutAlpha = 1.0f;
            repaintReadout();
        }
    }
    else if (readoutHoldTicks > 0)
    {
        --readoutHoldTicks;
    }
    else if (readoutAlpha > 0.0f)
    {
        // Limited at 0, so that the fade ends exactly there and the ticks that follow repaint
        // nothing.
        readoutAlpha = juce::jmax (readoutAlpha - kReadoutFadeStep, 0.0f);
        repaintReadout();
    }
}

void KestruneAudioProcessorEditor::Faceplate::holdReadout()
{
    readoutAlpha = 1.0f;
    readoutHoldTicks = kReadoutHoldTicks;
    repaintReadout();
}

void KestruneAudioProcessorEditor::Faceplate::repaintReadout()
{
    // The bounds are empty until the first layout, and a value from the attachment can arrive
    // before that.
    if (! readoutBounds.isEmpty())
        repaint (readoutBounds);
    else
        repaint();
}

//==============================================================================
void KestruneAudioProcessorEditor::Faceplate::showAboutOverlay()
{
    aboutOverlay.setVisible (true);
    // The meter is added after the overlay and would otherwise lie over it. The false leaves the
    // keyboard focus where it is.
    aboutOverlay.toFront (false);
}

void KestruneAudioProcessorEditor::Faceplate::hideAboutOverlay()
{
    aboutOverlay.setVisible (false);
}

void KestruneAudioProcessorEditor::Faceplate::openReleaseNotes()
{
    if (updateUrl.isNotEmpty())
        OrvendalLinks::open (juce::URL (updateUrl));
}

OrvendalUpdate::ProductConfig KestruneAudioProcessorEditor::Faceplate::makeUpdateConfig() const
{
    const auto product = KestruneProductInfo::product();

    // The website root, unless tests have pointed the check at a server on this machine.
    const auto base = OrvendalProductInfo::updateBaseUrl();

    OrvendalUpdate::ProductConfig config;
    config.slug = product.slug;
    // The paths are appended as they stand, so the base has to end with a slash. The slug names
    // both the manifest and the release notes page.
    config.manifestUrl = base + "updates/" + product.slug + ".json";
    config.releaseNotesUrl = base + product.slug + "-release-notes.html";
    config.currentVersion = KestruneProductInfo::aboutContent().version;
    return config;
}

//==============================================================================
KestruneAudioProcessorEditor::KestruneAudioProcessorEditor (KestruneAudioProcessor& p)
    : juce::AudioProcessorEditor (p),
      faceplate (p),
      tooltipWindow (this, kTooltipDelayMs)
{
    // Set before the timer can run, since knobTintTick looks for this type through the faceplate.
    setLookAndFeel (&editorLookAndFeel);
    addAndMakeVisible (faceplate);

    // The resting place for keyboard focus that is aimed at no control; it handles no keys itself.
    setWantsKeyboardFocus (true);

    // Captures the flag by reference, so that each check reads its current value.
    tooltipWindow.enablePredicate = [&flag = faceplate.tooltipsEnabled] { return flag.load(); };

    setResizable (true, true);
    setResizeLimits (kMinWidth, kMinHeight, kMaxWidth, kMaxHeight);
    getConstrainer()->setFixedAspectRatio ((double) kBaseWidth / (double) kBaseHeight);
    // Comes last because it triggers resized, which places and scales the faceplate; the limits
    // and the aspect ratio are set by then.
    setSize (kBaseWidth, kBaseHeight);
}

KestruneAudioProcessorEditor::~KestruneAudioProcessorEditor()
{
    // The look-and-feel is a member and is destroyed before the Component base, which must not
    // still point to it.
    setLookAndFeel (nullptr);
}

void KestruneAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (KestrunePalette::backgroundOuter);
}

std::unique_ptr<juce::ComponentTraverser> KestruneAudioProcessorEditor::createKeyboardFocusTraverser()
{
    return std::make_unique<EditorFocusTraverser> (*this, faceplate);
}

void KestruneAudioProcessorEditor::resized()
{
    // The faceplate keeps its base size, so the pixel numbers in its layout hold at every window
    // size and only the transform changes. The fixed aspect ratio lets the width alone give the
    // scale: a window 1.5 times as wide as the base is scaled by 1.5 in both directions.
    faceplate.setBounds (0, 0, kBaseWidth, kBaseHeight);
    faceplate.setTransform (juce::AffineTransform::scale ((float) getWidth() / (float) kBaseWidth));
}
