#pragma once
// Sorts a finished compose session into one failure bucket, and the two
// diagnostic lines written for it when it ends. Pure; any thread.
#include <cstdint>
#include <string>

#include "quillo/rewrite/ComposeFailureBucket.h"
#include "quillo/rewrite/ComposeSessionTraceSummary.h"

namespace quillo::rewrite {

namespace ComposeFailureClassifier {
// The first rule that applies: cancelled; connected without audio; provider
// answered but text showed only with the final result after the stop; audio
// without a provider event (a processing timeout when it timed out); a timeout
// without the final text; otherwise completed normally.
ComposeFailureBucket classify(const ComposeSessionTraceSummary &summary);
} // namespace ComposeFailureClassifier

// The lines after the "DIAG" prefix: "compose.summary sid=<id> generation=<g>
// session_started=1 ..." and "compose.failure_bucket sid=<id> generation=<g>
// bucket=<raw>". Booleans are 1 or 0, an absent capture input "none".
namespace ComposeSessionTraceLines {
std::string summaryLine(std::uint64_t sessionID, std::uint64_t generation, const ComposeSessionTraceSummary &summary);
std::string failureBucketLine(std::uint64_t sessionID, std::uint64_t generation, ComposeFailureBucket bucket);
} // namespace ComposeSessionTraceLines

} // namespace quillo::rewrite
