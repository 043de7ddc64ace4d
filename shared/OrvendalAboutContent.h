#pragma once

#include "OrvendalProductInfo.h"

namespace OrvendalAbout
{
    // What the about card shows of a product.
    struct Content
    {
        OrvendalProductInfo::Product product;
        juce::String version;
        int copyrightYear = 0;
    };
}
