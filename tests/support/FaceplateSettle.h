#pragma once

#include "PluginEditor.h"

namespace KestruneTest
{
    /** Ticks the faceplate and every card as their timers would, until the readouts shown on
        opening have faded: the window as it looks when idle. */
    inline void settleFaceplate (KestruneAudioProcessorEditor::Faceplate& face)
    {
        for (int tick = 0; tick < 40; ++tick)
        {
            face.timerCallback();

            for (auto* card : face.cards)
                card->timerCallback();

            face.contourCard.timerCallback();
        }
    }
} // namespace KestruneTest
