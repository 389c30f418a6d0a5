#pragma once
// The options of one recognition request. The owner may change the fields in
// place before the request is made.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quillo/bridge/AppliedProcessing.h"

namespace quillo {

struct TranscriptionOptions {
    std::optional<std::string> modelId;  // instead of the recogniser's default model
    std::optional<std::string> language; // absent: the recogniser detects the language
    std::vector<std::string> hotwords;   // user terms passed as context; order matters
    AppliedProcessing requestedProcessing;

    friend bool operator==(const TranscriptionOptions &, const TranscriptionOptions &) = default;
};

} // namespace quillo

template <>
struct std::hash<quillo::TranscriptionOptions> {
    std::size_t operator()(const quillo::TranscriptionOptions &options) const noexcept;
};
