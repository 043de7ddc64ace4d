#pragma once

// The maker's embedded typeface files (Manrope, SIL Open Font License 1.1; see resources/fonts/OFL.txt).
// Pass the start and the size in bytes to whatever loads one.
namespace OrvendalFontData
{
    extern const char* const& regularData;
    extern const int regularDataSize;

    extern const char* const& mediumData;
    extern const int mediumDataSize;
}
