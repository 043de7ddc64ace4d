#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "AboutOverlay.h"
#include "ContourCard.h"
#include "GainReductionVUMeter.h"
#include "KestruneHeader.h"
#include "KestruneLookAndFeel.h"
#include "OrvendalTooltipWindow.h"
#include "OrvendalUpdateService.h"
#include "ParameterCard.h"
#include "PluginProcessor.h"

#include <atomic>
#include <memory>

/** The plug-in window: a fixed 1120 x 476 faceplate scaled to the window's width. */
class KestruneAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    static constexpr int kBaseWidth = 1120;
    static constexpr int kBaseHeight = 476;
    static constexpr int kMinWidth = 896;
    static constexpr int kMinHeight = 380;
    static constexpr int kMaxWidth = 1568;
    static constexpr int kMaxHeight = 666;
    static constexpr int kTooltipDelayMs = 500;

    /** Every control of the window, laid out and painted at the fixed logical size. */
    class Faceplate : public juce::Component,
                      public juce::Timer
    {
    public:
        static constexpr int kUiTimerIntervalMs = 33;
        static constexpr int kReadoutHoldTicks = 22;
        static constexpr float kReadoutFadeStep = 0.1f;
        static constexpr int kHeaderHeight = 64;
        static constexpr int kUpdateCheckDelayTicks = 45;
        static constexpr int kTextureSeed = 4271;
        static constexpr juce::uint8 kBypassDimAlpha = 0x8c;

        /** The update badge: bare pink text, brighter while hovered. */
        class UpdateBadgeLookAndFeel : public KestruneLookAndFeel
        {
        public:
            void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour&, bool, bool) override;
            void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
        };

        /** A JUCE button under the header's focus-ring rule: a press notes that the focus came
            from the mouse, and the faceplate's tick sets showFocusRing. */
        template <typename ButtonType>
        class FocusRingButton : public ButtonType
        {
        public:
            using ButtonType::ButtonType;

            void mouseDown (const juce::MouseEvent& e) override
            {
                focusedByMouse = true;
                ButtonType::mouseDown (e);
            }

            bool showFocusRing = false;
            bool focusedByMouse = false;
        };

        /** A switch that the look-and-feel draws, with the focus ring over it. */
        class FocusRingToggle : public FocusRingButton<juce::ToggleButton>
        {
        public:
            using FocusRingButton::FocusRingButton;

            void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

        private:
            JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FocusRingToggle)
        };

        explicit Faceplate (KestruneAudioProcessor& processor);
        ~Faceplate() override;

        void paint (juce::Graphics& g) override;
        void paintOverChildren (juce::Graphics& g) override;
        void resized() override;
        void timerCallback() override;

        OrvendalUpdate::ProductConfig makeUpdateConfig() const;

        void showAboutOverlay();
        void hideAboutOverlay();
        void openReleaseNotes();

        KestruneAudioProcessor& processor;
        juce::Image logo;

        /** The window's tooltip switch; true for every new window and never stored. */
        std::atomic<bool> tooltipsEnabled { true };

        juce::OwnedArray<ParameterCard> cards;
        ContourCard contourCard;
        FocusRingToggle bypassButton { "Bypass" };
        const std::atomic<float>* bypassRawValue = nullptr;
        bool bypassDimmed = false;
        KestruneHeader::UndoRedoButton undoButton;
        KestruneHeader::UndoRedoButton redoButton;
        KestruneHeader::PresetStrip presetStrip;
        KestruneHeader::ABCompareButton abCompareButton;
        KestruneHeader::ButtonDisplayCache buttonDisplayCache;
        int shownContourMode = -1;

        FocusRingButton<juce::TextButton> aboutButton;   // invisible, over the logo
        AboutOverlay aboutOverlay { tooltipsEnabled };

        UpdateBadgeLookAndFeel updateBadgeLookAndFeel;
        juce::TextButton updateBadge;
        bool updateCheckStarted = false;
        bool updateBadgeShown = false;
        int ticksSinceOpen = 0;
        juce::String updateUrl;

        juce::Rectangle<int> logoBounds;
        FocusRingToggle sidechainFilterToggle;
        juce::Slider sidechainFilterKnob;
        std::unique_ptr<KestruneAttachments::ButtonAttachment> sidechainToggleAttachment;
        std::unique_ptr<KestruneAttachments::SliderAttachment> sidechainKnobAttachment;
        juce::Rectangle<int> sidechainLabelBounds;
        float readoutAlpha = 0.0f;
        int readoutHoldTicks = 0;
        bool readoutDragging = false;
        juce::String readoutUnit;
        bool readoutBipolar = false;
        juce::Rectangle<int> readoutBounds;
        GainReductionVUMeter meter;
        std::unique_ptr<KestruneAttachments::ButtonAttachment> bypassAttachment;

    private:
        /** Hears every press on the faceplate and on its children: one aimed at no control takes
            the keys away from the control that has them (JUCE leaves them there) and gives them to
            the editor. */
        struct PressFocusRule final : juce::MouseListener
        {
            explicit PressFocusRule (Faceplate& owner) : faceplate (owner) {}
            void mouseDown (const juce::MouseEvent& e) override;

            Faceplate& faceplate;
        };

        PressFocusRule pressFocusRule { *this };

        void repaintReadout();
        void holdReadout();
        void focusRingsTick();
        void updateBadgeTick();
        void knobTintTick();
        void readoutTick();

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Faceplate)
    };

    explicit KestruneAudioProcessorEditor (KestruneAudioProcessor& processor);
    ~KestruneAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Keys reach a control only once the user clicks it or tabs to it: focus that lands on no
        control (a click on a part that takes no keys, a value field or the about card closing)
        stays with the editor instead of falling to the first header control. Tab steps as before. */
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;

    KestruneLookAndFeel editorLookAndFeel;
    Faceplate faceplate;
    OrvendalTooltipWindow tooltipWindow;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestruneAudioProcessorEditor)
};
