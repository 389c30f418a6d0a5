#pragma once
// One verification attempt as the insertion diagnostics record it.
#include <string>
#include <vector>

#include "quillo/platform/InsertionVerifier.h"

namespace quillo::platform {

struct InsertionVerifyAttemptMetrics {
    int attempt = 1;            // 1 for the first
    double settleDelayMs = 0;   // waited before this attempt's after snapshot
    double elapsedMs = 0;       // this attempt, the wait included
    InsertionVerificationResult result = InsertionVerificationResult::unverified;
    bool afterSnapshotCaptured = false;
    bool pidChanged = false;    // both snapshots had a process id and they differ
    std::vector<std::string> axReadErrors; // of the after snapshot
};

} // namespace quillo::platform
