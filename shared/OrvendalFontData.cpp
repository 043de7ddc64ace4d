#include "OrvendalFontData.h"

#include <KestruneBinaryData.h>

// References to the generated arrays are constant-initialised, so they are valid before any
// other static runs.
namespace OrvendalFontData
{
    const char* const& regularData = KestruneBinaryData::ManropeRegular_ttf;
    const int regularDataSize = KestruneBinaryData::ManropeRegular_ttfSize;

    const char* const& mediumData = KestruneBinaryData::ManropeMedium_ttf;
    const int mediumDataSize = KestruneBinaryData::ManropeMedium_ttfSize;
}
