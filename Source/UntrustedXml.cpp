#include "UntrustedXml.h"

namespace KestruneUntrustedXml
{
    static bool isAcceptable (const juce::String& text)
    {
        int length = 0, markupCount = 0;

        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
            if (++length > kMaxTextLength || (*p == '<' && ++markupCount > kMaxMarkupCount))
                return false;

        return true;
    }

    std::unique_ptr<juce::XmlElement> parse (const juce::String& text)
    {
        if (! isAcceptable (text))
            return {};

        juce::XmlDocument doc (text);
        return doc.getDocumentElement();
    }

    juce::String textFromUtf8 (const char* data, size_t size)
    {
        if (data == nullptr || size == 0)
            return {};

        const auto* zero = static_cast<const char*> (std::memchr (data, 0, size));
        const auto length = zero != nullptr ? (size_t) (zero - data) : size;

        // A terminated copy: JUCE's decoder may look past a truncated sequence at the end.
        juce::HeapBlock<char> copy (length + 4, true);
        std::memcpy (copy.get(), data, length);

        return juce::String (juce::CharPointer_UTF8 (copy.get()), juce::CharPointer_UTF8 (copy.get() + length));
    }
} // namespace KestruneUntrustedXml
