/*
 * Binds the logo's public names to the embedded PNG's generated data.
 */
#include "OrvendalLogoData.h"

#include <KestruneBinaryData.h>

namespace OrvendalLogoData
{
    const char* const& pngData = KestruneBinaryData::orvendallogo_png;
    const int pngDataSize = KestruneBinaryData::orvendallogo_pngSize;
}
