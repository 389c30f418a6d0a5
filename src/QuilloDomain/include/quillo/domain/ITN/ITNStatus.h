#pragma once
// The outcome of one inverse text normalisation.
#include <string_view>

namespace quillo::domain {

enum class ITNStatus {
    applied,         // the normaliser produced text
    skippedLanguage, // ITN does not apply to the text or its language, or the text is empty
    missingAssets,   // the transducer files were not found
    failed,          // the transducers produced no text; the input stays unchanged
};

// "applied", "skippedLanguage", "missingAssets", "failed": the names written in
// logs, span data and metric attributes.
std::string_view name(ITNStatus status);

} // namespace quillo::domain
