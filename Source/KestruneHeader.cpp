/*
 * Draws and runs a plug-in header: undo, redo and A/B compare buttons, and a preset strip that
 * steps through, lists, saves, renames and deletes presets. Clicks, keys and accessibility presses
 * reach the processor through the buttons' onClick functions or the strip's own methods. The
 * display catches up by polling: buttonsDisplayStep and displayStep compare the processor with
 * what was last shown and repaint on a difference. The processor's stateLock guards the state and
 * preset identity that both sides read. Dialogs and the menu answer later through callbacks, which
 * hold pointers that turn null once the strip or the dialog is gone.
 */
#include "KestruneHeader.h"

#include "Fonts.h"
#include "KestrunePalette.h"
#include "OrvendalGUIAccessibility.h"
#include "OrvendalPresets.h"
#include "PluginProcessor.h"

#include <algorithm>
#include <cmath>

namespace KestruneHeader
{
    namespace
    {
        const juce::String productName { "Kestrune" };
        const juce::String presetExtension { ".kstpreset" };

        // Space and Return count as a press for the undo, redo and A/B buttons, and open the menu
        // on the preset strip. Only the key code is compared, so modifier keys make no difference.
        bool isActivationKey (const juce::KeyPress& key)
        {
            const auto code = key.getKeyCode();
            return code == juce::KeyPress::spaceKey || code == juce::KeyPress::returnKey;
        }
    } // namespace

    //==============================================================================
    UndoRedoButton::UndoRedoButton()
    {
        setWantsKeyboardFocus (true);
    }

    void UndoRedoButton::mouseEnter (const juce::MouseEvent&) { repaint(); }
    void UndoRedoButton::mouseExit (const juce::MouseEvent&) { repaint(); }
    // Marks the focus as coming from the mouse, so that updateFocusRing keeps the ring hidden
    // until the focus has left the button and come back.
    void UndoRedoButton::mouseDown (const juce::MouseEvent&) { focusedByMouse = true; }

    // Acts on release, and only when the pointer is still over the button, so dragging off before
    // letting go cancels the click.
    void UndoRedoButton::mouseUp (const juce::MouseEvent& e)
    {
        if (isEnabled() && contains (e.getPosition()) && onClick)
            onClick();
    }

    // createAccessibilityHandler chooses its handler by the enabled state, so the old handler must
    // be dropped whenever that state changes; otherwise a screen reader would keep the actions of
    // the former state.
    void UndoRedoButton::enablementChanged()
    {
        invalidateAccessibilityHandler();
        // Nothing else repaints the button when the tick changes its enablement.
        repaint();
    }

    // Builds the undo arrow around the origin and places it with one transform, so that redo can
    // be the same shape mirrored. All sizes follow the shorter side: a 20 by 20 button gives r = 6
    // and s = 3.72.
    void UndoRedoButton::paint (juce::Graphics& g)
    {
        const auto w = (float) getWidth();
        const auto h = (float) getHeight();
        const auto r = 0.3f * juce::jmin (w, h);

        // The cast to uint8 picks the 0 to 255 overload of withAlpha; a plain int would be
        // ambiguous with the float overload. 0x73 is 115 of 255, about 45 percent opacity.
        const auto colour = ! isEnabled()         ? KestrunePalette::textMuted.withAlpha ((juce::uint8) 0x73)
                          : isMouseOver (false)   ? KestrunePalette::textPrimary
                                                  : KestrunePalette::faceplateLabel;

        juce::Path arc;
        // JUCE measures arc angles clockwise from twelve o'clock, so this runs from 54 to 306
        // degrees and leaves a gap of 108 degrees at the top.
        arc.addCentredArc (0.0f, 0.0f, r, r, 0.0f,
                           0.3f * juce::MathConstants<float>::pi, 1.7f * juce::MathConstants<float>::pi, true);

        const auto s = 0.62f * r;
        // These factors are sin 54° and -cos 54°, the point where the arc starts at its upper
        // right. The arrowhead is centred on that point, so a new start angle for the arc needs
        // new factors here.
        const auto ax = 0.809017f * r;
        const auto ay = -0.587785f * r;
        juce::Path head;
        head.addTriangle (ax, ay + 0.55f * s, ax - 0.72f * s, ay - 0.3f * s, ax + 0.72f * s, ay - 0.3f * s);

        const auto toCentre = juce::AffineTransform::translation (0.5f * w, 0.5f * h);
        // The mirroring must come before the move to the centre. At that stage the arrow still
        // lies around x = 0, so it flips in place; flipped after the move, it would land to the
        // left of the button.
        const auto transform = isRedo ? juce::AffineTransform::scale (-1.0f, 1.0f).followedBy (toCentre) : toCentre;

        g.setColour (colour);
        g.strokePath (arc, juce::PathStrokeType (1.3f, juce::PathStrokeType::curved, juce::PathStrokeType::butt), transform);
        g.fillPath (head, transform);

        if (showFocusRing)
            drawFocusRing (g, getLocalBounds().toFloat());
    }

    // Returns false for a key it does not use, and for every key while disabled, so that JUCE can
    // offer the key to the parent components. An activation key counts as used even when onClick
    // is empty.
    bool UndoRedoButton::keyPressed (const juce::KeyPress& key)
    {
        if (! isEnabled() || ! isActivationKey (key))
            return false;

        if (onClick)
            onClick();

        return true;
    }

