#pragma once
// The complete result of one recognition. Deliberately without equality: two
// results are never compared, only their texts.
#include <optional>
#include <string>
#include <vector>

#include "quillo/bridge/AppliedProcessing.h"
#include "quillo/bridge/TranscriptionSegment.h"

namespace quillo {

struct TranscriptionResult {
    std::string text;
    std::optional<std::string> language;   // detected or given; absent when unknown
    std::optional<double> durationSeconds; // absent when unknown
    std::vector<TranscriptionSegment> segments;
    AppliedProcessing appliedProcessing;   // what the recogniser already did to `text`
};

} // namespace quillo
