/*
 * Decodes bytes by hand to decide whether they are UTF-8 before a JUCE string is built from them.
 * textFrom cuts the input at its first zero byte, has isWellFormed check just that prefix and
 * builds the string from the same range, so bytes after the zero are neither checked nor used.
 */
#include "OrvendalUtf8.h"

#include <cstring>
#include <limits>

namespace OrvendalUtf8
{
    bool isWellFormed (const char* data, size_t size)
    {
        const auto* bytes = reinterpret_cast<const juce::uint8*> (data);

        for (size_t i = 0; i < size;)
        {
            const auto lead = bytes[i];

            if (lead < 0x80)
            {
                ++i;
                continue;
            }

            size_t extra = 0;
            juce::uint32 codePoint = 0, lowest = 0;

            if ((lead & 0xe0) == 0xc0)      { extra = 1; codePoint = lead & 0x1fu; lowest = 0x80; }
            else if ((lead & 0xf0) == 0xe0) { extra = 2; codePoint = lead & 0x0fu; lowest = 0x800; }
            else if ((lead & 0xf8) == 0xf0) { extra = 3; codePoint = lead & 0x07u; lowest = 0x10000; }
            else return false;

            // size - i counts the lead byte too, so a three-byte sequence (extra = 2) needs at
            // least 3 bytes left; this keeps bytes[i + k] in range.
            if (extra >= size - i)
                return false;

            for (size_t k = 1; k <= extra; ++k)
            {
                if ((bytes[i + k] & 0xc0) != 0x80)
                    return false;

                codePoint = (codePoint << 6) | (bytes[i + k] & 0x3fu);
            }

            // 0xc0 0x80 decodes to 0, below its lowest of 0x80, and is refused as an overlong
            // form.
            if (codePoint < lowest || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
                return false;

            i += extra + 1;
        }

        return true;
    }

    juce::String textFrom (const char* data, size_t size)
    {
        if (data == nullptr || size == 0 || size > (size_t) std::numeric_limits<int>::max())
            return {};

        const auto* zero = static_cast<const char*> (std::memchr (data, 0, size));
        const auto length = zero != nullptr ? (size_t) (zero - data) : size;

        if (length == 0 || ! isWellFormed (data, length))
            return {};

        return juce::String (juce::CharPointer_UTF8 (data), juce::CharPointer_UTF8 (data + length));
    }
} // namespace OrvendalUtf8
