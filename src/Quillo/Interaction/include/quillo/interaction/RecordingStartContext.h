#pragma once
// What the dictation model hands the coordinator when a recording start has
// been prepared: the session's provider and policy, whether the HUD shows live
// subtitles, and how the capture started. Move-only values; main thread.
#include <memory>
#include <string>
#include <variant>

#include "quillo/app/FrozenSessionPolicy.h"
#include "quillo/app/PushToTalkRecordingStartPlanner.h"
#include "quillo/core/InferenceProvider.h"
#include "quillo/interaction/CaptureRequests.h"

namespace quillo::interaction {

namespace ptt_start {
struct StreamingReady {
    audio::PcmChunkStream audioStream;
    app::PushToTalkStreamingStartSource source = app::PushToTalkStreamingStartSource::fresh;
    std::shared_ptr<audio::AudioPreRollStream> preRoll;
};
struct StreamingFailed {
    std::string errorDescription;
};
struct NonStreaming {
    app::RecordingStartOutcome outcome;
};
struct PermissionDenied {};
} // namespace ptt_start

using PushToTalkRecordingStartPreparation =
    std::variant<ptt_start::StreamingReady, ptt_start::StreamingFailed, ptt_start::NonStreaming,
                 ptt_start::PermissionDenied>;

namespace compose_start {
struct StreamingReady {
    audio::PcmChunkStream audioStream;
    app::CaptureInput input = app::CaptureInput::live;
    std::shared_ptr<audio::AudioPreRollStream> preRoll;
};
struct StreamingFailed {
    std::string errorDescription;
};
struct NonStreaming {
    app::RecordingStartOutcome outcome;
};
struct StreamingPermissionDenied {};
} // namespace compose_start

using ComposeRecordingStartPreparation =
    std::variant<compose_start::StreamingReady, compose_start::StreamingFailed, compose_start::NonStreaming,
                 compose_start::StreamingPermissionDenied>;

// The preparations made from a capture start result.
PushToTalkRecordingStartPreparation pushToTalkPreparation(CaptureStartResult result);
ComposeRecordingStartPreparation composePreparation(CaptureStartResult result);

template <class Preparation>
struct RecordingStartContext {
    std::shared_ptr<core::InferenceProvider> provider;
    app::FrozenSessionPolicy frozenPolicy;
    bool useStreamingHUD = false;
    Preparation preparation;
};

using PushToTalkRecordingStartContext = RecordingStartContext<PushToTalkRecordingStartPreparation>;
using ComposeRecordingStartContext = RecordingStartContext<ComposeRecordingStartPreparation>;

} // namespace quillo::interaction
