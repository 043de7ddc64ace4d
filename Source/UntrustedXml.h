#pragma once

#include <juce_core/juce_core.h>

/** Parsing of XML that comes from outside the process: host projects and preset files.

    JUCE's parser descends into nested elements recursively, and its time grows with the square of
    the number of attributes or character references in a document. Documents that could use either
    to overflow the stack or stall the message thread are refused before they reach the parser; the
    documents this product writes stay far below both limits.
*/
namespace KestruneUntrustedXml
{
    /** Longest text accepted, in characters. A host state is a few kilobytes, a preset about 500 bytes. */
    constexpr int kMaxTextLength = 256 * 1024;

    /** Highest number of '<' characters accepted. Each element needs one, so this also bounds how
        deeply the parser recurses. A host state holds about 30 and a preset about 15. */
    constexpr int kMaxMarkupCount = 512;

    /** Whole-document parse of the text, or nullptr when it does not parse or is refused. */
    std::unique_ptr<juce::XmlElement> parse (const juce::String& text);

    /** Text from UTF-8 bytes of which only the first `size` are read, even when a multi-byte
        sequence at the end announces more. The text ends early at a zero byte. */
    juce::String textFromUtf8 (const char* data, size_t size);
} // namespace KestruneUntrustedXml
