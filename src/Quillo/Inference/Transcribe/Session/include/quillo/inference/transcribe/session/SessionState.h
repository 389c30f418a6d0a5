#pragma once
// The phase record of one recognition session and the table of the changes it
// allows: preparing only from idle, streaming only from preparing, finalizing
// only from streaming, done only from finalizing, failed from any phase, idle
// never (a new session starts from a fresh state instead).
#include <cstdint>
#include <string>
#include <string_view>

#include "quillo/bridge/Result.h"

namespace quillo::inference::transcribe::session {

enum class SessionPhase { idle, preparing, streaming, finalizing, done, failed };

struct SessionState {
    using Phase = SessionPhase;

    Phase phase = Phase::idle;
    std::uint64_t generation = 0;

    friend bool operator==(const SessionState &, const SessionState &) = default;
};

// "idle", "preparing", "streaming", "finalizing", "done", "failed".
std::string_view phaseName(SessionState::Phase phase);

// A change the table refuses (the one case, invalidTransition).
struct SessionStateError {
    SessionState::Phase from;
    SessionState::Phase to;

    // "Invalid session transition: streaming -> done".
    std::string describe() const;
    friend bool operator==(const SessionStateError &, const SessionStateError &) = default;
};

// Whether the table allows moving from `from` to `to`.
bool isAllowedTransition(SessionState::Phase from, SessionState::Phase to);

// Moves `state` to `to`, or leaves it unchanged and fails.
Result<void, SessionStateError> transition(SessionState &state, SessionState::Phase to);

} // namespace quillo::inference::transcribe::session
