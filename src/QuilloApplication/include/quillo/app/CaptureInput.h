#pragma once
// Where captured audio comes from: the live microphone, audio handed over
// from the pre-roll buffer, or buffered audio replayed to a new provider.
#include <optional>
#include <string_view>

namespace quillo::app {

enum class CaptureInput { live, preRollHandoff, replay };

std::string_view rawValue(CaptureInput input);
// Exact, case-sensitive match of a case name.
std::optional<CaptureInput> captureInputFromRawValue(std::string_view text);

} // namespace quillo::app
