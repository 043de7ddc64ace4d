// The preset reader on arbitrary file contents: no crash, and only numbers come out.
#include "PresetFileReader.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const juce::StringArray eligible { "threshold", "ratio", "attack", "release", "makeup", "mix",
                                              "contour", "sidechainFilterEnabled", "sidechainFilterHz" };

    if (const auto values = KestrunePresetFile::readValues (data, size, "PARAMETERS", eligible))
        for (const auto& [id, value] : *values)
            if (! eligible.contains (id) || std::isnan (value))
                std::abort();

    return 0;
}
