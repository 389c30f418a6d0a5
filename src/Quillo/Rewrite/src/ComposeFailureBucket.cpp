/*
 * Maps failure buckets to the fixed strings used in trace lines and back again. The reverse lookup
 * walks kBuckets and compares against rawValue, so each spelling is written once, but a new bucket
 * needs both a case in the switch and an entry in the array.
 */
#include "quillo/rewrite/ComposeFailureBucket.h"

#include <array>

namespace quillo::rewrite {
namespace {

// A bucket left out here would still print but could not be read back.
constexpr std::array kBuckets = {
    ComposeFailureBucket::connectedNoAudioSent,      ComposeFailureBucket::audioSentNoProviderEvent,
    ComposeFailureBucket::providerEventNoVisibleTextUntilFinal, ComposeFailureBucket::processingTimeoutNoResult,
    ComposeFailureBucket::cancelled,                 ComposeFailureBucket::completedNormally};

} // namespace

std::string_view rawValue(ComposeFailureBucket bucket)
{
    switch (bucket) {
    case ComposeFailureBucket::connectedNoAudioSent:
        return "connected_no_audio_sent";
    case ComposeFailureBucket::audioSentNoProviderEvent:
        return "audio_sent_no_provider_event";
    case ComposeFailureBucket::providerEventNoVisibleTextUntilFinal:
        return "provider_event_no_visible_text_until_final";
    case ComposeFailureBucket::processingTimeoutNoResult:
        return "processing_timeout_no_result";
    case ComposeFailureBucket::cancelled:
        return "cancelled";
    case ComposeFailureBucket::completedNormally:
        return "completed_normally";
    }
    // Reached only by a value that none of the cases matches.
    return "completed_normally";
}

// The match is exact and case-sensitive: "cancelled" is found, while "Cancelled" or an empty text
// gives nullopt.
std::optional<ComposeFailureBucket> composeFailureBucketFromRawValue(std::string_view text)
{
    for (const auto bucket : kBuckets) {
        if (rawValue(bucket) == text)
            return bucket;
    }
    return std::nullopt;
}

} // namespace quillo::rewrite
