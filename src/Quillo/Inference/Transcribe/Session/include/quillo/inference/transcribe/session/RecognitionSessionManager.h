#pragma once
// Runs one streaming recognition at a time over a session transport: connects
// it within a deadline and a bounded number of attempts, forwards the live
// audio chunk by chunk, reads the recognised parts, ends the audio, waits for
// the final result within the finalisation deadline (rebuilding one from the
// last usable text when the recogniser gives none), optionally waits for the
// key release, and reports all of it through awaited callbacks.
//
// Sessions are numbered by a generation. Starting a session cancels the one
// before it; a cancelled or superseded session reports nothing more (no
// part, no event, no success, no failure) and its transport is closed.
//
// Main thread only, except that when the transport offers an audio lane the
// chunks are handed to it on the thread that delivers them, so they reach the
// service whatever the main thread is doing. The clock must outlive the manager and the sessions it
// started; a session that outlives the manager ends silently.
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "quillo/async/Clock.h"
#include "quillo/audio/SpeechEnergyDetector.h"
#include "quillo/bridge/AudioFormat.h"
#include "quillo/bridge/TranscriptionOptions.h"
#include "quillo/bridge/TranscriptionPart.h"
#include "quillo/core/AudioChunkStream.h"
#include "quillo/core/InferenceTrace.h"
#include "quillo/inference/transcribe/session/RealtimeSessionHealthPolicy.h"
#include "quillo/inference/transcribe/session/RecognitionSessionVocabulary.h"
#include "quillo/inference/transcribe/session/SessionState.h"
#include "quillo/inference/transcribe/session/SessionTransporting.h"

namespace quillo::inference::transcribe::session {

// Each call is awaited before the session goes on. onPart and the first-event
// reports come from the task reading the recogniser's parts, everything else
// from the session's own task, so calls of the two may interleave. A missing
// callback is skipped.
struct RecognitionSessionCallbacks {
    std::function<QCoro::Task<>(TranscriptionPart)> onPart;
    std::function<QCoro::Task<>()> onComplete;
    // Never for a cancelled or superseded session. The error is unchanged:
    // normalize() gives the InferenceError to show for it.
    std::function<QCoro::Task<>(RecognitionSessionFailure)> onFailure;
    std::function<QCoro::Task<>(RecognitionSessionLifecycleEvent)> onLifecycleEvent;
};

// A fresh transport for each connection attempt; never null.
using SessionTransportSupplier = std::function<std::shared_ptr<SessionTransporting>()>;
// Takes one diagnostic line.
using SessionDiagnosticLog = std::function<void(const std::string &)>;

struct RecognitionSessionRequest {
    // The live audio; chunks go to the transport unchanged.
    core::AudioChunkStream audio;
    // Handed to the transport's connect() unchanged.
    AudioFormat format = AudioFormat::liveCapture();
    TranscriptionOptions options;
    SessionTransportSupplier transportSupplier;
    // The caller's deadline for the final result (from its session policy).
    async::Duration finalizationTimeout{};
    RealtimeSessionHealthPolicy healthPolicy;
    // Fed every chunk before it is sent; tells a silent recording from a
    // recogniser that stopped answering.
    std::shared_ptr<audio::SpeechEnergyDetector> speechDetector;
    // Whether the session waits for signalRelease() before it completes.
    bool waitForRelease = false;
    // Without it no diagnostic line is produced.
    SessionDiagnosticLog diagnosticLog;
    // The dictation's trace; prefixes the diagnostic lines.
    core::InferenceTrace trace;
};

class RecognitionSessionManager {
public:
    // The longest finalisation wait when no part at all has arrived.
    static constexpr async::Duration noASRFinalizationTimeoutCap = std::chrono::seconds(3);
    // How often the audio is polled before the first chunk has been sent.
    static constexpr async::Duration audioLoopPollInterval = std::chrono::milliseconds(20);

    explicit RecognitionSessionManager(async::Clock &clock = async::SystemClock::shared());
    // Cancels the current session.
    ~RecognitionSessionManager();
    RecognitionSessionManager(const RecognitionSessionManager &) = delete;
    RecognitionSessionManager &operator=(const RecognitionSessionManager &) = delete;

    // Cancels the current session and starts a new one, with the next
    // generation, on the next turn of the event loop. Returns at once.
    void startSession(RecognitionSessionRequest request, RecognitionSessionCallbacks callbacks);
    // The push-to-talk key has been released; ignored while no session runs.
    void signalRelease();
    // Cancels the current session, also while it waits for the release.
    void cancel();
    SessionState snapshot() const;

    struct Core;

private:
    std::shared_ptr<Core> m_core;
};

} // namespace quillo::inference::transcribe::session
