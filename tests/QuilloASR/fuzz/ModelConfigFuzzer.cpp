// Any text as a model package's config.json: a refusal names its fault, and a
// configuration that decodes is written back and decodes to the same values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "quillo/asr/Qwen3ASRConfig.h"

using namespace quillo::asr;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    auto config = decodeQwen3ASRConfig(text);
    if (!config) {
        if (config.error().kind != Qwen3ASRErrorKind::ConfigInvalid || config.error().description().empty())
            std::abort();
        return 0;
    }
    if (!validate(*config))
        std::abort();
    (void)quantizationModeFromString(config->quantizationConfig ? config->quantizationConfig->mode : "");
    const std::string written = encodeQwen3ASRConfig(*config);
    auto again = decodeQwen3ASRConfig(written);
    if (!again || !(*again == *config))
        std::abort();
    return 0;
}
