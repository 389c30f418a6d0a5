#pragma once
// Runs one provider attempt of a managed realtime session: turns the attempt's
// audio into recognised parts through the provider's recognition session,
// wraps them as an ordinary recogniser and hands that to the push-to-talk or
// compose transcription flow, all under one trace, so the attempt's lines name
// the interaction and the provider. Holds no state; calls only its
// dependencies. Main thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <qcorotask.h>

#include "quillo/app/FrozenSessionPolicy.h"
#include "quillo/bridge/AudioFormat.h"
#include "quillo/bridge/TranscriptionOptions.h"
#include "quillo/core/AudioChunkStream.h"
#include "quillo/core/InferenceProvider.h"
#include "quillo/core/InferenceTrace.h"
#include "quillo/core/TranscriptionRequestPlan.h"
#include "quillo/core/TranscriptionStream.h"
#include "quillo/inference/transcribe/session/RecognitionSessionManager.h"

namespace quillo::inference::transcribe::realtime {

// What the recognised text is for.
class ManagedRealtimeTranscriptionTarget {
public:
    struct PushToTalk {
        std::uint64_t sessionID = 0;
    };
    struct Compose {
        std::uint64_t sessionID = 0;
    };

    static ManagedRealtimeTranscriptionTarget pushToTalk(std::uint64_t sessionID) { return {PushToTalk{sessionID}}; }
    static ManagedRealtimeTranscriptionTarget compose(std::uint64_t sessionID) { return {Compose{sessionID}}; }

    bool isCompose() const { return std::holds_alternative<Compose>(m_value); }
    std::uint64_t sessionID() const;
    // "ptt:42 generation:7" / "compose:9 generation:3".
    std::string traceContextID(std::uint64_t generation) const;

    friend bool operator==(const ManagedRealtimeTranscriptionTarget &, const ManagedRealtimeTranscriptionTarget &) =
        default;

private:
    ManagedRealtimeTranscriptionTarget(std::variant<PushToTalk, Compose> value) : m_value(value) {}
    std::variant<PushToTalk, Compose> m_value;
};

struct ManagedRealtimeTranscriptionInput {
    core::AudioChunkStream audioStream;
    std::shared_ptr<core::InferenceProvider> provider;
    session::SessionTransportSupplier transportSupplier;
    app::FrozenSessionPolicy policy;
    core::TranscriptionRequestPlan requestPlan;
    bool useStreamingHUD = false;
    std::uint64_t generation = 0;
    bool waitForRelease = false;
    ManagedRealtimeTranscriptionTarget target = ManagedRealtimeTranscriptionTarget::pushToTalk(0);
};

struct ManagedRealtimeTranscriptionRunner {
    struct Dependencies {
        std::function<QCoro::Task<TranscriptionOptions>(core::TranscriptionRequestPlan)> makeOptions;
        std::function<core::TranscriptionPartStream(core::AudioChunkStream, AudioFormat, TranscriptionOptions,
                                                    core::InferenceTraceContext, session::SessionTransportSupplier,
                                                    std::chrono::nanoseconds finalizationTimeout, bool waitForRelease)>
            makePartStream;
        std::function<QCoro::Task<>(std::shared_ptr<core::InferenceProvider>, TranscriptionOptions, AudioFormat,
                                    bool useStreamingHUD, std::uint64_t generation,
                                    std::optional<std::uint64_t> sessionID, core::InferenceTrace trace)>
            runPushToTalk;
        std::function<QCoro::Task<>(std::shared_ptr<core::InferenceProvider>, TranscriptionOptions, AudioFormat,
                                    bool useStreamingHUD, std::uint64_t generation, std::uint64_t sessionID,
                                    core::InferenceTrace trace)>
            runCompose;
    };

    // Runs the attempt to its end; its failures reach the session through the
    // dependencies, never through this call.
    static QCoro::Task<> run(ManagedRealtimeTranscriptionInput input, Dependencies deps);
};

} // namespace quillo::inference::transcribe::realtime
