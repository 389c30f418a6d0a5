#pragma once
// What the recorder reports to its event observer: a capture started on a
// device, or the recorder stopped a running capture by itself.
#include <optional>
#include <variant>

#include "quillo/audio/AudioCaptureMode.h"
#include "quillo/audio/AudioInputDeviceSnapshot.h"

namespace quillo::audio {

struct CaptureStarted {
    AudioInputDeviceSnapshot snapshot;
    AudioCaptureMode mode;
    friend bool operator==(const CaptureStarted &, const CaptureStarted &) = default;
};

struct CaptureInterrupted {
    AudioCaptureInterruptionReason reason;
    AudioInputDeviceSnapshot previousSnapshot;                 // the device at capture start
    std::optional<AudioInputDeviceSnapshot> newDefaultSnapshot; // none when there is no default input
    friend bool operator==(const CaptureInterrupted &, const CaptureInterrupted &) = default;
};

// Equal when the cases and every payload field are equal.
using AudioRecordingEvent = std::variant<CaptureStarted, CaptureInterrupted>;

} // namespace quillo::audio
