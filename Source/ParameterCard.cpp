/*
 * Runs a titled knob whose value text appears while it is in use and then fades. Value changes,
 * drags and the closing of the text field go through showReadout, which resets the opacity and the
 * hold count; the timer runs these down and paint reads the opacity. A press relayed from the knob
 * can open a text field in place of the readout. Closing it destroys the field first and then
 * sends a usable number through the attachment, so that the host sees one complete gesture.
 */
#include "ParameterCard.h"

#include "Fonts.h"
#include "KestrunePalette.h"
#include "ParameterAttachments.h"

void readParameterPresentation (juce::AudioProcessorValueTreeState& apvts,
                                const juce::String& parameterId,
                                juce::String& unit,
                                bool& bipolar)
{
    auto* parameter = apvts.getParameter (parameterId);

    if (parameter == nullptr)
        return;

    unit = parameter->getLabel();
    const auto& range = parameter->getNormalisableRange();
    // Both comparisons are strict: -12 to 12 is bipolar, 0 to 24 is not.
    bipolar = range.start < 0.0f && range.end > 0.0f;
}

juce::String formatTransientValue (juce::Slider& slider, const juce::String& unit, bool bipolar)
{
    const auto value = slider.getValue();
    auto text = slider.getTextFromValue (value);

    // Zero gets no sign, and a negative value already carries its own.
    if (bipolar && value > 0.0)
        text = "+" + text;

    // With the unit "dB" the text "3.0" becomes "3.0 dB"; with ":1" it becomes "3.0:1".
    if (unit.isNotEmpty())
        text << (unit.startsWithChar (':') ? "" : " ") << unit;

    return text;
}

//==============================================================================
ParameterCard::ParameterCard (juce::AudioProcessorValueTreeState& apvts, Config configToUse)
    : config (std::move (configToUse))
{
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    slider.setRotaryParameters (kRotaryStart, kRotaryEnd, true);

    if (config.tooltip.isNotEmpty())
        slider.setTooltip (config.tooltip);

    slider.onDragStart = [this]
    {
        dragging = true;
        showReadout();
    };
    slider.onDragEnd = [this]
    {
        dragging = false;
        showReadout();
    };
    slider.onValueChange = [this] { showReadout(); };

    addAndMakeVisible (slider);
    // The knob takes the mouse events over its own area, so the card has to listen to it to see
    // the press that opens the text field.
    slider.addMouseListener (this, false);

    parameter = apvts.getParameter (config.parameterId);

    // Set up after the callbacks, so that the first value from the parameter already shows the readout.
    attachment = KestruneAttachments::attach (apvts, config.parameterId, slider);

    readParameterPresentation (apvts, config.parameterId, unitLabel, bipolar);
    startTimer (kUiTimerIntervalMs);
}

ParameterCard::~ParameterCard()
{
    slider.removeMouseListener (this);
    stopTimer();
}

void ParameterCard::showReadout()
{
    readoutAlpha = 1.0f;
    readoutHoldTicks = kReadoutHoldTicks;
    repaint();
}

//==============================================================================
void ParameterCard::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    const auto innerHeight = juce::jmax (h - 8, 0);
    const auto titleBand = juce::jmin (innerHeight, 17);
    const auto readoutBand = juce::jmin (innerHeight - titleBand, 18);

    // At a height of 166 the inner height is 158: the knob starts at 4 + 17 = 21, is 158 - 17 - 18
    // = 123 high and ends at 144, clear of the readout band that starts at 148.
    slider.setBounds (6, 4 + titleBand, juce::jmax (w - 12, 0), juce::jmax (innerHeight - titleBand - readoutBand, 0));

    if (valueEditor != nullptr)
        valueEditor->setBounds (valueEditorBounds());
}

juce::Rectangle<int> ParameterCard::valueEditorBounds() const
{
    const auto w = getWidth();
    const auto h = getHeight();
    const auto editorWidth = juce::jmin (w, 96);
    const auto c = juce::jmin (h, 18);
    // The field stays 18 high and is centred on the readout band even in a shorter card: at a
    // height of 10, c is 10 and the top lands at -4.
    return { (w - editorWidth) / 2, h - c - (18 - c) / 2, editorWidth, 18 };
}

void ParameterCard::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = getHeight();
    const auto titleHeight = juce::jmin (h, 17);

    g.setFont (Fonts::get().medium (10.5f).withExtraKerningFactor (0.16f));
    g.setColour (KestrunePalette::faceplateLabel);
    g.drawText (config.label, juce::Rectangle<float> (0.0f, 0.0f, w, (float) titleHeight), juce::Justification::centred, true);

    if (readoutAlpha > 0.001f && valueEditor == nullptr)
    {
        const auto band = juce::jmin (h - titleHeight, 18);
        g.setFont (Fonts::monospace (12.5f));
        g.setColour (KestrunePalette::textPrimary.withAlpha (readoutAlpha));
        g.drawText (formatTransientValue (slider, unitLabel, bipolar),
                    juce::Rectangle<float> (0.0f, (float) (h - band), w, (float) band),
                    juce::Justification::centred, true);
    }
}

