#pragma once
// What a capture start or stop asks of the capture controller, and what it
// answers. Plain values; main thread.
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "quillo/app/CaptureInput.h"
#include "quillo/app/RecordingStartOutcome.h"
#include "quillo/audio/AudioPreRollStream.h"
#include "quillo/audio/AudioRecordingError.h"
#include "quillo/audio/AudioRecordingOptions.h"
#include "quillo/audio/AudioRecordingResult.h"
#include "quillo/audio/PcmChunkStream.h"
#include "quillo/inference/transcribe/session/CaptureLease.h"

namespace quillo::interaction {

using inference::transcribe::session::CaptureLease;

struct CaptureStartRequest {
    CaptureLease lease;
    audio::AudioRecordingOptions options;
    // The provider takes live audio; otherwise a file is recorded.
    bool usesStreamingCapture = false;
    // Asks for microphone access; true when granted.
    std::function<QCoro::Task<bool>()> requestMicrophone;
    // Starts a file recording with its own permission handling.
    std::function<QCoro::Task<app::RecordingStartOutcome>()> startFileRecording;
};

struct CaptureStopRequest {
    std::uint64_t sessionID = 0;
    std::uint64_t generation = 0;
};

namespace capture_start {
struct NonStreaming {
    app::RecordingStartOutcome outcome;
};
// `input` is preRollHandoff when the pending pre-roll was taken over (then
// `preRoll` is that stream), live for a fresh stream (no pre-roll).
struct StreamingReady {
    audio::PcmChunkStream audioStream;
    app::CaptureInput input = app::CaptureInput::live;
    std::shared_ptr<audio::AudioPreRollStream> preRoll;
};
struct Failed {
    std::string errorDescription;
};
struct PermissionDenied {};
} // namespace capture_start

using CaptureStartResult = std::variant<capture_start::NonStreaming, capture_start::StreamingReady,
                                        capture_start::Failed, capture_start::PermissionDenied>;

namespace capture_stop {
struct LocalRecording {
    audio::AudioRecordingResult result;
};
struct Failed {
    audio::AudioRecordingError error;
};
struct StreamingStopped {};
struct TooShort {};
struct NotRecording {};
} // namespace capture_stop

using CaptureStopResult = std::variant<capture_stop::LocalRecording, capture_stop::Failed,
                                       capture_stop::StreamingStopped, capture_stop::TooShort,
                                       capture_stop::NotRecording>;

} // namespace quillo::interaction
