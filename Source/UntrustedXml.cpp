#include "UntrustedXml.h"

#include "OrvendalUtf8.h"

#include <limits>

namespace KestruneUntrustedXml
{
    // JUCE's parser steps past the end of the text on a reference cut short ("&#x" at the end) and
    // turns one that names no character (0, a surrogate, beyond U+10FFFF) into malformed text.
    static bool isWellFormedCharacterReference (juce::String::CharPointerType p)
    {
        const bool hex = *p == 'x' || *p == 'X';
        const int base = hex ? 16 : 10, maxDigits = hex ? 6 : 7;

        if (hex)
            ++p;

        juce::int64 codePoint = 0;
        int digits = 0;

        for (; *p != ';'; ++p)
        {
            const auto digit = hex ? juce::CharacterFunctions::getHexDigitValue (*p)
                                   : (juce::CharacterFunctions::isDigit (*p) ? (int) (*p - '0') : -1);

            if (digit < 0 || ++digits > maxDigits)
                return false;

            codePoint = codePoint * base + digit;
        }

        return digits > 0 && codePoint > 0 && codePoint <= 0x10ffff && (codePoint < 0xd800 || codePoint > 0xdfff);
    }

    static bool isAcceptable (const juce::String& text)
    {
        int length = 0, markupCount = 0, attributeCount = 0;

        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        {
            if (++length > kMaxTextLength || (*p == '<' && ++markupCount > kMaxMarkupCount)
                || (*p == '=' && ++attributeCount > kMaxAttributeCount))
                return false;

            if (*p == '&' && p[1] == '#' && ! isWellFormedCharacterReference (p + 2))
                return false;

            // The parser takes the name of an entity nobody declared as text, and as markup when it
            // starts with '<', which it then reads past the end of.
            if (*p == '&' && p[1] == '<')
                return false;
        }

        // Entities that a document type declaration defines can refer to each other without end,
        // which overflows the stack; our documents never declare any.
        if (text.containsIgnoreCase ("<!DOCTYPE"))
            return false;

        // A processing instruction followed by text inside an element sends the parser into an
        // endless loop. Only the XML declaration at the start is one that our documents hold.
        const auto trimmed = text.trimStart();
        const auto afterDeclaration = trimmed.startsWith ("<?xml") ? trimmed.indexOf ("?>") : 0;

        return afterDeclaration >= 0 && trimmed.indexOf (afterDeclaration, "<?") < 0;
    }

    std::unique_ptr<juce::XmlElement> parse (const juce::String& text)
    {
        if (! isAcceptable (text))
            return {};

        juce::XmlDocument doc (text);
        return doc.getDocumentElement();
    }

    juce::String textFromFileData (const char* data, size_t size)
    {
        if (data == nullptr || size == 0 || size > (size_t) std::numeric_limits<int>::max() / 4)
            return {};

        const auto* bytes = reinterpret_cast<const juce::uint8*> (data);

        // UTF-16: JUCE writes each code unit as one character, so the text holds only complete
        // sequences, which its decoding reads within bounds; but it is not always well formed: a
        // surrogate pair comes out as two encoded surrogates, not as the character they make.
        if (size >= 2 && ((bytes[0] == 0xfe && bytes[1] == 0xff) || (bytes[0] == 0xff && bytes[1] == 0xfe)))
            return juce::String::createStringFromData (data, (int) size);

        if (size >= 3 && bytes[0] == 0xef && bytes[1] == 0xbb && bytes[2] == 0xbf)
        {
            data += 3;
            size -= 3;
        }

        if (auto text = OrvendalUtf8::textFrom (data, size); text.isNotEmpty())
            return text;

        // Not UTF-8 (or nothing before a zero byte): one character per byte up to the first zero.
        juce::HeapBlock<char> utf8 (size * 2 + 1, true);
        juce::CharPointer_UTF8 out (utf8.get());

        for (size_t i = 0; i < size && data[i] != 0; ++i)
            out.write ((juce::juce_wchar) (juce::uint8) data[i]);

        out.writeNull();
        return juce::String (juce::CharPointer_UTF8 (utf8.get()));
    }
} // namespace KestruneUntrustedXml
