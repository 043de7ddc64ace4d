#include "PresetFileReader.h"

#include "UntrustedXml.h"

#include <cmath>

#if ! JUCE_WINDOWS
 #include <sys/stat.h>
#endif

namespace KestrunePresetFile
{
    static bool isRegularFile (const juce::File& file)
    {
       #if JUCE_WINDOWS
        return file.existsAsFile();
       #else
        // Devices and pipes pass existsAsFile() but would block or never end when read.
        struct stat info {};
        return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
       #endif
    }

    std::optional<Values> readValues (const void* data, size_t size,
                                      const juce::String& stateType,
                                      const juce::StringArray& eligibleIDs)
    {
        if (data == nullptr || size == 0 || size > kMaxFileBytes)
            return std::nullopt;

        const auto xml = KestruneUntrustedXml::parse (KestruneUntrustedXml::textFromFileData (static_cast<const char*> (data), size));

        if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (stateType))
            return std::nullopt;

        Values values;

        for (auto* child : xml->getChildIterator())
        {
            const auto id = child->getStringAttribute ("id");

            if (! eligibleIDs.contains (id))
                continue;

            auto value = (float) child->getStringAttribute ("value").getDoubleValue();

            // "nan" reads as a number; it would poison the parameter and the audio. Not a number gives 0.
            if (std::isnan (value))
                value = 0.0f;

            values[id] = value;
        }

        return values;
    }

    std::optional<Values> readValues (const juce::File& file,
                                      const juce::String& stateType,
                                      const juce::StringArray& eligibleIDs)
    {
        if (! isRegularFile (file))
            return std::nullopt;

        juce::FileInputStream in (file);

        if (! in.openedOk())
            return std::nullopt;

        juce::MemoryBlock bytes;

        // One byte more than allowed tells a file that is too large from one that is just large enough.
        if (in.readIntoMemoryBlock (bytes, (juce::int64) kMaxFileBytes + 1) > kMaxFileBytes)
            return std::nullopt;

        return readValues (bytes.getData(), bytes.getSize(), stateType, eligibleIDs);
    }
} // namespace KestrunePresetFile
