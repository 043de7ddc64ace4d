// The update check's reading of a downloaded body on arbitrary bytes, as the worker does it: no
// crash, no stack overflow, and always one of the outcomes a finished check can publish.
#include "OrvendalUpdateService.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace OrvendalUpdate;

    static const ProductConfig config { "kestrune", "http://127.0.0.1/updates/kestrune.json",
                                        "http://127.0.0.1/kestrune-release-notes.html", "1.0.2" };

    const auto outcome = outcomeOfManifest (data, size, config);

    if (outcome != State::upToDate && outcome != State::updateAvailable && outcome != State::failed)
        std::abort();

    return 0;
}
