#pragma once
// The inputs of the push-to-talk state machine. Times are wall-clock
// milliseconds since 1970; timer events carry the session they were armed for.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "quillo/app/CaptureInput.h"
#include "quillo/app/CaptureOwner.h"
#include "quillo/app/InteractionCueState.h"
#include "quillo/app/InteractionPolicySnapshot.h"
#include "quillo/app/SessionCapturePolicy.h"
#include "quillo/app/SessionProgress.h"

namespace quillo::app::hotkey_event {

#define QUILLO_EVENT_EQ(T) friend bool operator==(const T &, const T &) = default

struct HotkeyDown {
    bool isRepeat = false;
    std::uint64_t nowMs = 0;
    std::optional<SessionCapturePolicy> capturePolicy;
    std::optional<InteractionPolicySnapshot> interactionPolicy;
    QUILLO_EVENT_EQ(HotkeyDown);
};
struct HotkeyUp {
    std::uint64_t nowMs = 0;
    QUILLO_EVENT_EQ(HotkeyUp);
};
// The key went up after a new press during compose recording.
struct ComposeTapToggle {
    std::uint64_t nowMs = 0;
    QUILLO_EVENT_EQ(ComposeTapToggle);
};
// `nowMs`, when given, is the time the timer fired on the clock of the key
// events; a timer that fires before the threshold has passed then waits for
// the rest of it.
struct HoldThresholdElapsed {
    HoldThresholdElapsed() = default;
    HoldThresholdElapsed(std::uint64_t session, std::optional<std::uint64_t> firedAtMs = std::nullopt)
        : sessionID(session), nowMs(firedAtMs)
    {
    }
    std::uint64_t sessionID = 0;
    std::optional<std::uint64_t> nowMs;
    QUILLO_EVENT_EQ(HoldThresholdElapsed);
};
struct Timeout {
    std::uint64_t sessionID = 0;
    std::uint64_t nowMs = 0;
    QUILLO_EVENT_EQ(Timeout);
};
struct InferenceCompleted {
    std::uint64_t nowMs = 0;
    QUILLO_EVENT_EQ(InferenceCompleted);
};
struct InteractionFinished {
    std::uint64_t sessionID = 0;
    QUILLO_EVENT_EQ(InteractionFinished);
};
struct SetCaptureOwner {
    CaptureOwner owner;
    QUILLO_EVENT_EQ(SetCaptureOwner);
};
struct SetCaptureInput {
    std::optional<CaptureInput> input;
    QUILLO_EVENT_EQ(SetCaptureInput);
};
struct SetSessionProgress {
    SessionProgress progress;
    QUILLO_EVENT_EQ(SetSessionProgress);
};
struct SetHasRecoverableTranscript {
    bool value = false;
    QUILLO_EVENT_EQ(SetHasRecoverableTranscript);
};
struct SetCueState {
    InteractionCueState cueState;
    QUILLO_EVENT_EQ(SetCueState);
};
struct SetHotkeyEnabled {
    bool value = false;
    QUILLO_EVENT_EQ(SetHotkeyEnabled);
};
struct SetCanStartInteraction {
    bool value = false;
    QUILLO_EVENT_EQ(SetCanStartInteraction);
};
struct CancelAll {
    std::string reason;
    QUILLO_EVENT_EQ(CancelAll);
};
struct AppWillResignActive {
    QUILLO_EVENT_EQ(AppWillResignActive);
};

#undef QUILLO_EVENT_EQ

} // namespace quillo::app::hotkey_event

namespace quillo::app {

using PushToTalkHotkeyEvent =
    std::variant<hotkey_event::HotkeyDown, hotkey_event::HotkeyUp, hotkey_event::ComposeTapToggle,
                 hotkey_event::HoldThresholdElapsed, hotkey_event::Timeout, hotkey_event::InferenceCompleted,
                 hotkey_event::InteractionFinished, hotkey_event::SetCaptureOwner, hotkey_event::SetCaptureInput,
                 hotkey_event::SetSessionProgress, hotkey_event::SetHasRecoverableTranscript,
                 hotkey_event::SetCueState, hotkey_event::SetHotkeyEnabled, hotkey_event::SetCanStartInteraction,
                 hotkey_event::CancelAll, hotkey_event::AppWillResignActive>;

} // namespace quillo::app
