#pragma once
// One-line texts of the push-to-talk events and effects for the reliability
// diagnostics. Numbers in decimal, flags as 1 or 0, texts inserted unchanged.
#include <string>

#include "quillo/app/PushToTalkHotkeyEffect.h"
#include "quillo/app/PushToTalkHotkeyEvent.h"

namespace quillo::app {

// For example hotkeyDown(nowMs=1000,isRepeat=0) or cancelAll(reason=a, b).
std::string eventText(const PushToTalkHotkeyEvent &event);
// For example scheduleWatchdog(1,20000) or log(<message>).
std::string effectText(const PushToTalkHotkeyEffect &effect);

} // namespace quillo::app