    // An enabled button offers a press action to assistive technology. A disabled one is still
    // announced as a button but has an empty action list. The press tests the enablement again,
    // because it may have changed since the handler was made.
    std::unique_ptr<juce::AccessibilityHandler> UndoRedoButton::createAccessibilityHandler()
    {
        if (isEnabled())
            return std::make_unique<OrvendalGUI::PressableAccessibility> (*this, [this]
            {
                if (isEnabled() && onClick)
                    onClick();
            });

        return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::button,
                                                             juce::AccessibilityActions {},
                                                             juce::AccessibilityHandler::Interfaces {});
    }

    //==============================================================================
    ABCompareButton::ABCompareButton()
    {
        setWantsKeyboardFocus (true);
        setTitle ("A/B compare");
        // The description starts with slot A as the active side; buttonsDisplayStep rewrites it
        // once aActive and describedSide differ.
        setDescription (descriptionFor (true));
    }

    juce::String ABCompareButton::descriptionFor (bool slotAIsActive)
    {
        return slotAIsActive ? "A/B compare. Slot A is active. Press to switch to slot B."
                             : "A/B compare. Slot B is active. Press to switch to slot A.";
    }

    void ABCompareButton::mouseEnter (const juce::MouseEvent&) { repaint(); }
    void ABCompareButton::mouseExit (const juce::MouseEvent&) { repaint(); }
    void ABCompareButton::mouseDown (const juce::MouseEvent&) { focusedByMouse = true; }

    void ABCompareButton::mouseUp (const juce::MouseEvent& e)
    {
        if (contains (e.getPosition()) && onClick)
            onClick();
    }

    void ABCompareButton::paint (juce::Graphics& g)
    {
        const auto w = (float) getWidth();
        const auto h = (float) getHeight();
        const auto hovered = isMouseOver (false);

        g.setFont (Fonts::get().medium (10.0f).withExtraKerningFactor (0.1f));

        // The live side has the brightest colour whether or not the pointer is over the button.
        // Hovering lifts only the other side, the one a press would switch to, from about 65
        // percent opacity (0xa6 is 166 of 255) to a brightened full colour.
        const auto colourFor = [hovered] (bool live)
        {
            if (live)
                return KestrunePalette::textPrimary;

            return hovered ? KestrunePalette::faceplateLabel.brighter (0.25f)
                           : KestrunePalette::faceplateLabel.withAlpha ((juce::uint8) 0xa6);
        };

        g.setColour (colourFor (aActive));
        g.drawText ("A", juce::Rectangle<float> (0.0f, 0.0f, 0.5f * w, h), juce::Justification::centred, true);
        g.setColour (colourFor (! aActive));
        g.drawText ("B", juce::Rectangle<float> (0.5f * w, 0.0f, w - 0.5f * w, h), juce::Justification::centred, true);

        g.setColour (KestrunePalette::borderIdle.withAlpha ((juce::uint8) 0x8c));
        g.drawLine (0.5f * w, 4.0f, 0.5f * w, h - 4.0f, 1.0f);

        if (showFocusRing)
            drawFocusRing (g, getLocalBounds().toFloat());
    }

    bool ABCompareButton::keyPressed (const juce::KeyPress& key)
    {
        if (! isActivationKey (key))
            return false;

        if (onClick)
            onClick();

        return true;
    }

    std::unique_ptr<juce::AccessibilityHandler> ABCompareButton::createAccessibilityHandler()
    {
        return std::make_unique<OrvendalGUI::PressableAccessibility> (*this, [this]
        {
            if (onClick)
                onClick();
        });
    }

    //==============================================================================
    // The three actions hold the processor's state lock throughout, so that a save or a restore
    // on a host thread comes before or after them, never in between.
    void undoAction (KestruneAudioProcessor& processor)
    {
        // A recall that is still pending has not reached the undo history, so dropping it is the
        // whole undo and the history stays untouched. Otherwise parameter changes are recorded
        // first, then undone, and the preset identity is read again last, because the undo may
        // have changed the state it comes from.
        const juce::ScopedLock lock (processor.stateLock);

        // A pick still waiting for its fade is the last action: undo takes back that pick alone.
        if (processor.dropPendingRecall())
            return;

        processor.recordParameterChanges();
        processor.undoManager.undo();
        processor.resyncPresetIdentityFromState();
    }

    void redoAction (KestruneAudioProcessor& processor)
    {
        const juce::ScopedLock lock (processor.stateLock);

        // Nothing comes after a pick that waits: redoing beneath it would be undone by its landing.
        if (processor.recallPending)
            return;

        // Same order as in undoAction: record, move through the history, then bring the preset
        // identity in line with the state that results.
        processor.recordParameterChanges();
        processor.undoManager.redo();
        processor.resyncPresetIdentityFromState();
    }

    // Stores the live state in the slot being left and loads the other one. With A active, the
    // live state goes into slotA, slotB is loaded and slotAActive becomes false; the next switch
    // does the reverse, so edits made on a side are kept when it is left.
    void switchActiveSlot (KestruneAudioProcessor& processor)
    {
        const juce::ScopedLock lock (processor.stateLock);
        processor.dropPendingRecall(); // it would land on the other slot
        // copyState gives an independent tree, so the stored slot does not follow the live state
        // when that is replaced below.
        auto live = processor.apvts.copyState();
        juce::ValueTree toLoad;

        if (processor.slotAActive)
        {
            processor.slotA = live;
            toLoad = processor.slotB;
        }
        else
        {
            processor.slotB = live;
            toLoad = processor.slotA;
        }

        // The snapshot is copied so that later edits of the live state never write into it.
        processor.slotAActive = ! processor.slotAActive;
        processor.replaceLiveState (toLoad.createCopy());
    }

    // The button keeps a reference to the processor in onClick, so the processor must outlive the
    // button. The same holds for the redo and A/B buttons.
    void configureUndoButton (UndoRedoButton& button, KestruneAudioProcessor& processor)
    {
        button.isRedo = false;
        button.setTooltip ("Undo the last change.");
        button.setTitle ("Undo");
        button.setDescription ("Undo the last plugin edit.");
        button.setComponentID ("undo");
        // buttonsDisplayStep calls setEnabled only when the value differs from its cache, so the
        // cache has to start out in agreement with this disabled state. The redo button depends on
        // the same agreement.
        button.setEnabled (false);
        button.onClick = [&processor] { undoAction (processor); };
    }

    void configureRedoButton (UndoRedoButton& button, KestruneAudioProcessor& processor)
    {
        button.isRedo = true;
        button.setTooltip ("Redo the last undone change.");
        button.setTitle ("Redo");
        button.setDescription ("Redo the last undone plugin edit.");
        button.setComponentID ("redo");
        button.setEnabled (false);
        button.onClick = [&processor] { redoAction (processor); };
    }

    void configureABCompareButton (ABCompareButton& button, KestruneAudioProcessor& processor)
    {
        button.setTooltip ("Stores two independent parameter snapshots. Click to compare A and B; edits apply to the active side. Switching A/B clears Undo history.");
        button.setComponentID ("abCompare");
        button.onClick = [&processor] { switchActiveSlot (processor); };
    }

    // Decides whether a component shows its focus ring, and returns true only when that changed
    // and a repaint is due. Focus gained by keyboard gives a ring; focus after a click gives none.
    // Without the focus there is no ring, and focusedByMouse is cleared, so that a click from an
    // earlier visit does not hide the ring when the user later tabs back.
    bool updateFocusRing (const juce::Component& component, bool& focusedByMouse, bool& showFocusRing)
    {
        auto ring = false;

        if (juce::Component::getCurrentlyFocusedComponent() == &component)
            ring = ! focusedByMouse;
        else
            focusedByMouse = false;

        if (ring == showFocusRing)
            return false;

        showFocusRing = ring;
        return true;
    }

    void drawFocusRing (juce::Graphics& g, juce::Rectangle<float> bounds)
    {
        g.setColour (KestrunePalette::faceplateLabel.withAlpha ((juce::uint8) 0x8c));
        // The outline is drawn centred on its path, so the bounds shrink by half of the 1.2 line
        // width to keep the whole stroke inside the component.
        g.drawRoundedRectangle (bounds.reduced (0.6f), 3.0f, 1.2f);
    }

    // Brings the three buttons in line with the processor, and is meant to be called repeatedly.
    // The cache holds the values last applied, so a call that finds nothing new changes no button.
    void buttonsDisplayStep (KestruneAudioProcessor& processor,
                             UndoRedoButton& undoButton,
                             UndoRedoButton& redoButton,
                             ABCompareButton& abCompareButton,
                             ButtonDisplayCache& cache)
    {
        bool canUndo = false, canRedo = false, slotAActive = true;

        {
            // The lock covers only the reading of the three flags, so they belong to one moment,
            // and it is released before any component is touched.
            const juce::ScopedLock lock (processor.stateLock);
            // A pick that waits for its fade is already the last action.
            canUndo = processor.undoManager.canUndo() || processor.recallPending;
            // While a pick is pending, undo is offered even with an empty history and redo is
            // withheld even with a full one. This mirrors what undoAction and redoAction do in
            // that case.
            canRedo = processor.undoManager.canRedo() && ! processor.recallPending;
            slotAActive = processor.slotAActive;
        }

        if (canUndo != cache.lastCanUndo)
        {
            cache.lastCanUndo = canUndo;
            undoButton.setEnabled (canUndo);
        }

        if (canRedo != cache.lastCanRedo)
        {
            cache.lastCanRedo = canRedo;
            redoButton.setEnabled (canRedo);
        }

        for (auto* button : { &undoButton, &redoButton })
            if (updateFocusRing (*button, button->focusedByMouse, button->showFocusRing))
                button->repaint();

        if (slotAActive != cache.lastSlotAActive)
        {
            cache.lastSlotAActive = slotAActive;
            abCompareButton.aActive = slotAActive;
            abCompareButton.repaint();
        }

        // The ring is checked here for its own sake, before the description, so that both changes
        // end in the single repaint below.
        auto changed = updateFocusRing (abCompareButton, abCompareButton.focusedByMouse, abCompareButton.showFocusRing);

        // aActive must already hold the new side at this point. describedSide remembers which side
        // the description names, so the text is rewritten only when it no longer matches.
        if (abCompareButton.aActive != abCompareButton.describedSide)
        {
            abCompareButton.describedSide = abCompareButton.aActive;
            abCompareButton.setDescription (ABCompareButton::descriptionFor (abCompareButton.aActive));
            changed = true;
        }

        if (changed)
            abCompareButton.repaint();
    }

    //==============================================================================
    PresetStrip::PresetStrip (KestruneAudioProcessor& p)
        : processor (p)
    {
        setTooltip ("Preset. Click the name to browse or manage presets; use the arrows to step through the same list.");
        setTitle ("Preset");
        setWantsKeyboardFocus (true);
        setDescription (accessibleDescriptionFor (currentNameOrCustom(), processor.isPresetDirty()));
    }

    PresetStrip::~PresetStrip()
    {
        // A dialog can outlive the editor; the look-and-feel it was given dies with the editor.
        for (auto& dialog : openDialogs)
            if (auto* window = dialog.getComponent())
                window->setLookAndFeel (nullptr);
    }

    // Returns the preset name, or "Custom" when the processor has none. The name is copied under
    // the lock, so the caller may use it after the lock is released.
    juce::String PresetStrip::currentNameOrCustom() const
    {
        const juce::ScopedLock lock (processor.stateLock);
        return processor.currentPresetName.isEmpty() ? juce::String ("Custom") : processor.currentPresetName;
    }

    //==============================================================================
    void PresetStrip::rebuildEntries()
    {
        presetEntries.clear();

        const auto factory = PresetManager::scanFolder (OrvendalPresets::getPresetsRoot (productName).getChildFile ("Factory"), true);

        for (const auto& entry : factory)
            if (entry.name == "Init")
                presetEntries.push_back (entry);

        for (const auto& entry : factory)
            if (entry.name != "Init")
                presetEntries.push_back (entry);

        for (auto& entry : PresetManager::scanFolder (OrvendalPresets::getUserFolder (productName), false))
            presetEntries.push_back (std::move (entry));
    }

    // The key is used as a file only when it is an absolute path; otherwise an empty File comes
    // back, which callers treat as no current preset.
    juce::File PresetStrip::currentPresetFile() const
    {
        const auto key = [this]
        {
            const juce::ScopedLock lock (processor.stateLock);
            return processor.currentPresetKey;
        }();

        if (key.isEmpty() || ! juce::File::isAbsolutePath (key))
            return {};

        return juce::File (key);
    }

    // Searches the list as it was last built and does not scan the disk itself. Returns -1 when
    // there is no current file or when it is not in the list, for instance after it was removed
    // from the folder.
    int PresetStrip::indexOfCurrent() const
    {
        const auto current = currentPresetFile();

        if (current == juce::File())
            return -1;

        for (size_t i = 0; i < presetEntries.size(); ++i)
            if (PresetManager::isSamePresetPath (presetEntries[i].file, current))
                return (int) i;

        return -1;
    }

    // Recalls the next or previous preset that can be read, going round at both ends of the list.
    void PresetStrip::stepPreset (bool forward)
    {
        rebuildEntries();

        if (presetEntries.empty())
            return;

        const auto n = (int) presetEntries.size();
        auto index = indexOfCurrent();
        // Points into presetEntries, which the loop below does not rebuild, so the pointer still
        // holds when the message is shown.
        const PresetManager::PresetEntry* unreadable = nullptr;

        // A file that cannot be read is stepped over, or it would stop every step; the first is named.
        for (int tries = 0; tries < n; ++tries)
        {
            // With n = 5, forward goes from 4 to 0 and backward from 0 to (0 + 4) % 5 = 4. With no
            // current entry, forward starts at 0 and backward at 4. Adding n - 1 instead of
            // subtracting 1 keeps the left side of the remainder from going negative. As there are
            // at most n tries, each entry is tried no more than once.
            index = forward ? (index < 0 ? 0 : (index + 1) % n)
                            : (index < 0 ? n - 1 : (index + n - 1) % n);

            if (processor.recallPresetFile (presetEntries[(size_t) index].file))
                break;

            if (unreadable == nullptr)
                unreadable = &presetEntries[(size_t) index];
        }

        if (unreadable != nullptr)
            showUnreadable (*unreadable);

        repaint();
    }

    void PresetStrip::recallEntry (const PresetManager::PresetEntry& entry)
    {
        if (! processor.recallPresetFile (entry.file))
            showUnreadable (entry);
    }

    void PresetStrip::showUnreadable (const PresetManager::PresetEntry& entry)
    {
        showFailure ("Load Preset", "The preset " + entry.name.quoted() + " could not be read: its file is missing or damaged.");
    }

    //==============================================================================
    void PresetStrip::updateHover (const juce::MouseEvent& e)
    {
        const auto x = e.getPosition().x;
        const auto previous = x < kChevronWidth;
        const auto next = x > getWidth() - kChevronWidth;
        const auto name = ! previous && ! next;

        // The pointer moves far more often than it changes zone, so a repaint is asked for only on
        // a change.
        if (previous == hoverPrevious && next == hoverNext && name == hoverName)
            return;

        hoverPrevious = previous;
        hoverNext = next;
        hoverName = name;
        repaint();
    }

    void PresetStrip::mouseMove (const juce::MouseEvent& e) { updateHover (e); }
    void PresetStrip::mouseEnter (const juce::MouseEvent& e) { updateHover (e); }

    void PresetStrip::mouseExit (const juce::MouseEvent&)
    {
        hoverPrevious = hoverNext = hoverName = false;
        repaint();
    }

    void PresetStrip::mouseDown (const juce::MouseEvent&)
    {
        focusedByMouse = true;
    }

    void PresetStrip::mouseUp (const juce::MouseEvent& e)
    {
        const auto position = e.getPosition();

        // A release outside the strip does nothing. This test must come first, since a position
        // left of the strip has a negative x and would otherwise count as the previous chevron.
        if (! getLocalBounds().contains (position))
            return;

        if (position.x < kChevronWidth)
            stepPreset (false);
        else if (position.x > getWidth() - kChevronWidth)
            stepPreset (true);
        else
            showMenu();
    }

    bool PresetStrip::keyPressed (const juce::KeyPress& key)
    {
        const auto code = key.getKeyCode();

        if (isActivationKey (key))
            showMenu();
        else if (code == juce::KeyPress::leftKey)
            stepPreset (false);
        else if (code == juce::KeyPress::rightKey)
            stepPreset (true);
        else
            return false;

        return true;
    }

    // Focus that comes back without Tab or a click (when the strip's menu or dialog closes, or
    // the window is activated again) is the focus the strip had before: it keeps its origin.
    void PresetStrip::focusGained (FocusChangeType cause)
    {
        if (cause == focusChangedByMouseClick)
            focusedByMouse = true;
        else if (cause == focusChangedByTabKey)
            focusedByMouse = false;
        else
            focusedByMouse = lostFocusWasByMouse;
    }

    // Keeps the origin of the focus for focusGained, because displayStep clears focusedByMouse
    // while the focus is elsewhere. After a click opens the menu, true is saved here, cleared
    // there and restored when the focus returns, so no ring appears.
    void PresetStrip::focusLost (FocusChangeType)
    {
        lostFocusWasByMouse = focusedByMouse;
    }

    //==============================================================================
    void PresetStrip::paint (juce::Graphics& g)
    {
        auto area = getLocalBounds().toFloat();
        const auto left = area.removeFromLeft (juce::jmin (area.getWidth(), (float) kChevronWidth));
        const auto right = area.removeFromRight (juce::jmin (area.getWidth(), (float) kChevronWidth));
        // The list is empty until the first step or menu builds it. Until then the chevrons do not
        // light up, and painting does not scan the folders to find out.
        const auto listBuilt = ! presetEntries.empty();

        drawChevron (g, left, false, listBuilt && hoverPrevious);
        drawChevron (g, right, true, listBuilt && hoverNext);

        auto text = currentNameOrCustom();

        if (processor.isPresetDirty())
            text << " *";

        g.setFont (Fonts::get().medium (10.5f).withExtraKerningFactor (0.1f));
        g.setColour (hoverName ? KestrunePalette::textPrimary : KestrunePalette::faceplateLabel);
        g.drawText (text, area.toNearestInt(), juce::Justification::centred, true);

        if (showFocusRing)
            drawFocusRing (g, getLocalBounds().toFloat());
    }

    void PresetStrip::drawChevron (juce::Graphics& g, juce::Rectangle<float> area, bool pointsRight, bool highlighted)
    {
        const auto centre = area.getCentre();
        // The sign of d turns the chevron round: its ends lie at x - d and its tip at x + d. For a
        // right-pointing one that is 1.5 to the left and 1.5 to the right of the centre.
        const auto d = pointsRight ? 1.5f : -1.5f;

        juce::Path chevron;
        chevron.startNewSubPath (centre.x - d, centre.y - 5.0f);
        chevron.lineTo (centre.x + d, centre.y);
        chevron.lineTo (centre.x - d, centre.y + 5.0f);

        g.setColour (highlighted ? KestrunePalette::textPrimary : KestrunePalette::faceplateLabel.withAlpha ((juce::uint8) 0xb2));
        g.strokePath (chevron, juce::PathStrokeType (1.3f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
    }

    juce::String PresetStrip::accessibleDescriptionFor (const juce::String& name, bool dirty)
    {
        return name + (dirty ? ", modified. " : ". ")
             + "Arrows step through the list; Return opens it, with Save As, Rename and Delete.";
    }

    std::unique_ptr<juce::AccessibilityHandler> PresetStrip::createAccessibilityHandler()
    {
        return std::make_unique<OrvendalGUI::PressableAccessibility> (*this, [this] { showMenu(); });
    }

    void PresetStrip::displayStep()
    {
        // The ring is updated before the name is compared, so it stays current in both branches.
        // Either kind of change leads to one repaint.
        const auto ringChanged = updateFocusRing (*this, focusedByMouse, showFocusRing);
        const auto name = currentNameOrCustom();
        const auto dirty = processor.isPresetDirty();

        if (name != shownName || dirty != shownDirty)
        {
            shownName = name;
            shownDirty = dirty;
            setDescription (accessibleDescriptionFor (name, dirty));
            repaint();
        }
        else if (ringChanged)
        {
            repaint();
        }
    }

    //==============================================================================
    juce::PopupMenu PresetStrip::buildMenu()
    {
        rebuildEntries();
        const auto cur = indexOfCurrent();

        juce::PopupMenu menu;
        menu.setLookAndFeel (&getLookAndFeel());

        // Adds the entries of one kind and tells whether there were any, so that the User section
        // can show a disabled line in place of an empty list.
        const auto addEntries = [&] (bool factory)
        {
            auto any = false;

            for (size_t i = 0; i < presetEntries.size(); ++i)
            {
                if (presetEntries[i].isFactory != factory)
                    continue;

                menu.addItem (kPresetItemIdBase + (int) i, presetEntries[i].name, true, (int) i == cur);
                any = true;
            }

            return any;
        };

        const auto anyFactory = std::any_of (presetEntries.begin(), presetEntries.end(),
                                             [] (const PresetManager::PresetEntry& e) { return e.isFactory; });

        if (anyFactory)
        {
            menu.addSectionHeader ("Factory");
            addEntries (true);
        }

        menu.addSectionHeader ("User");

        if (! addEntries (false))
            menu.addItem (kNoPresetsItemId, "No presets saved yet", false, false);

        // Rename and Delete act on the current preset, so they are enabled only when it is in the
        // list and belongs to the user. doRename and doDelete test the same condition again.
        const auto currentIsUser = cur >= 0 && ! presetEntries[(size_t) cur].isFactory;

        menu.addSeparator();
        menu.addItem (kSaveAsItemId, "Save As...", true, false);
        menu.addItem (kRenameItemId, "Rename...", currentIsUser, false);
        menu.addItem (kDeleteItemId, "Delete", currentIsUser, false);
        return menu;
    }

    // Returns at once; the choice arrives later through the result handler.
    void PresetStrip::showMenu()
    {
        buildMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this), makeMenuResultHandler());
    }

    std::function<void (int)> PresetStrip::makeMenuResultHandler()
    {
        // The menu can outlive the editor: reach the strip only while it exists.
        return [strip = StripPointer (this)] (int result)
        {
            if (auto* s = strip.getComponent())
                s->handleMenuResult (result);
        };
    }

    // Preset ids are tested first and are open-ended upwards, so every command id must stay below
    // kPresetItemIdBase. A result of 0, which JUCE gives for a dismissed menu, matches no branch.
    void PresetStrip::handleMenuResult (int result)
    {
        if (result >= kPresetItemIdBase)
        {
            const auto index = (size_t) (result - kPresetItemIdBase);

            // The list may have been rebuilt since the menu opened, so the position is checked
            // against its present size.
            if (index < presetEntries.size())
                recallEntry (presetEntries[index]);
        }
        else if (result == kSaveAsItemId)
        {
            doSaveAs();
        }
        else if (result == kRenameItemId)
        {
            doRename();
        }
        else if (result == kDeleteItemId)
        {
            doDelete();
        }

        repaint();
    }

    //==============================================================================
    namespace
    {
        const juce::String saveTitle { "Save Preset" };
        const juce::String renameTitle { "Rename Preset" };

        const juce::String nameRefusal { "A preset name cannot contain \"/\" or \"\\\", start with \"~\", "
                                         "be \".\" or \"..\", or contain control characters." };

        // Reads the typed name, then deletes the dialog: it must not outlive its callback.
        juce::String closeDialog (PresetStrip::DialogPointer& dialog)
        {
            juce::String text;

            if (auto* window = dialog.getComponent())
            {
                // The editor is found by the id "name", which doSaveAs and doRename must use when
                // they add it. In a dialog without an editor the text is empty, and the callers
                // for those dialogs ignore it.
                text = window->getTextEditorContents ("name").trim();
                window->setLookAndFeel (nullptr);
                delete window;
            }

            return text;
        }
    } // namespace

    // Makes a dialog on the heap and hands it to the caller, who must start it with a callback
    // that ends in closeDialog, since that is what deletes it. openDialogs does not own it; the
    // list only lets the destructor detach the look-and-feel from dialogs still open.
    juce::AlertWindow* PresetStrip::createDialog (const juce::String& title, const juce::String& message)
    {
        auto* window = new juce::AlertWindow (title, message, juce::MessageBoxIconType::NoIcon, nullptr);
        window->setLookAndFeel (&getLookAndFeel());

        // Dialogs already deleted leave null pointers behind; they are removed here so that the
        // list does not grow with each dialog.
        openDialogs.erase (std::remove_if (openDialogs.begin(), openDialogs.end(),
                                           [] (const DialogPointer& d) { return d == nullptr; }),
                           openDialogs.end());
        openDialogs.emplace_back (window);
        return window;
    }

    // Adds the two buttons and shows the dialog without waiting. finish receives 1 for the
    // confirming button or Return and 0 for Cancel or Escape. It has to close the dialog in either
    // case, even when the strip no longer exists.
    void PresetStrip::runDialog (juce::AlertWindow& window, const juce::String& confirm,
                                 std::function<void (StripPointer, DialogPointer, int)> finish)
    {
        window.addButton (confirm, 1, juce::KeyPress (juce::KeyPress::returnKey));
        window.addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
        window.enterModalState (true, juce::ModalCallbackFunction::create (
            [strip = StripPointer (this), dialog = DialogPointer (&window), finish = std::move (finish)] (int result)
            {
                finish (strip, dialog, result);
            }));
    }

    // A non-empty text comes from an earlier attempt and is offered again for correction;
    // otherwise the current name, or "Custom", is filled in.
    juce::AlertWindow* PresetStrip::doSaveAs (const juce::String& text)
    {
        auto* window = createDialog (saveTitle, "Name this preset:");
        window->addTextEditor ("name", text.isNotEmpty() ? text : currentNameOrCustom(), {});
        runDialog (*window, "Save", finishSaveAs);
        return window;
    }

    juce::AlertWindow* PresetStrip::askToReplace (const juce::String& name)
    {
        // Named as the list shows it: where the file system ignores letter case, that can differ from the typed name.
        const auto folder = OrvendalPresets::getUserFolder (productName);
        const auto target = folder.getChildFile (name + presetExtension);
        auto shown = name;

        for (const auto& entry : PresetManager::scanFolder (folder, false))
            if (PresetManager::isSamePresetPath (entry.file, target))
                shown = entry.name;

        auto* window = createDialog (saveTitle, "Replace " + shown.quoted() + "? This cannot be undone.");
        runDialog (*window, "Replace", [name] (StripPointer strip, DialogPointer dialog, int result)
        {
            finishReplace (strip, dialog, name, result);
        });
        return window;
    }

    juce::AlertWindow* PresetStrip::doRename()
    {
        const auto cur = indexOfCurrent();

        if (cur < 0 || presetEntries[(size_t) cur].isFactory)
            return nullptr;

        // This reference into presetEntries is used only during the call: the overload it goes to
        // copies the entry into its callback.
        const auto& entry = presetEntries[(size_t) cur];
        return doRename (entry, entry.name);
    }

    juce::AlertWindow* PresetStrip::doRename (const PresetManager::PresetEntry& entry, const juce::String& text)
    {
        auto* window = createDialog (renameTitle, "New name:");
        window->addTextEditor ("name", text, {});
        runDialog (*window, "Rename", [entry] (StripPointer strip, DialogPointer dialog, int result)
        {
            finishRename (strip, dialog, entry, result);
        });
        return window;
    }

    juce::AlertWindow* PresetStrip::doDelete()
    {
        const auto cur = indexOfCurrent();

        if (cur < 0 || presetEntries[(size_t) cur].isFactory)
            return nullptr;

        // Copied, because the list can be rebuilt while the question is still open; the answer
        // then applies to the preset that the dialog named.
        const auto entry = presetEntries[(size_t) cur];
        auto* window = createDialog ("Delete Preset", "Delete " + entry.name.quoted() + "? This cannot be undone.");
        runDialog (*window, "Delete", [entry] (StripPointer strip, DialogPointer dialog, int result)
        {
            finishDelete (strip, dialog, entry, result);
        });
        return window;
    }

    // Shows a message with a single button and then, if the strip still exists, runs the optional
    // follow-up, such as opening the name dialog again. The message is deleted first, so the two
    // are not on screen together.
    juce::AlertWindow* PresetStrip::showFailure (const juce::String& title, const juce::String& sentence,
                                                 std::function<void (PresetStrip&)> then)
    {
        auto* window = createDialog (title, sentence);
        window->addButton ("OK", 0, juce::KeyPress (juce::KeyPress::returnKey), juce::KeyPress (juce::KeyPress::escapeKey));
        window->enterModalState (true, juce::ModalCallbackFunction::create (
            [strip = StripPointer (this), dialog = DialogPointer (window), then = std::move (then)] (int) mutable
            {
                closeDialog (dialog);

                if (auto* s = strip.getComponent(); s != nullptr && then)
                    then (*s);
            }));
        return window;
    }

    void PresetStrip::finishSaveAs (StripPointer strip, DialogPointer dialog, int result)
    {
        // The dialog is closed before the strip or the result is tested, so it is deleted on
        // Cancel and also when the editor has gone. The other finish functions keep this order.
        const auto name = closeDialog (dialog);

        if (auto* s = strip.getComponent(); s != nullptr && result == 1)
            s->reportSave (name, s->saveAs (name));
    }

    void PresetStrip::finishReplace (StripPointer strip, DialogPointer dialog, const juce::String& name, int result)
    {
        closeDialog (dialog);
        auto* s = strip.getComponent();

        if (s == nullptr)
            return;

        // Cancel gives the name back, so that the user can choose another one.
        if (result == 1)
            s->reportSave (name, s->saveAs (name, true));
        else
            s->doSaveAs (name);
    }

    // Turns the outcome of a save into the next dialog. A refused name is explained and then
    // offered for editing, and a taken one leads to the question whether to replace it. Outcomes
    // done and ignored show nothing, so confirming an empty name just closes the dialog.
    void PresetStrip::reportSave (const juce::String& name, NameOutcome outcome)
    {
        const auto giveNameBack = [name] (PresetStrip& s) { s.doSaveAs (name); };

        if (outcome == NameOutcome::refused)
            showFailure (saveTitle, nameRefusal, giveNameBack);
        else if (outcome == NameOutcome::taken)
            askToReplace (name);
        else if (outcome == NameOutcome::failed)
            showFailure (saveTitle, "The preset " + name.quoted() + " could not be saved: the folder cannot be written.");
    }

    void PresetStrip::finishRename (StripPointer strip, DialogPointer dialog, const PresetManager::PresetEntry& entry, int result)
    {
        const auto name = closeDialog (dialog);
        auto* s = strip.getComponent();

        if (s == nullptr || result != 1)
            return;

        // Both values are copied into the function, since it runs only after the failure message
        // has been closed, when this call has long returned.
        const auto giveNameBack = [entry, name] (PresetStrip& p) { p.doRename (entry, name); };
        const auto outcome = s->rename (entry, name);

        if (outcome == NameOutcome::refused)
            s->showFailure (renameTitle, nameRefusal, giveNameBack);
        else if (outcome == NameOutcome::taken)
            s->showFailure (renameTitle, "A preset named " + name.quoted() + " already exists.", giveNameBack);
        else if (outcome == NameOutcome::failed)
            s->showFailure (renameTitle, "The preset " + entry.name.quoted() + " could not be renamed: its file is missing or cannot be moved.");
    }

    void PresetStrip::finishDelete (StripPointer strip, DialogPointer dialog, const PresetManager::PresetEntry& entry, int result)
    {
        closeDialog (dialog);
        auto* s = strip.getComponent();

        if (s != nullptr && result == 1 && ! s->deletePreset (entry))
            s->showFailure ("Delete Preset", "The preset " + entry.name.quoted() + " could not be deleted: its file is missing or cannot be removed.");
    }

    //==============================================================================
    PresetStrip::NameOutcome PresetStrip::saveAs (const juce::String& typedName, bool replaceExisting)
    {
        const auto name = typedName.trim();

        if (name.isEmpty())
            return NameOutcome::ignored;

        if (! PresetManager::isSafePresetName (name))
            return NameOutcome::refused;

        const auto folder = OrvendalPresets::getUserFolder (productName);
        // The result is not checked here: if the folder cannot be made, the write below fails and
        // the outcome is failed.
        folder.createDirectory();

        const auto file = folder.getChildFile (name + presetExtension);

        // getChildFile resolves path parts such as "..", so a name could lead to another folder.
        // Comparing the parent folder catches that for whatever name came through the check above.
        if (file.getParentDirectory() != folder)
            return NameOutcome::refused;

        // Saving under the current preset's own name overwrites it without a question. With Lead
        // current, typing Lead writes at once, while typing the name of an existing Pad returns
        // taken.
        if (! replaceExisting && file.existsAsFile() && ! PresetManager::isSamePresetPath (file, currentPresetFile()))
            return NameOutcome::taken;

        auto written = false;

        {
            // A restore on a host thread cannot come between the copy and the adoption.
            const juce::ScopedLock lock (processor.stateLock);

            if (const auto xml = processor.apvts.copyState().createXml())
                written = xml->writeTo (file);   // through a temporary file beside the target

            // The identity is adopted only after a successful write, so a failed save leaves the
            // current preset as it was.
            if (written)
                processor.adoptPresetIdentity (file);
        }

        repaint();
        return written ? NameOutcome::done : NameOutcome::failed;
    }

    // Moves a user preset to a new name in the same folder and makes it the current preset. An
    // empty name or a factory entry is ignored without a message.
    PresetStrip::NameOutcome PresetStrip::rename (const PresetManager::PresetEntry& entry, const juce::String& typedName)
    {
        const auto name = typedName.trim();

        if (name.isEmpty() || entry.isFactory)
            return NameOutcome::ignored;

        if (! PresetManager::isSafePresetName (name))
            return NameOutcome::refused;

        const auto& file = entry.file;
        // Starts as failed, so a file that has vanished since the list was built, or a move that
        // does not succeed, needs no branch of its own.
        auto outcome = NameOutcome::failed;

        if (file.existsAsFile())
        {
            const auto target = file.getSiblingFile (name + file.getFileExtension());

            if (target.getParentDirectory() != file.getParentDirectory())
                return NameOutcome::refused;

            // The order of these tests matters. The file's own path comes first, or keeping the
            // name would be reported as taken. The test for an existing target must come before
            // the move, because moveFileTo replaces a file already there.
            if (PresetManager::isSamePresetPath (target, file))
                outcome = NameOutcome::done;
            else if (target.existsAsFile())
                outcome = NameOutcome::taken;
            else if (file.moveFileTo (target))
                outcome = NameOutcome::done;
        }

        if (outcome == NameOutcome::done)
            processor.adoptPresetIdentity (file.getSiblingFile (name + presetExtension));

        repaint();
        return outcome;
    }

    // Deletes a user preset's file and then removes the preset identity from the state. Returns
    // false, with the state untouched, for a factory entry, a missing file or a failed deletion.
    bool PresetStrip::deletePreset (const PresetManager::PresetEntry& entry)
    {
        auto deleted = false;

        // deleteFile also returns true when there is nothing to delete, so existsAsFile is needed
        // for a missing file to be reported as a failure.
        if (! entry.isFactory && entry.file.existsAsFile() && entry.file.deleteFile())
        {
            const juce::ScopedLock lock (processor.stateLock);
            auto& state = processor.apvts.state;
            // No undo manager is passed, so these changes do not enter the undo history: undo
            // cannot bring back the name of a file that is gone. The resync must follow the last
            // of them, so that the processor takes over all three together.
            state.setProperty ("presetOrigin", juce::String(), nullptr);
            state.setProperty ("presetName", juce::String(), nullptr);
            state.setProperty ("presetKey", juce::String(), nullptr);
            processor.resyncPresetIdentityFromState();
            deleted = true;
        }

        repaint();
        return deleted;
    }
} // namespace KestruneHeader