//==============================================================================
void ParameterCard::timerCallback()
{
    // Each of these refills the hold, so its 22 ticks of 33 ms, about 0.7 s, run down only after
    // the drag, the hover and the text field have all ended.
    if (dragging || isMouseOver (true) || valueEditor != nullptr)
    {
        readoutHoldTicks = kReadoutHoldTicks;

        if (readoutAlpha < 1.0f)
        {
            readoutAlpha = 1.0f;
            repaint();
        }
    }
    else if (readoutHoldTicks > 0)
    {
        --readoutHoldTicks;
    }
    else if (readoutAlpha > 0.0f)
    {
        // Ten steps of 0.1 leave a float crumb above 0; below the paint threshold it counts as gone,
        // so the fade ends after ten ticks and ten repaints.
        readoutAlpha -= 0.1f;

        if (readoutAlpha <= 0.001f)
            readoutAlpha = 0.0f;

        repaint();
    }
}

//==============================================================================
void ParameterCard::Knob::mouseDown (const juce::MouseEvent& e)
{
    // Kept for mouseDoubleClick, which arrives after the press and has to follow the same
    // decision.
    pressOpensValueEditor = isValueEditorClick (e.mods);

    if (! pressOpensValueEditor)
        juce::Slider::mouseDown (e);
}

void ParameterCard::Knob::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (! pressOpensValueEditor)
        juce::Slider::mouseDoubleClick (e);
}

//==============================================================================
bool ParameterCard::isValueEditorClick (const juce::ModifierKeys& mods) noexcept
{
    return mods.isRightButtonDown() || mods.isCtrlDown();
}

void ParameterCard::mouseDown (const juce::MouseEvent& e)
{
    if (isValueEditorClick (e.mods) && valueEditor == nullptr)
        openValueEditor();
}

void ParameterCard::openValueEditor()
{
    valueEditor = std::make_unique<juce::TextEditor>();
    valueEditor->setFont (Fonts::monospace (12.5f));
    valueEditor->setJustification (juce::Justification::centred);
    valueEditor->setBorder (juce::BorderSize<int> (1));

    valueEditor->setColour (juce::TextEditor::backgroundColourId, KestrunePalette::backgroundPanel);
    valueEditor->setColour (juce::TextEditor::outlineColourId, KestrunePalette::accent);
    valueEditor->setColour (juce::TextEditor::focusedOutlineColourId, KestrunePalette::accent);
    valueEditor->setColour (juce::TextEditor::textColourId, KestrunePalette::textPrimary);
    valueEditor->setColour (juce::TextEditor::highlightColourId, KestrunePalette::accent.withAlpha ((juce::uint8) 0x59));

    valueEditor->setText (slider.getTextFromValue (slider.getValue()), false);
    valueEditor->setSelectAllWhenFocused (true);

    valueEditor->onReturnKey = [this] { closeValueEditor (true); };
    valueEditor->onEscapeKey = [this] { closeValueEditor (false); };
    valueEditor->onFocusLost = [this]
    {
        // Closing destroys the field, which must not happen inside its own focus callback, so the
        // close is posted to the message loop. The card may be gone by the time it runs; the safe
        // pointer is then null and nothing happens.
        juce::Component::SafePointer<ParameterCard> safeThis (this);
        juce::MessageManager::callAsync ([safeThis]
        {
            if (auto* card = safeThis.getComponent())
                card->closeValueEditor (true);
        });
    };

    addAndMakeVisible (*valueEditor);
    valueEditor->setBounds (valueEditorBounds());
    valueEditor->grabKeyboardFocus();
    valueEditor->selectAll();
    repaint();
}

std::optional<double> ParameterCard::valueFromEditorText (juce::Slider& slider, const juce::String& text)
{
    auto p = text.getCharPointer();

    while (p.isWhitespace())
        ++p;

    // One sign and one point may precede the first digit: "-.5" passes, while "abc", a lone "-"
    // and an empty text give no value.
    if (*p == '+' || *p == '-')
        ++p;

    if (*p == '.')
        ++p;

    if (! p.isDigit())
        return std::nullopt;

    return slider.getValueFromText (text);
}

void ParameterCard::closeValueEditor (bool commit)
{
    // A close queued by the loss of focus can arrive after Return or Escape has already removed
    // the field; it ends here, so the value is not sent again.
    if (valueEditor == nullptr)
        return;

    // The text is copied out first, because the next line destroys the field that holds it.
    const auto text = valueEditor->getText();
    valueEditor = nullptr;

    if (commit && attachment != nullptr)
        if (const auto value = valueFromEditorText (slider, text))
            attachment->setAsCompleteGesture ((float) *value);

    showReadout();
}
