#pragma once
// Why a built-in model warm-up runs; the raw values appear in log lines.
#include <string_view>

namespace quillo::startup {

// background: the coordinator's own warm-up once per selection; foreground:
// before a push-to-talk recording; manual: no caller at present, shown with a
// greeting; settingsSwitch: the provider switch to a built-in provider.
enum class WarmupSource { background, foreground, manual, settingsSwitch };

std::string_view rawValue(WarmupSource source);

} // namespace quillo::startup
