#pragma once

#include <juce_core/juce_core.h>

/** The one check of UTF-8 bytes that arrive from outside (host projects, preset files, network
    bodies). JUCE's UTF-8 decoding trusts its input: malformed bytes make it read and write past
    the ends of its buffers, so every reader of outside bytes goes through here first.
*/
namespace OrvendalUtf8
{
    /** True when the bytes are well-formed UTF-8: complete sequences, shortest forms, no surrogates,
        nothing above U+10FFFF. */
    bool isWellFormed (const char* data, size_t size);

    /** Text from the first `size` bytes, which must be well-formed UTF-8; it ends early at a zero
        byte. Empty when the bytes are not UTF-8. */
    juce::String textFrom (const char* data, size_t size);
} // namespace OrvendalUtf8
