// A render thread calls processBlock without pause; this (message) thread makes rounds of a knob
// gesture through the editor's slider attachment, undo, redo and an A/B switch, running the
// header's display steps and its own message loop in between; a host thread saves the state in a
// loop and now and then restores a state it saved, while another automates a parameter. Slot A and slot B carry marks that no round changes (three
// values and the preset name), so every save must hold the whole of A and the whole of B in their
// places, whichever is live. Under ThreadSanitizer the threads must share nothing unguarded.
#include "KestruneHeader.h"
#include "ParameterAttachments.h"
#include "PluginProcessor.h"
#include "StressHome.h"
#include "support/MessagePump.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
    struct Marks
    {
        float mix, attack, release;
        const char* name;
    };

    const Marks marksA { 100.0f, 10.0f, 100.0f, "Slot A" };
    const Marks marksB { 50.0f, 30.0f, 200.0f, "Slot B" };

    void setPlain (KestruneAudioProcessor& p, const char* id, float value)
    {
        auto* parameter = p.apvts.getParameter (id);
        p.startEditStep();
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        parameter->endChangeGesture();
    }

    void markLiveSlot (KestruneAudioProcessor& p, const Marks& marks, const juce::File& folder)
    {
        setPlain (p, "mix", marks.mix);
        setPlain (p, "attack", marks.attack);
        setPlain (p, "release", marks.release);
        p.adoptPresetIdentity (folder.getChildFile (juce::String (marks.name) + ".kstpreset"));
    }

    /** Empty when the saved slot carries the marks; otherwise what differs. */
    juce::String checkSlot (const juce::XmlElement* slot, const Marks& marks)
    {
        const auto* tree = slot != nullptr ? slot->getChildByName ("PARAMETERS") : nullptr;

        if (tree == nullptr)
            return "no parameter tree";

        if (tree->getStringAttribute ("presetName") != marks.name)
            return "preset name \"" + tree->getStringAttribute ("presetName") + "\"";

        const std::pair<const char*, float> expected[] = { { "mix", marks.mix }, { "attack", marks.attack }, { "release", marks.release } };

        for (const auto& [id, value] : expected)
        {
            const auto* param = tree->getChildByAttribute ("id", id);

            if (param == nullptr)
                return juce::String ("no ") + id;

            if (std::abs (param->getDoubleAttribute ("value") - value) > 1.0e-3)
                return juce::String (id) + " " + param->getStringAttribute ("value");
        }

        return {};
    }

    /** Empty when the saved state holds A in slot A and B in slot B; otherwise what is wrong. */
    juce::String checkSave (const juce::MemoryBlock& block)
    {
        const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());

        if (xml == nullptr || xml->getTagName() != "KestruneHostState")
            return "not a host state";

        const auto active = xml->getStringAttribute ("activeSlot");

        if (active != "A" && active != "B")
            return "active slot \"" + active + "\"";

        if (const auto problem = checkSlot (xml->getChildByName ("ABSlotA"), marksA); problem.isNotEmpty())
            return "slot A (" + active + " live): " + problem;

        if (const auto problem = checkSlot (xml->getChildByName ("ABSlotB"), marksB); problem.isNotEmpty())
            return "slot B (" + active + " live): " + problem;

        return {};
    }
} // namespace

