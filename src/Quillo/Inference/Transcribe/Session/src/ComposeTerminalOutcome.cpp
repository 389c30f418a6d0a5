/*
 * Converts terminal outcomes to and from text, and sorts a cancel reason into one of the outcomes.
 * Parsing compares against rawValue, so the two directions cannot disagree on a name.
 */
#include "quillo/inference/transcribe/session/ComposeTerminalOutcome.h"

#include <array>

namespace quillo::inference::transcribe::session {
namespace {

// The parser searches this list, so an outcome left out of it could be written as text but not
// read back.
constexpr std::array kOutcomes = {ComposeTerminalOutcome::completed, ComposeTerminalOutcome::cancelled,
                                  ComposeTerminalOutcome::timeout, ComposeTerminalOutcome::failure};

} // namespace

std::string_view rawValue(ComposeTerminalOutcome outcome)
{
    switch (outcome) {
    case ComposeTerminalOutcome::completed:
        return "completed";
    case ComposeTerminalOutcome::cancelled:
        return "cancelled";
    case ComposeTerminalOutcome::timeout:
        return "timeout";
    case ComposeTerminalOutcome::failure:
        return "failure";
    }
    return "failure";
}

std::optional<ComposeTerminalOutcome> composeTerminalOutcomeFromRawValue(std::string_view text)
{
    for (const auto outcome : kOutcomes) {
        // The match is exact and case-sensitive: "Timeout" gives no outcome.
        if (rawValue(outcome) == text)
            return outcome;
    }
    return std::nullopt;
}

ComposeTerminalOutcome composeTerminalOutcome(std::string_view cancelReason)
{
    if (cancelReason == "completed")
        return ComposeTerminalOutcome::completed;
    if (cancelReason == "cancelled")
        return ComposeTerminalOutcome::cancelled;
    // Three different reasons count as a timeout. An unknown or empty reason falls through to
    // failure.
    if (cancelReason == "watchdogTimeout" || cancelReason == "finalizationTimeout" ||
        cancelReason == "missingCompleteResult")
        return ComposeTerminalOutcome::timeout;
    return ComposeTerminalOutcome::failure;
}

} // namespace quillo::inference::transcribe::session
