#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "OrvendalAboutContent.h"

#include <atomic>
#include <functional>

/** The about card over the whole faceplate: product and maker, three links, copyright, version,
    the window's tooltip switch and a close button. Hidden until the faceplate shows it. */
class AboutOverlay : public juce::Component
{
public:
    explicit AboutOverlay (std::atomic<bool>& tooltipsEnabled);
    ~AboutOverlay() override;

    void visibilityChanged() override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The about record, built once per process. */
    static const OrvendalAbout::Content& content();

    /** Upper-case display spacing: one space between letters, two between words. */
    static juce::String letterSpaced (const juce::String& text);

    static constexpr const char* userGuideUrl = "https://orvendal.example/kestrune-user-guide.html";

    std::function<void()> onClose;
    std::atomic<bool>& tooltipsEnabled;

    juce::TextButton backdrop;
    juce::TextButton closeButton;
    juce::TextButton websiteLink;
    juce::TextButton userGuideLink;
    juce::TextButton emailLink;
    juce::ToggleButton tooltipsToggle;

    juce::Rectangle<int> card;

private:
    void backdropClicked();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AboutOverlay)
};
