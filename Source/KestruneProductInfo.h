/*
 * Declares where the window gets its product identity and version.
 */
#pragma once

#include "OrvendalAboutContent.h"

namespace KestruneProductInfo
{
    OrvendalProductInfo::Product product();
    OrvendalAbout::Content aboutContent();
}
