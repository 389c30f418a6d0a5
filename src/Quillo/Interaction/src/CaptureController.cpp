/*
 * Starts, stops and abandons audio capture on one recorder, by streaming where the recorder
 * supports it and by file recording otherwise. A successful start stores a lease of session and
 * generation, and a stop must present the same pair. A pre-roll can be adopted beforehand; a
 * streaming start for its session takes it over instead of opening a new stream. Coroutines
 * suspend between these steps, so a counter raised at each pre-roll change lets a resumed adoption
 * notice that it has been overtaken.
 */
#include "quillo/interaction/CaptureController.h"

#include "quillo/async/MainThread.h"

namespace quillo::interaction {

using audio::AudioRecordingError;

// The cast yields null for a recorder without the streaming interface; the prepare methods then
// fall back to file recording.
CaptureController::CaptureController(audio::AudioRecording &recorder, CancelPreRoll cancelPreRoll)
    : m_recorder(recorder), m_streaming(dynamic_cast<audio::AudioStreamingRecording *>(&recorder)),
      m_cancelPreRoll(std::move(cancelPreRoll))
{
    if (!m_cancelPreRoll) {
        m_cancelPreRoll = [](std::shared_ptr<audio::AudioPreRollStream> stream) -> QCoro::Task<> {
            if (stream)
                stream->cancel();
            co_return;
        };
    }
}

bool CaptureController::recorderStreams() const
{
    return m_streaming != nullptr && m_streaming->isStreaming();
}

void CaptureController::clearLease()
{
    m_activeLease.reset();
    m_activePreRollBridge.reset();
}

QCoro::Task<Result<audio::PcmChunkStream, AudioRecordingError>> CaptureController::startTentativePreRollInput(
    audio::AudioRecordingOptions options)
{
    if (m_streaming == nullptr)
        co_return fail(AudioRecordingError::alreadyRecording());
    co_return co_await m_streaming->startStreamingPCM16(options);
}

// Adopting the stream that is already pending only replaces its lease. A different one is
// cancelled first, and that await is where another change can slip in.
QCoro::Task<> CaptureController::adoptPendingPreRoll(std::shared_ptr<audio::AudioPreRollStream> stream,
                                                     CaptureLease lease)
{
    // If this makes the counter 5 and a clear during the await makes it 6, the comparison below
    // fails and the new stream is cancelled instead of stored.
    const auto mutation = ++m_pendingPreRollMutation;
    auto old = std::move(m_pendingPreRoll);
    m_pendingPreRoll.reset();
    if (old && old->stream != stream) {
        // The copy keeps the callable and its captures alive in this frame while the cancellation
        // is suspended.
        auto cancel = m_cancelPreRoll;
        co_await cancel(old->stream);
        if (m_pendingPreRollMutation != mutation) {
            // Another change of the pre-roll came in meanwhile: this one lost.
            co_await cancel(stream);
            co_return;
        }
    }
    m_pendingPreRoll = PendingPreRoll{lease, std::move(stream)};
    ++m_pendingPreRollMutation;
}

void CaptureController::discardPendingPreRoll()
{
    // Makes an adoption suspended in its await give up its stream instead of storing it after this
    // discard.
    ++m_pendingPreRollMutation;
    m_pendingPreRoll.reset();
    if (recorderStreams())
        m_streaming->cancelStreaming();
}

QCoro::Task<> CaptureController::clearPendingPreRoll(bool cancelStreaming)
{
    ++m_pendingPreRollMutation;
    auto pending = std::move(m_pendingPreRoll);
    m_pendingPreRoll.reset();
    if (pending) {
        auto cancel = m_cancelPreRoll;
        co_await cancel(pending->stream);
    }
    // Asked after the await, because cancelling the pre-roll may already have ended the streaming.
    if (cancelStreaming && recorderStreams())
        m_streaming->cancelStreaming();
}

// Callers must have checked that m_streaming is not null. The request reference stays valid across
// suspensions because the awaiting caller holds the request in its own frame.
QCoro::Task<CaptureStartResult> CaptureController::startStreaming(const CaptureStartRequest &request,
                                                                   bool retryAlreadyRecording)
{
    // Hand-over of the pre-roll started for this session.
    if (m_pendingPreRoll && m_pendingPreRoll->lease.sessionID == request.lease.sessionID && recorderStreams()) {
        // Holds the pre-roll while the pending entry is reset; the audio stream is then moved out
        // and the object itself returned beside it.
        auto stream = m_pendingPreRoll->stream;
        stream->openGate();
        m_activeLease = request.lease;
        m_activePreRollBridge = stream;
        ++m_pendingPreRollMutation;
        m_pendingPreRoll.reset();
        co_return capture_start::StreamingReady{std::move(stream->stream()), app::CaptureInput::preRollHandoff,
                                                stream};
    }
    // A pending pre-roll of this session gets here only when the recorder no longer streams, so
    // there is nothing to cancel for it.
    const bool sameSessionPending = m_pendingPreRoll && m_pendingPreRoll->lease.sessionID == request.lease.sessionID;
    if (!sameSessionPending && recorderStreams())
        m_streaming->cancelStreaming(); // the pre-roll of another session
    ++m_pendingPreRollMutation;
    m_pendingPreRoll.reset();
    auto started = co_await m_streaming->startStreamingPCM16(request.options);
    // One retry at most, and only for compose, which passes true; any other error is reported at
    // once.
    if (!started && retryAlreadyRecording && started.error().kind() == AudioRecordingError::Kind::alreadyRecording) {
        m_streaming->cancelStreaming();
        started = co_await m_streaming->startStreamingPCM16(request.options);
    }
    if (!started)
        co_return capture_start::Failed{audio::describe(started.error())};
    // Set only after success, so a failed start leaves the previous lease as it was.
    m_activeLease = request.lease;
    m_activePreRollBridge.reset();
    co_return capture_start::StreamingReady{std::move(*started), app::CaptureInput::live, nullptr};
}

QCoro::Task<CaptureStartResult> CaptureController::preparePushToTalkStart(CaptureStartRequest request)
{
    if (!co_await request.requestMicrophone())
        co_return capture_start::PermissionDenied{};
    if (request.usesStreamingCapture && m_streaming != nullptr)
        co_return co_await startStreaming(request, false);
    auto outcome = co_await request.startFileRecording();
    if (outcome.kind == app::RecordingStartOutcome::Kind::started) {
        m_activeLease = request.lease;
        m_activePreRollBridge.reset();
    }
    co_return capture_start::NonStreaming{std::move(outcome)};
}

QCoro::Task<CaptureStartResult> CaptureController::prepareComposeStart(CaptureStartRequest request)
{
    // The file path does not call requestMicrophone here, unlike push-to-talk, which asks before
    // choosing a path.
    if (!request.usesStreamingCapture || m_streaming == nullptr) {
        auto outcome = co_await request.startFileRecording();
        if (outcome.kind == app::RecordingStartOutcome::Kind::started) {
            m_activeLease = request.lease;
            m_activePreRollBridge.reset();
        }
        co_return capture_start::NonStreaming{std::move(outcome)};
    }
    if (!co_await request.requestMicrophone())
        co_return capture_start::PermissionDenied{};
    co_return co_await startStreaming(request, true);
}

// Success, too short and not recording all end the lease, while a failure keeps it so that the
// same session can stop again.
CaptureStopResult CaptureController::stopCapture(CaptureStopRequest request)
{
    // With lease (7, 3), a request for (7, 2) gets NotRecording, and neither the recorder nor the
    // lease is touched.
    if (!m_activeLease || m_activeLease->sessionID != request.sessionID ||
        m_activeLease->generation != request.generation)
        return capture_stop::NotRecording{};
    if (recorderStreams()) {
        auto stopped = m_streaming->stopStreaming();
        if (stopped) {
            clearLease();
            return capture_stop::StreamingStopped{};
        }
        if (stopped.error().kind() == AudioRecordingError::Kind::tooShort) {
            clearLease();
            return capture_stop::TooShort{};
        }
        return capture_stop::Failed{stopped.error()};
    }
    if (!m_recorder.isRecording()) {
        clearLease();
        return capture_stop::NotRecording{};
    }
    auto stopped = m_recorder.stop();
    if (stopped) {
        clearLease();
        return capture_stop::LocalRecording{std::move(*stopped)};
    }
    if (stopped.error().kind() == AudioRecordingError::Kind::tooShort) {
        clearLease();
        return capture_stop::TooShort{};
    }
    return capture_stop::Failed{stopped.error()};
}

void CaptureController::cancelAllCapture()
{
    // The posted work holds copies of what it needs and not this controller, so it does not depend
    // on the controller's lifetime.
    if (m_pendingPreRoll) {
        // Shut the pre-roll down on a later turn of the main loop; never wait here.
        async::postToMainThread([tasks = m_tasks, cancel = m_cancelPreRoll, stream = m_pendingPreRoll->stream] {
            tasks->start([cancel, stream](async::CancellationToken) -> QCoro::Task<> {
                co_await cancel(stream);
            });
        });
    }
    ++m_pendingPreRollMutation;
    m_pendingPreRoll.reset();
    if (recorderStreams())
        m_streaming->cancelStreaming();
    else
        m_recorder.cancel();
    clearLease();
}

bool CaptureController::releaseSessionCapture(std::uint64_t sessionID)
{
    // Compares the session alone, not the generation; a pending pre-roll counts as ownership even
    // before a start has given it a lease.
    const bool owned = (m_activeLease && m_activeLease->sessionID == sessionID) ||
                       (m_pendingPreRoll && m_pendingPreRoll->lease.sessionID == sessionID);
    if (owned)
        cancelAllCapture();
    return owned;
}

} // namespace quillo::interaction
