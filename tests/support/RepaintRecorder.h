#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace KestruneTest
{
    /** Records the areas that repaint requests invalidate in a component and its children, in the
        component's own coordinates. The component owns the recorder once attached; keep a pointer
        to read it and detach (setCachedComponentImage (nullptr)) to stop. */
    class RepaintRecorder final : public juce::CachedComponentImage
    {
    public:
        static RepaintRecorder& attachTo (juce::Component& component)
        {
            auto* recorder = new RepaintRecorder();
            component.setCachedComponentImage (recorder);
            recorder->areas.clear();
            return *recorder;
        }

        void paint (juce::Graphics&) override {}
        bool invalidateAll() override { areas.push_back ({ 0, 0, 1 << 20, 1 << 20 }); return false; }
        bool invalidate (const juce::Rectangle<int>& area) override { areas.push_back (area); return false; }
        void releaseResources() override {}

        std::vector<juce::Rectangle<int>> areas;
    };
} // namespace KestruneTest
