#pragma once
// Everything the push-to-talk state machine knows about the interaction of
// this process. The default value is the state at start-up.
#include <cstdint>
#include <optional>

#include "quillo/app/CaptureInput.h"
#include "quillo/app/CaptureOwner.h"
#include "quillo/app/InteractionCueState.h"
#include "quillo/app/InteractionMode.h"
#include "quillo/app/InteractionPolicySnapshot.h"
#include "quillo/app/InteractionReleaseStrategy.h"
#include "quillo/app/PushToTalkPhase.h"
#include "quillo/app/SessionCapturePolicy.h"
#include "quillo/app/SessionProgress.h"

namespace quillo::app {

struct PushToTalkHotkeyState {
    PushToTalkPhase phase;
    InteractionMode mode = InteractionMode::none;
    // Current or last session; 0 before the first.
    std::uint64_t sessionID = 0;
    bool hotkeyIsDown = false;
    std::optional<std::uint64_t> lastHotkeyDownAtMs;
    std::optional<std::uint64_t> lastHotkeyUpAtMs;
    // Survives cancellations and session ends.
    std::optional<std::uint64_t> lastSuccessfulInferenceAtMs;
    std::optional<SessionCapturePolicy> activeSessionCapturePolicy;
    std::optional<InteractionPolicySnapshot> activeInteractionPolicy;
    bool hotkeyEnabled = true;
    bool canStartInteraction = true;
    CaptureOwner captureOwner;
    std::optional<CaptureInput> captureInput;
    SessionProgress sessionProgress;
    bool hasRecoverableTranscript = false;
    InteractionCueState cueState;
    InteractionReleaseStrategy releaseStrategy = InteractionReleaseStrategy::awaitHotkeyRelease;

    friend bool operator==(const PushToTalkHotkeyState &, const PushToTalkHotkeyState &) = default;
};

} // namespace quillo::app
