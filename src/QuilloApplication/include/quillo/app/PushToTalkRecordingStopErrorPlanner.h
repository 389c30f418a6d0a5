#pragma once
// The plan after a push-to-talk capture could not be stopped. Pure.
#include <string_view>

#include "quillo/app/RecordingStopErrorPlan.h"
#include "quillo/app/RecordingStopFailure.h"

namespace quillo::app {

struct PushToTalkRecordingStopErrorPlanner {
    // The default name of the default hotkey (its stored display name).
    static constexpr std::string_view kDefaultHotkeyDisplayName = "Right ⌘";

    // `hotkeyDisplayName` is the configured hotkey's name, which the
    // too-short hint tells the user to hold.
    static PushToTalkRecordingStopErrorPlan plan(const RecordingStopFailure &failure,
                                                 std::string_view hotkeyDisplayName = kDefaultHotkeyDisplayName);
};

} // namespace quillo::app
