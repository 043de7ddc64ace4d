#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "PresetManager.h"

#include <functional>
#include <vector>

class KestruneAudioProcessor;

// The header bar's controls: undo, redo, the preset strip and the A/B compare button. The
// faceplate owns and places them and runs their display steps from its 33 ms timer.
namespace KestruneHeader
{
    //==============================================================================
    /** Undo or redo (icon mirrored for redo): a self-painted button that acts on release. */
    class UndoRedoButton : public juce::Component,
                           public juce::SettableTooltipClient
    {
    public:
        UndoRedoButton();
        ~UndoRedoButton() override = default;

        void mouseEnter (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        void mouseDown (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        void enablementChanged() override;
        void paint (juce::Graphics&) override;
        bool keyPressed (const juce::KeyPress&) override;
        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

        bool isRedo = false;
        std::function<void()> onClick;
        bool showFocusRing = false;   // written only by the display step
        bool focusedByMouse = false;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UndoRedoButton)
    };

    //==============================================================================
    /** The A/B compare switch: "A" and "B" with the live side lit. Never disabled. */
    class ABCompareButton : public juce::Component,
                            public juce::SettableTooltipClient
    {
    public:
        ABCompareButton();
        ~ABCompareButton() override = default;

        void mouseEnter (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        void mouseDown (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;
        bool keyPressed (const juce::KeyPress&) override;
        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

        static juce::String descriptionFor (bool slotAIsActive);

        bool aActive = true;
        std::function<void()> onClick;
        bool showFocusRing = false;
        bool focusedByMouse = false;
        bool describedSide = true;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ABCompareButton)
    };

    //==============================================================================
    // The faceplate's actions behind the three buttons.
    void undoAction (KestruneAudioProcessor& processor);
    void redoAction (KestruneAudioProcessor& processor);
    void switchActiveSlot (KestruneAudioProcessor& processor);

    // Set-up of the buttons in the faceplate's constructor (texts, IDs, actions); the faceplate
    // adds them, places them and sets the focus order.
    void configureUndoButton (UndoRedoButton& button, KestruneAudioProcessor& processor);
    void configureRedoButton (UndoRedoButton& button, KestruneAudioProcessor& processor);
    void configureABCompareButton (ABCompareButton& button, KestruneAudioProcessor& processor);

    /** The header's focus-ring rule: a ring only while the component holds keyboard focus that
        did not come from a mouse press. Returns true when showFocusRing changed. */
    bool updateFocusRing (const juce::Component& component, bool& focusedByMouse, bool& showFocusRing);

    /** The header's keyboard focus ring, just inside the given bounds. */
    void drawFocusRing (juce::Graphics& g, juce::Rectangle<float> bounds);

    /** What the faceplate's tick last applied to the buttons. */
    struct ButtonDisplayCache
    {
        bool lastCanUndo = false;
        bool lastCanRedo = false;
        bool lastSlotAActive = true;
    };

    /** The tick's button steps: undo/redo enablement, their focus rings, the lit A/B side, the
        A/B ring and description. Changes a button only when its value differs. */
    void buttonsDisplayStep (KestruneAudioProcessor& processor,
                             UndoRedoButton& undoButton,
                             UndoRedoButton& redoButton,
                             ABCompareButton& abCompareButton,
                             ButtonDisplayCache& cache);

    //==============================================================================
    /** The preset browser: the current preset's name between two chevrons that step through
        the preset files; a click on the name opens the preset menu. */
    class PresetStrip : public juce::Component,
                        public juce::SettableTooltipClient
    {
    public:
        static constexpr int kChevronWidth = 16;
        static constexpr int kPresetItemIdBase = 1000;
        static constexpr int kNoPresetsItemId = 900;
        static constexpr int kSaveAsItemId = 1;
        static constexpr int kRenameItemId = 2;
        static constexpr int kDeleteItemId = 3;

        explicit PresetStrip (KestruneAudioProcessor& processor);
        ~PresetStrip() override;

        void mouseMove (const juce::MouseEvent&) override;
        void mouseEnter (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        void mouseDown (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;
        bool keyPressed (const juce::KeyPress&) override;
        void focusGained (FocusChangeType) override;
        void focusLost (FocusChangeType) override;
        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

        void rebuildEntries();
        int indexOfCurrent() const;

        /** Chevrons and arrow keys: rebuild the list and recall the next or previous file. */
        void stepPreset (bool forward);

        /** Asks the processor to recall an entry; says so when its file cannot be read. */
        void recallEntry (const PresetManager::PresetEntry& entry);
        void showUnreadable (const PresetManager::PresetEntry& entry);

        /** The per-tick display step: focus ring, accessibility description, repaint. */
        void displayStep();

        /** Rebuilds the list and makes the preset menu (what showMenu shows). */
        juce::PopupMenu buildMenu();
        void showMenu();
        void handleMenuResult (int result);

        /** The handler that showMenu gives the menu; safe to call after the strip is gone. */
        std::function<void (int)> makeMenuResultHandler();

        // Each opens its dialog asynchronously and returns it (nullptr when none was opened).
        // The dialog is owned by its modal callback, which calls the matching finish function.
        // Save As and Rename start from the given text when there is one (a name given back).
        juce::AlertWindow* doSaveAs (const juce::String& text = {});
        juce::AlertWindow* doRename();
        juce::AlertWindow* doRename (const PresetManager::PresetEntry& entry, const juce::String& text);
        juce::AlertWindow* doDelete();

        /** Asks before a Save As overwrites another preset's file. */
        juce::AlertWindow* askToReplace (const juce::String& name);

        // The dialogs' callbacks: read the dialog, delete it, and act on the strip if it still
        // exists: on result 1, or for the replace question on either answer.
        using StripPointer = juce::Component::SafePointer<PresetStrip>;
        using DialogPointer = juce::Component::SafePointer<juce::AlertWindow>;
        static void finishSaveAs (StripPointer strip, DialogPointer dialog, int result);
        static void finishReplace (StripPointer strip, DialogPointer dialog, const juce::String& name, int result);
        static void finishRename (StripPointer strip, DialogPointer dialog, const PresetManager::PresetEntry& entry, int result);
        static void finishDelete (StripPointer strip, DialogPointer dialog, const PresetManager::PresetEntry& entry, int result);

        enum class NameOutcome
        {
            done,
            ignored,   // empty name: nothing happens
            refused,   // unsafe name: nothing written
            taken,     // another preset has that name: nothing written
            failed     // the file system said no: nothing changes
        };

        // The file operations behind the dialogs. Save As overwrites another preset only when
        // told to; the current preset's own file is always saved over.
        NameOutcome saveAs (const juce::String& typedName, bool replaceExisting = false);
        NameOutcome rename (const PresetManager::PresetEntry& entry, const juce::String& typedName);
        bool deletePreset (const PresetManager::PresetEntry& entry);

        /** The short message that says why an action did nothing: the action's title, one
            sentence and "OK". `then` runs once it is dismissed, while the strip still exists. */
        juce::AlertWindow* showFailure (const juce::String& title, const juce::String& sentence,
                                        std::function<void (PresetStrip&)> then = {});

        static void drawChevron (juce::Graphics& g, juce::Rectangle<float> area, bool pointsRight, bool highlighted);
        static juce::String accessibleDescriptionFor (const juce::String& name, bool dirty);

        bool showFocusRing = false;
        bool focusedByMouse = false;
        bool lostFocusWasByMouse = false;   // focusedByMouse when the strip last lost the focus
        KestruneAudioProcessor& processor;
        std::vector<PresetManager::PresetEntry> presetEntries;
        bool hoverPrevious = false;
        bool hoverNext = false;
        bool hoverName = false;
        juce::String shownName;
        bool shownDirty = false;

    private:
        juce::String currentNameOrCustom() const;
        juce::File currentPresetFile() const;
        void updateHover (const juce::MouseEvent&);
        void reportSave (const juce::String& name, NameOutcome outcome);

        juce::AlertWindow* createDialog (const juce::String& title, const juce::String& message);

        // Adds the confirming button (result 1, Return) and "Cancel" (result 0, Escape) and enters
        // the modal state; `finish` gets the strip, the dialog and the result.
        void runDialog (juce::AlertWindow& window, const juce::String& confirm,
                        std::function<void (StripPointer, DialogPointer, int)> finish);

        // Dialogs this strip opened and that may still be on screen.
        std::vector<DialogPointer> openDialogs;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetStrip)
    };
} // namespace KestruneHeader
