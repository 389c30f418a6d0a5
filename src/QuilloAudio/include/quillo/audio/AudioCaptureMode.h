#pragma once
// Which kind of capture a recorder session is, and why the recorder may stop a
// running capture by itself. Both read and write their fixed text values.
#include <optional>
#include <string_view>

namespace quillo::audio {

enum class AudioCaptureMode { file, streaming };

// "file" or "streaming".
std::string_view toString(AudioCaptureMode mode);
// Exact match only: any other text (including another letter case) gives none.
std::optional<AudioCaptureMode> audioCaptureModeFromString(std::string_view text);

enum class AudioCaptureInterruptionReason {
    engineConfigurationChanged,   // the audio engine reconfigured itself during the capture
    defaultInputDeviceChanged,    // the default input now differs from the one at start
    defaultInputDeviceUnavailable // there is no default input any more
};

// The case name, e.g. "defaultInputDeviceChanged".
std::string_view toString(AudioCaptureInterruptionReason reason);
std::optional<AudioCaptureInterruptionReason> audioCaptureInterruptionReasonFromString(std::string_view text);

} // namespace quillo::audio
