#pragma once

// The maker's logo as an embedded PNG (RGBA, 391 x 99, drawn by scripts/make-logo.sh).
// Decode it with pngData and pngDataSize; the file's length is whatever the drawing produced.
namespace OrvendalLogoData
{
    extern const char* const& pngData;
    extern const int pngDataSize;
}
