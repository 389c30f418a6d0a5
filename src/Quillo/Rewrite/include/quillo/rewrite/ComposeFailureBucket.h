#pragma once
// The failure bucket a finished compose session falls into. Plain value.
#include <optional>
#include <string_view>

namespace quillo::rewrite {

enum class ComposeFailureBucket {
    connectedNoAudioSent,
    audioSentNoProviderEvent,
    providerEventNoVisibleTextUntilFinal,
    processingTimeoutNoResult,
    cancelled,
    completedNormally,
};

// "connected_no_audio_sent", ..., "completed_normally".
std::string_view rawValue(ComposeFailureBucket bucket);
// Exact match of a raw value; nothing otherwise.
std::optional<ComposeFailureBucket> composeFailureBucketFromRawValue(std::string_view text);

} // namespace quillo::rewrite
