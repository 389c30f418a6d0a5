#pragma once
// Turns the diagnostics record of one insertion into log lines (the phase
// line and one line per verification attempt) and into the attributes of the
// insertion metrics. Writes nothing itself; the lines carry sizes, timings,
// focus identifiers and accessibility read errors, never text. Pure.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillo/platform/InsertionDiagnostics.h"

namespace quillo::diagnostics {

struct InsertionDiagnosticsReporter {
    static constexpr int kErrorSummaryLimit = 4;

    // "insert.phases attempt=<id> trace=<trace> ctx=... ax=... ...".
    static std::string phasePayload(std::uint64_t attemptID, std::string_view traceID,
                                    const platform::InsertionDiagnostics &diagnostics);
    // "insert.verify attempt=<id> trace=<trace> attempt=<n> ...", one per attempt.
    static std::vector<std::string> verifyPayloads(std::uint64_t attemptID, std::string_view traceID,
                                                   const platform::InsertionDiagnostics &diagnostics);
    static std::map<std::string, std::string> metricAttributes(std::string_view outcome,
                                                               const std::optional<platform::InsertionDiagnostics> &diagnostics);

    // The first `limit` names joined by ",", then "+" and the number left out.
    static std::string summarizeAXErrors(const std::vector<std::string> &errors, int limit);
};

} // namespace quillo::diagnostics
