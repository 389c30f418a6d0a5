#pragma once
// What the push-to-talk state machine asks its owner to do, in order.
#include <cstdint>
#include <string>
#include <variant>

namespace quillo::app::hotkey_effect {

#define QUILLO_EFFECT_EQ(T) friend bool operator==(const T &, const T &) = default

// When it fires, send holdThresholdElapsed(sessionID).
struct ScheduleHoldThreshold {
    std::uint64_t sessionID = 0;
    std::uint64_t delayMs = 0;
    QUILLO_EFFECT_EQ(ScheduleHoldThreshold);
};
struct CancelHoldThreshold {
    std::uint64_t sessionID = 0;
    QUILLO_EFFECT_EQ(CancelHoldThreshold);
};
// Replaces any armed watchdog; when it fires, send timeout(sessionID, nowMs).
struct ScheduleWatchdog {
    std::uint64_t sessionID = 0;
    std::uint64_t delayMs = 0;
    QUILLO_EFFECT_EQ(ScheduleWatchdog);
};
struct CancelWatchdog {
    std::uint64_t sessionID = 0;
    QUILLO_EFFECT_EQ(CancelWatchdog);
};
struct BeginInteraction {
    std::uint64_t sessionID = 0;
    QUILLO_EFFECT_EQ(BeginInteraction);
};
struct StartRecording {
    std::uint64_t sessionID = 0;
    QUILLO_EFFECT_EQ(StartRecording);
};
struct StopRecording {
    std::uint64_t sessionID = 0;
    QUILLO_EFFECT_EQ(StopRecording);
};
struct BeginCompose {
    std::uint64_t sessionID = 0;
    QUILLO_EFFECT_EQ(BeginCompose);
};
struct StopCompose {
    std::uint64_t sessionID = 0;
    QUILLO_EFFECT_EQ(StopCompose);
};
struct CancelInteraction {
    std::uint64_t sessionID = 0;
    std::string reason;
    QUILLO_EFFECT_EQ(CancelInteraction);
};
struct CancelCompose {
    std::uint64_t sessionID = 0;
    std::string reason;
    QUILLO_EFFECT_EQ(CancelCompose);
};
// The owner adds its own prefix when it writes the message.
struct Log {
    std::string message;
    QUILLO_EFFECT_EQ(Log);
};

#undef QUILLO_EFFECT_EQ

} // namespace quillo::app::hotkey_effect

namespace quillo::app {

using PushToTalkHotkeyEffect =
    std::variant<hotkey_effect::ScheduleHoldThreshold, hotkey_effect::CancelHoldThreshold,
                 hotkey_effect::ScheduleWatchdog, hotkey_effect::CancelWatchdog, hotkey_effect::BeginInteraction,
                 hotkey_effect::StartRecording, hotkey_effect::StopRecording, hotkey_effect::BeginCompose,
                 hotkey_effect::StopCompose, hotkey_effect::CancelInteraction, hotkey_effect::CancelCompose,
                 hotkey_effect::Log>;

} // namespace quillo::app
