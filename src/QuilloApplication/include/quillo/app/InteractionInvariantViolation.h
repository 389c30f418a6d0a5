/*
 * Gives each kind of contradiction a value and a text form, with a conversion in both directions
 * and an array for walking through the kinds.
 */
#pragma once
// The contradictions that must never show in an interaction snapshot.
#include <array>
#include <optional>
#include <string_view>

namespace quillo::app {

enum class InteractionInvariantViolation {
    noActiveSessionButRecorderRunning,
    noActiveSessionButHotkeyActivePhase,
    noActiveSessionButCaptureHUDActive,
    // The one case that presupposes an active session; the other four presuppose none, so it
    // excludes them within a single snapshot.
    composeSessionWithoutComposeHUDFlag,
    noActiveSessionButTasksStillRunning,
};

// Kept by hand in declaration order: the array's size is deduced from this list, so a new
// enumerator left out here compiles but is skipped by loops over it.
inline constexpr std::array kAllInteractionInvariantViolations{
    InteractionInvariantViolation::noActiveSessionButRecorderRunning,
    InteractionInvariantViolation::noActiveSessionButHotkeyActivePhase,
    InteractionInvariantViolation::noActiveSessionButCaptureHUDActive,
    InteractionInvariantViolation::composeSessionWithoutComposeHUDFlag,
    InteractionInvariantViolation::noActiveSessionButTasksStillRunning,
};

// Snake-case texts such as "no_active_session_but_recorder_running".
std::string_view rawValue(InteractionInvariantViolation violation);
// The result is optional because arbitrary text need not name a violation; check it before use.
std::optional<InteractionInvariantViolation> interactionInvariantViolationFromRawValue(std::string_view text);

} // namespace quillo::app