int main()
{
    // The controls need no window: a display name that cannot open keeps JUCE away from any X
    // server, where it would otherwise look for one at :0.
    ::setenv ("DISPLAY", ":no-display", 1);

    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    const StressHome stressHome ("kestrune-state-stress");
    if (! stressHome.isValid())
        return 1;
    const auto& home = stressHome.folder;

    int failures = 0;

    {
        KestruneAudioProcessor p;
        p.prepareToPlay (48000.0, 128);

        // B first, then A: A is live when the threads start, both slots marked.
        KestruneHeader::switchActiveSlot (p);
        markLiveSlot (p, marksB, home);
        KestruneHeader::switchActiveSlot (p);
        markLiveSlot (p, marksA, home);

        // The marks reach the tree now, and the rounds cannot undo them.
        p.apvts.copyState();
        p.undoManager.clearUndoHistory();

        {
            juce::MemoryBlock block;
            p.getStateInformation (block);

            if (const auto problem = checkSave (block); problem.isNotEmpty())
            {
                std::fprintf (stderr, "the marked state does not check: %s\n", problem.toRawUTF8());
                return 1;
            }
        }

        // The knob as the editor attaches it.
        juce::Slider knob;
        const auto attachment = KestruneAttachments::attach (p.apvts, "threshold", knob);

        KestruneHeader::UndoRedoButton undoButton, redoButton;
        KestruneHeader::ABCompareButton abButton;
        KestruneHeader::ButtonDisplayCache cache;
        KestruneHeader::PresetStrip strip (p);

        std::atomic<bool> stop { false }, garbage { false };
        std::atomic<long> blocks { 0 }, saves { 0 }, restores { 0 }, badSaves { 0 };
        std::mutex problemLock;
        juce::String firstProblem;

        std::thread render ([&]
        {
            juce::AudioBuffer<float> buffer (2, 128);
            juce::MidiBuffer midi;
            double phase = 0.0;

            while (! stop.load())
            {
                for (int i = 0; i < buffer.getNumSamples(); ++i, phase += 0.05)
                    for (int ch = 0; ch < 2; ++ch)
                        buffer.setSample (ch, i, 0.5f * (float) std::sin (phase));

                p.processBlock (buffer, midi);

                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < buffer.getNumSamples(); ++i)
                        if (! std::isfinite (buffer.getSample (ch, i)))
                            garbage = true;

                ++blocks;
            }
        });

        // The host automates the ratio from a thread of its own, so that saves keep finding
        // changed values to record.
        std::thread automation ([&]
        {
            auto* ratio = p.apvts.getParameter ("ratio");

            for (int i = 0; ! stop.load(); ++i)
            {
                ratio->setValueNotifyingHost ((float) (i % 100) * 0.01f);
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
        });

        std::thread host ([&]
        {
            std::vector<juce::MemoryBlock> kept;

            while (! stop.load())
            {
                juce::MemoryBlock block;
                p.getStateInformation (block);
                ++saves;

                if (const auto problem = checkSave (block); problem.isNotEmpty())
                {
                    if (badSaves++ == 0)
                    {
                        const std::lock_guard<std::mutex> lock (problemLock);
                        firstProblem = problem;
                    }

                    continue;
                }

                kept.push_back (std::move (block));

                // Now and then the host restores a state it saved a while ago.
                if (kept.size() == 12)
                {
                    p.setStateInformation (kept.front().getData(), (int) kept.front().getSize());
                    ++restores;
                    kept.clear();
                }
            }
        });

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (90);
        const int rounds = 300;
        int done = 0;

        const auto displaySteps = [&]
        {
            KestruneHeader::buttonsDisplayStep (p, undoButton, redoButton, abButton, cache);
            strip.displayStep();
        };

        for (; done < rounds && std::chrono::steady_clock::now() < deadline; ++done)
        {
            {
                const juce::Slider::ScopedDragNotification drag (knob);

                for (int k = 0; k < 4; ++k)
                {
                    knob.setValue (-40.0 + (double) ((done * 7 + k * 3) % 36), juce::sendNotificationSync);
                    KestruneTest::dispatchPendingMessages (20);
                }
            }

            displaySteps();
            KestruneHeader::undoAction (p);
            displaySteps();
            KestruneHeader::redoAction (p);
            displaySteps();
            KestruneHeader::switchActiveSlot (p);
            displaySteps();

            // Every round overlaps at least two saves, whatever the speed of either thread.
            const auto savesBefore = saves.load();
            KestruneTest::dispatchUntil ([&] { return saves.load() >= savesBefore + 2 || std::chrono::steady_clock::now() > deadline; }, 1000);
        }

        stop = true;
        render.join();
        automation.join();
        host.join();

        juce::MemoryBlock last;
        p.getStateInformation (last);

        if (const auto problem = checkSave (last); problem.isNotEmpty())
        {
            std::fprintf (stderr, "the final state does not check: %s\n", problem.toRawUTF8());
            ++failures;
        }

        if (done != rounds)
        {
            std::fprintf (stderr, "only %d of %d rounds in time\n", done, rounds);
            ++failures;
        }

        if (badSaves.load() > 0)
        {
            std::fprintf (stderr, "%ld of %ld saves mixed the slots; the first: %s\n",
                          badSaves.load(), saves.load(), firstProblem.toRawUTF8());
            ++failures;
        }

        if (garbage.load())
        {
            std::fprintf (stderr, "output was not finite\n");
            ++failures;
        }

        std::printf ("%d rounds, %ld saves, %ld restores, %ld blocks\n", done, saves.load(), restores.load(), blocks.load());
    }

    return failures == 0 ? 0 : 1;
}
