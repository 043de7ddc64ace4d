// setStateInformation on arbitrary bytes: no crash, no parameter that is not a finite number, and
// whatever was accepted saves and restores to the same bytes.
#include "FuzzHome.h"
#include "PluginProcessor.h"

#include <cmath>
#include <cstddef>
#include <new>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Both live until the process ends, as in a host that never unloads the plug-in: JUCE's
    // shutdown must not run from a static destructor after its own statics are gone. The initialiser
    // sits in static storage rather than on the heap, so the leak checker does not count it.
    alignas (juce::ScopedJuceInitialiser_GUI) static std::byte juceStorage[sizeof (juce::ScopedJuceInitialiser_GUI)];
    static auto* const juce = new (juceStorage) juce::ScopedJuceInitialiser_GUI();
    static auto* const processor = []
    {
        useTemporaryHomeForThisProcess();
        return new KestruneAudioProcessor();
    }();
    juce::ignoreUnused (juce);

    processor->setStateInformation (data, (int) size);

    for (auto* parameter : processor->getParameters())
        if (! std::isfinite (parameter->getValue()))
            std::abort();

    juce::MemoryBlock saved, savedAgain;
    processor->getStateInformation (saved);
    processor->setStateInformation (saved.getData(), (int) saved.getSize());
    processor->getStateInformation (savedAgain);

    if (saved != savedAgain)
        std::abort();

    return 0;
}
