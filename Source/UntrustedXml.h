#pragma once

#include <juce_core/juce_core.h>

/** Parsing of XML that comes from outside the process: host projects and preset files.

    JUCE's parser descends into nested elements recursively, expands entities that refer to each
    other without end, its time grows with the square of the number of attributes or character
    references in a document, it loops forever on a processing instruction followed by text, and it
    steps through text in ways that disagree on malformed UTF-8, on character references that are cut
    short or name no character, and on an undeclared entity whose name starts with markup, which
    lets it read past the end. Texts that could use any of this to crash or stall the
    message thread are refused or repaired before they reach the parser; the documents this product
    writes hold none of it.
*/
namespace KestruneUntrustedXml
{
    /** Longest text accepted, in characters. A host state is a few kilobytes, a preset about 500 bytes. */
    constexpr int kMaxTextLength = 256 * 1024;

    /** Highest number of '<' characters accepted. Each element needs one, so this also bounds how
        deeply the parser recurses. A host state holds about 30 and a preset about 15. */
    constexpr int kMaxMarkupCount = 512;

    /** Highest number of '=' characters accepted, which bounds the number of attributes: the parser's
        time grows with the square of it. A host state holds about 30. */
    constexpr int kMaxAttributeCount = 4096;

    /** Whole-document parse of the text, or nullptr when it does not parse or is refused. */
    std::unique_ptr<juce::XmlElement> parse (const juce::String& text);

    /** Text of a file's bytes as JUCE reads a file: a byte-order mark selects UTF-16 or is skipped;
        bytes that are not well-formed UTF-8 are read one character per byte (Latin-1). */
    juce::String textFromFileData (const char* data, size_t size);
} // namespace KestruneUntrustedXml
