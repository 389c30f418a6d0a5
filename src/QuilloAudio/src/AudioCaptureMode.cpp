/*
 * Converts the capture mode and the interruption reason to fixed names and back. The toString()
 * overloads hold the names; the parsers try the values in turn and compare through toString(), so
 * the two directions cannot drift apart.
 */
#include "quillo/audio/AudioCaptureMode.h"

namespace quillo::audio {

std::string_view toString(AudioCaptureMode mode)
{
    switch (mode) {
    case AudioCaptureMode::file:
        return "file";
    case AudioCaptureMode::streaming:
        return "streaming";
    }
    // Reached only by a value outside the enumerators, which yields an empty view.
    return {};
}

std::optional<AudioCaptureMode> audioCaptureModeFromString(std::string_view text)
{
    // A new mode has to join this list as well as the switch, or its name will not parse. The
    // match is exact: "File" gives nullopt.
    for (auto mode : {AudioCaptureMode::file, AudioCaptureMode::streaming}) {
        if (toString(mode) == text)
            return mode;
    }
    return std::nullopt;
}

std::string_view toString(AudioCaptureInterruptionReason reason)
{
    switch (reason) {
    case AudioCaptureInterruptionReason::engineConfigurationChanged:
        return "engineConfigurationChanged";
    case AudioCaptureInterruptionReason::defaultInputDeviceChanged:
        return "defaultInputDeviceChanged";
    case AudioCaptureInterruptionReason::defaultInputDeviceUnavailable:
        return "defaultInputDeviceUnavailable";
    }
    return {};
}

std::optional<AudioCaptureInterruptionReason> audioCaptureInterruptionReasonFromString(std::string_view text)
{
    for (auto reason : {AudioCaptureInterruptionReason::engineConfigurationChanged,
                        AudioCaptureInterruptionReason::defaultInputDeviceChanged,
                        AudioCaptureInterruptionReason::defaultInputDeviceUnavailable}) {
        if (toString(reason) == text)
            return reason;
    }
    return std::nullopt;
}

} // namespace quillo::audio
