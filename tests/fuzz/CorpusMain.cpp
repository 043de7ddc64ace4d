// Runs a fuzz target over every file of the folders given, as a regression test in the normal build.
#include <juce_core/juce_core.h>

#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

int main (int argc, char** argv)
{
    int count = 0;

    for (int i = 1; i < argc; ++i)
    {
        for (const auto& entry : juce::RangedDirectoryIterator (juce::File (argv[i]), false, "*", juce::File::findFiles))
        {
            juce::MemoryBlock data;

            if (! entry.getFile().loadFileAsData (data))
                return 1;

            LLVMFuzzerTestOneInput (static_cast<const uint8_t*> (data.getData()), data.getSize());
            ++count;
        }
    }

    std::printf ("%d inputs\n", count);
    return count > 0 ? 0 : 1;
}
