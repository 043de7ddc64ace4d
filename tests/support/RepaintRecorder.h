#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace KestruneTest
{
    /** Records the repaint requests that reach a component: its own and its children's, as areas
        in the component's own coordinates. A request for the whole component (what its own
        repaint() asks for) is recorded as an area larger than any window. Requests go on to the
        parent and the window as they would without the recorder. The component owns the recorder
        once attached, so read it only while the component lives; detach it with
        setCachedComponentImage (nullptr). */
    class RepaintRecorder final : public juce::CachedComponentImage
    {
    public:
        static RepaintRecorder& attachTo (juce::Component& component)
        {
            auto* recorder = new RepaintRecorder();
            component.setCachedComponentImage (recorder);
            recorder->clear(); // attaching repaints once
            return *recorder;
        }

        /** Every request since attaching or the last clear(). */
        int all() const { return (int) areas.size(); }

        /** The requests for the whole component. */
        int own() const { return wholeComponentRequests; }

        void clear()
        {
            areas.clear();
            wholeComponentRequests = 0;
        }

        void paint (juce::Graphics&) override {}
        bool invalidateAll() override
        {
            areas.push_back ({ 0, 0, 1 << 20, 1 << 20 });
            ++wholeComponentRequests;
            return true;
        }
        bool invalidate (const juce::Rectangle<int>& area) override { areas.push_back (area); return true; }
        void releaseResources() override {}

        std::vector<juce::Rectangle<int>> areas;

    private:
        int wholeComponentRequests = 0;
    };
} // namespace KestruneTest
