#pragma once

#include <juce_core/juce_core.h>

namespace OrvendalProductInfo
{
    // The maker's record, compiled in.
    namespace Company
    {
        inline const juce::String name           { "Orvendal Audio" };
        inline const juce::String legalName      { "Orvendal Audio Ltd." };
        inline const juce::String developerName  { "Mira Halvorsen" };
        inline const juce::String websiteBaseUrl { "https://orvendal.example/" };
        inline const juce::String websiteDisplay { "orvendal.example" };
        inline const juce::String supportEmail   { "support@orvendal.example" };
    }

    struct Product
    {
        juce::String slug;
        juce::String name;
        juce::String tagline;
    };

    // Root under which the update manifest and release notes are fetched: the website base URL,
    // unless a test has pointed it at a local server.
    juce::String updateBaseUrl();

    // Tests only: an absolute URL ending in "/" replaces the website root for the update check;
    // an empty string restores it.
    void setUpdateBaseUrlOverride (const juce::String& baseUrl);
}
