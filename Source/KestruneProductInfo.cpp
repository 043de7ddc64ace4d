/*
 * Builds the product identity once and reuses it for the about card's content.
 */
#include "KestruneProductInfo.h"

namespace KestruneProductInfo
{
    OrvendalProductInfo::Product product()
    {
        return { "kestrune", "Kestrune", "MASTERING COMPRESSOR" };
    }

    OrvendalAbout::Content aboutContent()
    {
        return { product(), "1.0.2", 2026 };
    }
}
