#pragma once
// How a compose interaction ended, and the outcome a cancel reason stands for.
// Plain values; any thread.
#include <optional>
#include <string_view>

namespace quillo::inference::transcribe::session {

enum class ComposeTerminalOutcome { completed, cancelled, timeout, failure };

// "completed", "cancelled", "timeout", "failure".
std::string_view rawValue(ComposeTerminalOutcome outcome);
// Exact match of a raw value; nothing otherwise.
std::optional<ComposeTerminalOutcome> composeTerminalOutcomeFromRawValue(std::string_view text);

// The outcome noted when a compose interaction is cancelled for `reason` (a
// session terminal reason's name): "completed" and "cancelled" as they are,
// the three timeouts as timeout, anything else as failure.
ComposeTerminalOutcome composeTerminalOutcome(std::string_view cancelReason);

} // namespace quillo::inference::transcribe::session
