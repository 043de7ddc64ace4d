/*
 * Holds the override of the update address and returns it, or the company's website when it is
 * empty, under one spin lock.
 */
#include "OrvendalProductInfo.h"

namespace OrvendalProductInfo
{
    namespace
    {
        struct UpdateBaseOverride
        {
            juce::SpinLock lock;
            juce::String url;
        };

        UpdateBaseOverride& updateBaseOverride()
        {
            static UpdateBaseOverride instance;
            return instance;
        }
    }

    juce::String updateBaseUrl()
    {
        auto& o = updateBaseOverride();
        // Held until the returned String has been made, so setUpdateBaseUrlOverride cannot change
        // url during the copy.
        const juce::SpinLock::ScopedLockType sl (o.lock);
        return o.url.isNotEmpty() ? o.url : Company::websiteBaseUrl;
    }

    void setUpdateBaseUrlOverride (const juce::String& baseUrl)
    {
        auto& o = updateBaseOverride();
        const juce::SpinLock::ScopedLockType sl (o.lock);
        o.url = baseUrl;
    }
}
