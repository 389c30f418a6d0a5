/*
 * Turns the diagnostics of one insertion into text log lines and metric attributes. Phase and
 * verify payloads share one shape: a fixed prefix with attempt and trace, then key=value pairs
 * gathered in a vector and joined by single spaces. The phase payload is one line, while
 * verification gives one line per recorded attempt, and the same attempt ID and trace tie them
 * together. The helpers keep no state, so output depends on the arguments alone.
 */
#include "quillo/diagnostics/InsertionDiagnosticsReporter.h"

#include <algorithm>

#include "quillo/bridge/NumberFormat.h"

namespace quillo::diagnostics {

namespace {

// Two decimals for each duration, so 3.14159 is written as 3.14.
std::string ms(double value) { return formatFixed(value, 2); }
std::string flag(bool value) { return value ? "1" : "0"; }

// Free text goes into a line with its spaces as underscores.
std::string freeText(std::string text)
{
    std::replace(text.begin(), text.end(), ' ', '_');
    return text;
}

std::string joined(const std::vector<std::string> &pairs)
{
    std::string line;
    for (const auto &pair : pairs) {
        // The separator goes in front of a pair once the line has text, so neither end gets a
        // stray space and an empty list gives an empty line.
        if (!line.empty())
            line += ' ';
        line += pair;
    }
    return line;
}

} // namespace

std::string InsertionDiagnosticsReporter::summarizeAXErrors(const std::vector<std::string> &errors, int limit)
{
    // A negative limit is raised to 0 before the cast; cast directly, it would become a huge
    // unsigned value and show every entry.
    const std::size_t shown = std::min(errors.size(), static_cast<std::size_t>(std::max(limit, 0)));
    std::string summary;
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0)
            summary += ',';
        summary += errors[i];
    }
    // Entries beyond the limit are only counted: five errors a to e with limit 3 give "a,b,c+2",
    // and with limit 0 just "+5".
    if (errors.size() > shown)
        summary += "+" + std::to_string(errors.size() - shown);
    return summary;
}

std::string InsertionDiagnosticsReporter::phasePayload(std::uint64_t attemptID, std::string_view traceID,
                                                       const platform::InsertionDiagnostics &d)
{
    std::vector<std::string> pairs{
        "ctx=" + d.insertionContext,
        "ax=" + flag(d.hasAX),
        "bundle=" + d.focusBundleId.value_or("(nil)"),
        "pid=" + (d.focusPid ? std::to_string(*d.focusPid) : std::string("nil")),
        "role=" + d.focusRole.value_or("(nil)"),
        "before_snapshot=" + flag(d.beforeSnapshotCaptured),
        "total_ms=" + ms(d.totalMs),
    };
    // An unset timing adds no pair, so a missing key means it was not recorded, which differs from
    // a measured 0.00. Keys are passed with their "=" included, and the order of calls is the
    // order on the line.
    auto addMs = [&pairs](const char *key, const std::optional<double> &value) {
        if (value)
            pairs.push_back(key + ms(*value));
    };
    addMs("before_snapshot_ms=", d.beforeSnapshotReadMs);
    if (!d.beforeSnapshotReadErrors.empty())
        pairs.push_back("before_ax_errors=" + summarizeAXErrors(d.beforeSnapshotReadErrors, kErrorSummaryLimit));
    addMs("keyboard_ms=", d.keyboardInsertMs);
    addMs("paste_total_ms=", d.pasteInsertMs);
    addMs("paste_write_ms=", d.pasteboardWriteMs);
    addMs("paste_wait_commit_ms=", d.pasteboardWaitCommitMs);
    addMs("paste_cmd_v_ms=", d.pasteboardCommandVPostMs);
    addMs("paste_settle_ms=", d.pasteboardSettleMs);
    addMs("paste_restore_ms=", d.pasteboardRestoreMs);
    // The error summary only joins and counts strings, so it serves for skipped types too, under
    // the same limit.
    if (!d.pasteboardSnapshotSkippedTypes.empty())
        pairs.push_back("paste_snapshot_skipped=" + summarizeAXErrors(d.pasteboardSnapshotSkippedTypes, kErrorSummaryLimit));
    if (d.verifyTrigger)
        pairs.push_back("verify_trigger=" + *d.verifyTrigger);
    addMs("verify_total_ms=", d.verifyTotalMs);
    if (d.verifyResult)
        pairs.push_back("verify_result=" + std::string(platform::describe(*d.verifyResult)));
    // A space ends a pair, so text such as "not verified" is written as not_verified to stay one
    // value.
    if (d.outcome)
        pairs.push_back("outcome=" + freeText(*d.outcome));
    if (d.error)
        pairs.push_back("error=" + freeText(*d.error));
    return "insert.phases attempt=" + std::to_string(attemptID) + " trace=" + std::string(traceID) + " " +
           joined(pairs);
}

std::vector<std::string> InsertionDiagnosticsReporter::verifyPayloads(std::uint64_t attemptID,
                                                                      std::string_view traceID,
                                                                      const platform::InsertionDiagnostics &d)
{
    std::vector<std::string> lines;
    // Lines keep the order of the recorded attempts; with none recorded the result is empty.
    for (const auto &attempt : d.verifyAttempts) {
        std::vector<std::string> pairs{
            "attempt=" + std::to_string(attempt.attempt),
            "settle_ms=" + ms(attempt.settleDelayMs),
            "elapsed_ms=" + ms(attempt.elapsedMs),
            "result=" + std::string(platform::describe(attempt.result)),
            "after_snapshot=" + flag(attempt.afterSnapshotCaptured),
            "pid_changed=" + flag(attempt.pidChanged),
        };
        if (!attempt.axReadErrors.empty())
            pairs.push_back("ax_errors=" + summarizeAXErrors(attempt.axReadErrors, kErrorSummaryLimit));
        lines.push_back("insert.verify attempt=" + std::to_string(attemptID) + " trace=" + std::string(traceID) +
                        " " + joined(pairs));
    }
    return lines;
}

std::map<std::string, std::string>
InsertionDiagnosticsReporter::metricAttributes(std::string_view outcome,
                                               const std::optional<platform::InsertionDiagnostics> &diagnostics)
{
    // The outcome is set before the check, so it is present even without diagnostics.
    std::map<std::string, std::string> attributes{{"outcome", std::string(outcome)}};
    if (!diagnostics)
        return attributes;
    attributes["ctx"] = diagnostics->insertionContext;
    attributes["has_ax"] = flag(diagnostics->hasAX);
    // The key is left out when there is no result, rather than set to a placeholder.
    if (diagnostics->verifyResult)
        attributes["verify"] = std::string(platform::describe(*diagnostics->verifyResult));
    return attributes;
}

} // namespace quillo::diagnostics
