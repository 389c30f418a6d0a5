#pragma once
// The one place through which interactions start, hand over, stop and cancel
// capture on the application's recorder. It remembers a tentative pre-roll
// stream started before the hold decision (handed to the recording when it
// really starts) and the lease of the active capture: a stop must name the
// same session and generation, so a late stop cannot end a newer capture.
// Main thread only; the asynchronous operations suspend only where noted.
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "quillo/async/TaskScope.h"
#include "quillo/audio/AudioRecording.h"
#include "quillo/interaction/CaptureRequests.h"

namespace quillo::interaction {

class CaptureController {
public:
    // How a discarded pre-roll stream is shut down.
    using CancelPreRoll = std::function<QCoro::Task<>(std::shared_ptr<audio::AudioPreRollStream>)>;

    struct PendingPreRoll {
        CaptureLease lease;
        std::shared_ptr<audio::AudioPreRollStream> stream;
    };

    // The recorder must outlive the controller; its streaming side is used
    // when it offers one. Without `cancelPreRoll` the stream's own cancel() is used.
    explicit CaptureController(audio::AudioRecording &recorder, CancelPreRoll cancelPreRoll = {});
    CaptureController(const CaptureController &) = delete;
    CaptureController &operator=(const CaptureController &) = delete;

    // A new streaming capture's stream, not kept here; the caller wraps it in
    // an AudioPreRollStream with `maxPreRollBytes` and adopts it.
    QCoro::Task<Result<audio::PcmChunkStream, audio::AudioRecordingError>> startTentativePreRollInput(
        audio::AudioRecordingOptions options);
    // Makes `stream` the pending pre-roll of `lease`; a stream that loses a
    // race against another change of the pre-roll is cancelled, not kept.
    QCoro::Task<> adoptPendingPreRoll(std::shared_ptr<audio::AudioPreRollStream> stream, CaptureLease lease);
    // Forgets the pending pre-roll (not cancelled) and cancels streaming.
    void discardPendingPreRoll();
    // Cancels the pending pre-roll's stream; with `cancelStreaming` also the recorder's streaming.
    QCoro::Task<> clearPendingPreRoll(bool cancelStreaming);

    QCoro::Task<CaptureStartResult> preparePushToTalkStart(CaptureStartRequest request);
    QCoro::Task<CaptureStartResult> prepareComposeStart(CaptureStartRequest request);
    CaptureStopResult stopCapture(CaptureStopRequest request);
    // Ends whatever runs, without waiting; the pre-roll shuts down on a later turn.
    void cancelAllCapture();
    // Ends the capture (or pending pre-roll) that belongs to `sessionID`, as
    // cancelAllCapture() does; a capture of another session is left alone.
    // Returns whether there was one.
    bool releaseSessionCapture(std::uint64_t sessionID);

    const std::optional<PendingPreRoll> &pendingPreRoll() const { return m_pendingPreRoll; }
    std::uint64_t pendingPreRollMutation() const { return m_pendingPreRollMutation; }
    const std::optional<CaptureLease> &activeLease() const { return m_activeLease; }
    const std::shared_ptr<audio::AudioPreRollStream> &activePreRollBridge() const { return m_activePreRollBridge; }

private:
    bool recorderStreams() const;
    void clearLease();
    QCoro::Task<CaptureStartResult> startStreaming(const CaptureStartRequest &request, bool retryAlreadyRecording);

    audio::AudioRecording &m_recorder;
    audio::AudioStreamingRecording *m_streaming; // the recorder's streaming side, or null
    CancelPreRoll m_cancelPreRoll;
    std::optional<PendingPreRoll> m_pendingPreRoll;
    std::uint64_t m_pendingPreRollMutation = 0;
    std::optional<CaptureLease> m_activeLease;
    std::shared_ptr<audio::AudioPreRollStream> m_activePreRollBridge;
    std::shared_ptr<async::TaskScope> m_tasks = std::make_shared<async::TaskScope>();
};

} // namespace quillo::interaction
