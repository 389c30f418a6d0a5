/*
 * Guards the order of session phases: idle, preparing, streaming, finalizing, done, with no step
 * skipped. `transition` asks `isAllowedTransition` first and changes the state only on a yes; a
 * refusal returns both phases for the error text.
 */
#include "quillo/inference/transcribe/session/SessionState.h"

namespace quillo::inference::transcribe::session {

std::string_view phaseName(SessionState::Phase phase)
{
    switch (phase) {
    case SessionState::Phase::idle:
        return "idle";
    case SessionState::Phase::preparing:
        return "preparing";
    case SessionState::Phase::streaming:
        return "streaming";
    case SessionState::Phase::finalizing:
        return "finalizing";
    case SessionState::Phase::done:
        return "done";
    case SessionState::Phase::failed:
        return "failed";
    }
    return "idle";
}

std::string SessionStateError::describe() const
{
    return "Invalid session transition: " + std::string(phaseName(from)) + " -> " + std::string(phaseName(to));
}

bool isAllowedTransition(SessionState::Phase from, SessionState::Phase to)
{
    using P = SessionState::Phase;
    // Chosen by target, since each forward phase has exactly one predecessor. `failed` can be
    // entered from any phase, even `done` or `failed` itself, and nothing leads back to `idle`.
    switch (to) {
    case P::preparing:
        return from == P::idle;
    case P::streaming:
        return from == P::preparing;
    case P::finalizing:
        return from == P::streaming;
    case P::done:
        return from == P::finalizing;
    case P::failed:
        return true;
    case P::idle:
        return false;
    }
    return false;
}

Result<void, SessionStateError> transition(SessionState &state, SessionState::Phase to)
{
    if (!isAllowedTransition(state.phase, to))
        return fail(SessionStateError{state.phase, to});
    state.phase = to;
    return {};
}

} // namespace quillo::inference::transcribe::session
