/*
 * Converts the result of starting a capture into the form that push-to-talk or compose expects.
 * Both functions visit the same variant with one handler per alternative and differ mainly in how
 * they report the capture input. They take the result by value and move streams, outcomes and
 * texts out of it, so a caller should move its own result in.
 */
#include "quillo/interaction/RecordingStartContext.h"

#include "quillo/bridge/Overloaded.h"

namespace quillo::interaction {

PushToTalkRecordingStartPreparation pushToTalkPreparation(CaptureStartResult result)
{
    // Every handler spells out the same return type because std::visit requires one. An
    // alternative that no handler accepts stops the build.
    return std::visit(
        Overloaded{
            [](capture_start::NonStreaming &r) -> PushToTalkRecordingStartPreparation {
                return ptt_start::NonStreaming{std::move(r.outcome)};
            },
            [](capture_start::StreamingReady &r) -> PushToTalkRecordingStartPreparation {
                // Only preRollHandoff counts as flushed pre-roll; any other input is reported as
                // fresh.
                const auto source = r.input == app::CaptureInput::preRollHandoff
                                        ? app::PushToTalkStreamingStartSource::preRollFlushed
                                        : app::PushToTalkStreamingStartSource::fresh;
                return ptt_start::StreamingReady{std::move(r.audioStream), source, std::move(r.preRoll)};
            },
            [](capture_start::Failed &r) -> PushToTalkRecordingStartPreparation {
                return ptt_start::StreamingFailed{std::move(r.errorDescription)};
            },
            [](capture_start::PermissionDenied &) -> PushToTalkRecordingStartPreparation {
                return ptt_start::PermissionDenied{};
            },
        },
        result);
}

ComposeRecordingStartPreparation composePreparation(CaptureStartResult result)
{
    return std::visit(
        Overloaded{
            [](capture_start::NonStreaming &r) -> ComposeRecordingStartPreparation {
                return compose_start::NonStreaming{std::move(r.outcome)};
            },
            [](capture_start::StreamingReady &r) -> ComposeRecordingStartPreparation {
                // Compose receives the input value itself, not a two-way source.
                return compose_start::StreamingReady{std::move(r.audioStream), r.input, std::move(r.preRoll)};
            },
            [](capture_start::Failed &r) -> ComposeRecordingStartPreparation {
                return compose_start::StreamingFailed{std::move(r.errorDescription)};
            },
            [](capture_start::PermissionDenied &) -> ComposeRecordingStartPreparation {
                return compose_start::StreamingPermissionDenied{};
            },
        },
        result);
}

} // namespace quillo::interaction
