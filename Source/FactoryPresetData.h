#pragma once

#include <vector>

/** The factory presets: each a complete ".kstpreset" file text, written as it stands. */
namespace FactoryPresetData
{
    struct Entry
    {
        const char* name; // also the file name without extension
        const char* xml;  // the complete file text, CR LF line ends
    };

    const std::vector<Entry>& getAll();
} // namespace FactoryPresetData
