/*
 * Tests a runtime snapshot for states that contradict each other, such as a recorder running with
 * no session, and gives each contradiction a stable text name. The check only reads the snapshot
 * and returns what it finds, leaving the reaction to the caller.
 */
#include "quillo/app/InteractionInvariantChecker.h"

namespace quillo::app {

std::string_view rawValue(InteractionInvariantViolation violation)
{
    switch (violation) {
    case InteractionInvariantViolation::noActiveSessionButRecorderRunning:
        return "no_active_session_but_recorder_running";
    case InteractionInvariantViolation::noActiveSessionButHotkeyActivePhase:
        return "no_active_session_but_hotkey_active_phase";
    case InteractionInvariantViolation::noActiveSessionButCaptureHUDActive:
        return "no_active_session_but_capture_hud_active";
    case InteractionInvariantViolation::composeSessionWithoutComposeHUDFlag:
        return "compose_session_without_compose_hud_flag";
    case InteractionInvariantViolation::noActiveSessionButTasksStillRunning:
        return "no_active_session_but_tasks_still_running";
    }
    return "no_active_session_but_recorder_running";
}

std::optional<InteractionInvariantViolation> interactionInvariantViolationFromRawValue(std::string_view text)
{
    // Searches through rawValue(), so the names are spelled in one place. The match is exact and
    // case-sensitive.
    for (auto violation : kAllInteractionInvariantViolations)
        if (rawValue(violation) == text)
            return violation;
    return std::nullopt;
}

std::vector<InteractionInvariantViolation> InteractionInvariantChecker::violations(const InteractionRuntimeSnapshot &s)
{
    using V = InteractionInvariantViolation;
    std::vector<V> found;
    // A session ID of 0 means no session. The four tests are independent, so a running recorder
    // together with a leftover task yields two violations, in that order.
    if (s.pushToTalkSessionID == 0 && s.composeSessionID == 0) {
        if (s.recorderIsRecording)
            found.push_back(V::noActiveSessionButRecorderRunning);
        if (s.hotkeyIsCapturePhase)
            found.push_back(V::noActiveSessionButHotkeyActivePhase);
        if (s.hudIsCapturePhase)
            found.push_back(V::noActiveSessionButCaptureHUDActive);
        if (!s.activeTaskKinds.empty())
            found.push_back(V::noActiveSessionButTasksStillRunning);
        return found;
    }
    // This works in one direction: a compose HUD flag without a compose session is not reported.
    if (s.composeSessionID != 0 && !s.hudComposeSessionActive)
        found.push_back(V::composeSessionWithoutComposeHUDFlag);
    return found;
}

} // namespace quillo::app
