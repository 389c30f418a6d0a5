/*
 * Runs one capture at a time, to a file or as a stream of PCM chunks, from the permission request
 * to teardown. beginStart() does the steps both kinds share, a worker thread brings the engine up,
 * and finishStart() sets up the interruption watch and announces the capture. Captures are
 * installed and ended on the main thread, but a co_await can let a stop, a newer start or
 * destruction in between. The starts therefore recheck the anchor after waiting, and the
 * generation before they install an engine. Ending a capture clears its session monitor first,
 * then tears down the engine.
 */
#include "quillo/audio/AudioRecorder.h"

#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include "AudioRecorderInternals.h"
#include "quillo/async/MainThread.h"
#include "quillo/audio/TemporaryAudioFolder.h"

namespace quillo::audio {
namespace {

// In force until the first start that finds no capture running replaces them.
AudioRecordingOptions defaultOptions()
{
    return AudioRecordingOptions(true, EnergyVADConfig{-42.0F, 0.12, 0.18, 0.12}, 0.25, false, false);
}

// A negative minimum counts as zero, which no capture can fall short of.
double minimumSeconds(const AudioRecordingOptions &options)
{
    return options.minDurationSeconds < 0 ? 0.0 : options.minDurationSeconds;
}

void removeQuietly(const std::filesystem::path &path)
{
    std::error_code ignored; // removal of temporary files never fails an operation
    std::filesystem::remove(path, ignored);
}

// Gives up an engine that came up for a start that no longer counts.
void giveUp(AudioRecorder::StartedFileEngine &started)
{
    // The engine goes down before the writer closes, so no late buffer can meet a closed file. The
    // path is removed last, once nothing has it open.
    started.core->stopAccepting();
    recorder_detail::tearDownEngine(*started.engine);
    started.core->close();
    removeQuietly(started.core->url());
}

void giveUp(AudioRecorder::StartedStreamingEngine &started)
{
    // The same order as for a file: the stream is finished only after the engine is down, so no
    // chunk can follow its end.
    started.core->stopAccepting();
    recorder_detail::tearDownEngine(*started.engine);
    started.core->finish();
}

// A failed outcome holds no engine, so there is nothing to give up.
template <class Started>
void giveUp(const Result<std::shared_ptr<Started>, recorder_detail::EngineStartFailure> &outcome)
{
    if (outcome)
        giveUp(**outcome);
}

} // namespace

// The backend and the muter factory are passed on in the initialisers, so they get no fallback
// here; the clock and the recordings folder do.
AudioRecorder::AudioRecorder(Environment environment)
    : m_env(std::move(environment)), m_deviceMonitor(m_env.backend), m_permission(m_env.backend),
      m_muteSession(m_env.makeSystemAudioMuter), m_anchor(std::make_shared<Anchor>(Anchor{this})),
      m_options(defaultOptions())
{
    if (!m_env.clock)
        m_env.clock = &async::SystemClock::shared();
    if (!m_env.recordingsFolder)
        m_env.recordingsFolder = [] { return privateTemporaryFolder("QuilloRecordings"); };
}

AudioRecorder::~AudioRecorder()
{
    // Done before the teardown, so an interruption task that still finds the anchor sees no
    // recorder. The weak references held by suspended starts expire when the member itself is
    // destroyed after this body.
    m_anchor->recorder = nullptr;
    clearSessionMonitor();
    if (m_file)
        tearDownFile(true);
    if (m_streaming)
        tearDownStreaming(StreamingTail::discard);
    releaseSystemAudioMute();
}

bool AudioRecorder::isRecording() const { return m_file || m_streaming; }

bool AudioRecorder::isStreaming() const { return m_streaming != nullptr; }

void AudioRecorder::emitEvent(const AudioRecordingEvent &event)
{
    if (m_eventObserver)
        m_eventObserver(event);
}

void AudioRecorder::releaseSystemAudioMute()
{
    m_muteSession.disarm();
}

AudioInputDeviceSnapshot AudioRecorder::startSnapshot(const AudioCaptureEngine &engine) const
{
    // Without a default device to describe, the snapshot carries the unknown name, no id, and the
    // rate and channel count the engine reports.
    if (auto snapshot = m_deviceMonitor.currentDefaultSnapshot())
        return *snapshot;
    const PcmFormat input = engine.inputFormat();
    return AudioInputDeviceSnapshot(AudioInputDeviceSnapshot::kUnknownName, std::nullopt, input.sampleRate,
                                    input.channelCount);
}

void AudioRecorder::tearDownFile(bool removeFile)
{
    // Taken out of the member first, so isRecording() is already false for this capture while the
    // drain and the engine's shutdown run.
    auto file = std::move(m_file);
    m_file.reset();
    // A kept recording gets the end of its last word, still in the engine.
    if (!removeFile)
        file->engine->drainTap();
    // The order matters: the drain above needs a core that still accepts audio, and the writer
    // closes only after the engine can no longer call the tap.
    file->core->stopAccepting();
    recorder_detail::tearDownEngine(*file->engine);
    file->core->close();
    if (removeFile)
        removeQuietly(file->core->url());
}

void AudioRecorder::tearDownStreaming(StreamingTail tail)
{
    auto streaming = std::move(m_streaming);
    m_streaming.reset();
    if (tail == StreamingTail::deliver) {
        // What the engine still holds reaches the tap first. The tap then
        // goes, so the capture thread is done with the converter; the
        // resampler's held-back end of the speech then goes out ahead of the
        // stream's end.
        streaming->engine->drainTap();
        // In the Qt engine this takes the lock held during a tap call, so a call in progress has
        // ended when it returns and none follows.
        streaming->engine->removeTap();
        recorder_detail::deliverResamplerTail(*streaming);
    }
    // On a discard this is the first step, so whatever the engine and the resampler still hold is
    // dropped.
    streaming->core->stopAccepting();
    recorder_detail::tearDownEngine(*streaming->engine);
    streaming->core->finish();
}

// ---- the start of either capture: before and after its engine starts ----

QCoro::Task<Result<std::uint64_t, AudioRecordingError>> AudioRecorder::beginStart(AudioCaptureMode mode,
                                                                                  AudioRecordingOptions options)
{
    async::assertMainThread();
    if (m_file || m_streaming)
        co_return fail(AudioRecordingError::alreadyRecording());
    // Forgotten before the permission request, so even a start that then fails stops later calls
    // from reporting the old interruption.
    m_interruptedCapture.reset();
    m_options = options;
    // A newer start of the same kind moves the generation on (for files, a stop
    // or a cancel too); the older start then gives its engine up instead of
    // installing it.
    auto &starts = mode == AudioCaptureMode::file ? m_fileStartGeneration : m_streamingStartGeneration;
    // If a start holds 4 and a second of its kind raises the counter to 5, the first finds 4 != 5
    // when it resumes and yields.
    const std::uint64_t generation = ++starts;
    std::weak_ptr<Anchor> anchor = m_anchor;

    const bool permitted = co_await m_permission.request();
    // The recorder may have been destroyed during the wait. The anchor reference lives in the
    // coroutine frame, so this test touches no member, and it must precede every use of one.
    if (anchor.expired())
        co_return fail(AudioRecordingError::alreadyRecording());
    if (!permitted)
        co_return fail(AudioRecordingError::microphonePermissionDenied());
    // A file start overtaken while it waited stops here; a streaming start
    // finds out once its engine runs.
    if (mode == AudioCaptureMode::file && generation != m_fileStartGeneration)
        co_return fail(AudioRecordingError::alreadyRecording());

    // With muting requested but deferred, this arms with false, and armSystemAudioMuteIfNeeded()
    // arms with true later.
    auto arming = m_muteSession.arm(options.muteSystemAudio && !options.deferSystemAudioMute);
    auto armed = co_await arming;
    if (anchor.expired())
        co_return fail(AudioRecordingError::alreadyRecording());
    if (!armed)
        co_return fail(AudioRecordingError::systemAudioMuteFailed(armed.error()));
    // The caller compares this number with the counter again once its engine is up.
    co_return generation;
}

void AudioRecorder::finishStart(AudioCaptureMode mode, const AudioCaptureEngine &engine,
                                const std::shared_ptr<InterruptionRelay> &relay)
{
    const auto snapshot = startSnapshot(engine);
    // A fresh id for each capture lets handleCaptureInterruption() tell a late report on an
    // earlier capture from one on this capture.
    const std::uint64_t id = ++m_nextCaptureSessionID;
    m_activeCaptureSessionID = id;
    // The watch is in place before the event goes out, so an observer that reacts by stopping the
    // capture also clears the monitor.
    installSessionMonitor(mode, snapshot, id, relay);
    emitEvent(CaptureStarted{snapshot, mode});
}

// ---- file recording ----

QCoro::Task<Result<void, AudioRecordingError>> AudioRecorder::start(AudioRecordingOptions options)
{
    // Named first: the argument is no temporary of the co_await expression (GCC 12).
    auto beginning = beginStart(AudioCaptureMode::file, options);
    // If the recorder was destroyed meanwhile, this comes back as a failure, and the function
    // returns without reading a member.
    auto begun = co_await beginning;
    if (!begun)
        co_return fail(begun.error());
    const std::uint64_t generation = *begun;
    std::weak_ptr<Anchor> anchor = m_anchor;

    // The worker gets copies and never this object, so the recorder may be destroyed while the
    // engine is still coming up.
    auto backend = m_env.backend;
    auto folder = m_env.recordingsFolder;
    // Read before the worker runs, so the time does not include how long the engine takes to
    // start.
    const auto now = m_env.clock->wallNow();
    auto tap = m_tapObserver;
    // Named, not a temporary of the co_await expression: GCC 12 destroys such
    // temporaries twice.
    auto starting = QtConcurrent::run([backend, options, folder, now, tap] {
        return recorder_detail::startFileEngine(*backend, options, folder, now, tap);
    });
    auto outcome = co_await starting;

    if (anchor.expired()) {
        giveUp(outcome);
        co_return fail(AudioRecordingError::alreadyRecording());
    }
    // Tested before the outcome's own failure: an overtaken start that also failed must not
    // release the mute or clear the monitor of the capture that replaced it.
    if (generation != m_fileStartGeneration || m_file || m_streaming) {
        // Superseded, or another capture came up meanwhile: the mute, if any,
        // belongs to whoever runs now.
        giveUp(outcome);
        co_return fail(AudioRecordingError::alreadyRecording());
    }
    // From here the start is still the current one, so its failure is the one that undoes the
    // mute.
    if (!outcome) {
        clearSessionMonitor();
        m_interruptedCapture.reset();
        releaseSystemAudioMute();
        co_return fail(AudioRecordingError::engineStartFailed(outcome.error().message));
    }

    m_file = std::move(*outcome);
    finishStart(AudioCaptureMode::file, *m_file->engine, m_file->relay);
    co_return Result<void, AudioRecordingError>{};
}

Result<AudioRecordingResult, AudioRecordingError> AudioRecorder::stop()
{
    async::assertMainThread();
    // Moved on even when nothing is recording, so a start still waiting for permission or its
    // engine gives up instead of recording after the stop.
    ++m_fileStartGeneration;
    if (!m_file) {
        releaseSystemAudioMute();
        // The interruption already tore the capture down, so its reason is reported in place of
        // notRecording. It stays stored, and another stop before the next start reports it again.
        if (m_interruptedCapture && m_interruptedCapture->mode == AudioCaptureMode::file)
            return fail(AudioRecordingError::captureInterrupted(m_interruptedCapture->reason));
        return fail(AudioRecordingError::notRecording());
    }
    clearSessionMonitor();
    // The teardown lets go of the capture; this reference keeps the core alive for the figures
    // read below.
    auto core = m_file->core;
    tearDownFile(false); // closes the writer: the header is complete from here on
    m_interruptedCapture.reset();
    releaseSystemAudioMute();

    // Taken after the teardown, so the frames delivered by the drain count towards the duration.
    const auto snapshot = core->snapshot();
    if (snapshot.writeError)
        return fail(AudioRecordingError::writeFailed());
    const double duration = AudioRecordingResult::durationOf(snapshot.framesWritten, snapshot.sampleRate);
    const double minimum = minimumSeconds(m_options);
    // A duration equal to the minimum passes. With a minimum of 0.5 s, a recording of 0.4 s is
    // deleted and reported as too short.
    if (duration < minimum) {
        removeQuietly(snapshot.url);
        return fail(AudioRecordingError::tooShort(duration, minimum));
    }
    return AudioRecordingResult(snapshot.url, duration, snapshot.sampleRate, snapshot.channels,
                                snapshot.framesWritten);
}

void AudioRecorder::cancel()
{
    async::assertMainThread();
    // As in stop(), this also makes a start that is still under way give its engine up and remove
    // its file.
    ++m_fileStartGeneration;
    if (m_file) {
        clearSessionMonitor();
        tearDownFile(true);
    }
    releaseSystemAudioMute();
}

QCoro::Task<Result<void, AudioRecordingError>> AudioRecorder::armSystemAudioMuteIfNeeded()
{
    async::assertMainThread();
    // Unlike beginStart(), this ignores the deferral flag, so a deferred mute takes effect here.
    // The options are those of the latest accepted start.
    auto arming = m_muteSession.arm(m_options.muteSystemAudio);
    auto armed = co_await arming;
    if (!armed)
        co_return fail(AudioRecordingError::systemAudioMuteFailed(armed.error()));
    co_return Result<void, AudioRecordingError>{};
}

// ---- streaming ----

QCoro::Task<Result<PcmChunkStream, AudioRecordingError>> AudioRecorder::startStreamingPCM16(
    AudioRecordingOptions options)
{
    // Named first: the argument is no temporary of the co_await expression (GCC 12).
    auto beginning = beginStart(AudioCaptureMode::streaming, options);
    auto begun = co_await beginning;
    if (!begun)
        co_return fail(begun.error());
    const std::uint64_t generation = *begun;
    std::weak_ptr<Anchor> anchor = m_anchor;

    // The sender goes to the worker, while the receiving end stays in this frame and reaches the
    // caller only if the capture is installed. The buffer is bounded, unlike the pre-roll
    // stream's.
    auto [sender, stream] = async::makeChannel<QByteArray, async::Error>(
        async::Buffering::newest(AudioStreamingCore::kBufferedChunks));
    auto backend = m_env.backend;
    auto tap = m_tapObserver;
    auto starting = QtConcurrent::run([backend, options, sender = sender, tap] {
        return recorder_detail::startStreamingEngine(*backend, options, sender, tap);
    });
    auto outcome = co_await starting;

    if (anchor.expired()) {
        giveUp(outcome);
        co_return fail(AudioRecordingError::alreadyRecording());
    }
    // Worked out before the failure check, because a failed start may release the mute only if no
    // newer streaming start has taken over.
    const bool current = generation == m_streamingStartGeneration;
    if (!outcome) {
        if (current)
            releaseSystemAudioMute();
        co_return fail(AudioRecordingError::engineStartFailed(outcome.error().message));
    }
    if (!current || m_file || m_streaming) {
        // A newer start owns the mute; a capture that came up meanwhile keeps running.
        giveUp(outcome);
        co_return fail(AudioRecordingError::alreadyRecording());
    }

    // No co_await lies between the checks above and this assignment, so no other main-thread call
    // can install a capture in between.
    m_streaming = std::move(*outcome);
    finishStart(AudioCaptureMode::streaming, *m_streaming->engine, m_streaming->relay);
    co_return std::move(stream);
}

Result<void, AudioRecordingError> AudioRecorder::stopStreaming()
{
    async::assertMainThread();
    if (!m_streaming) {
        releaseSystemAudioMute();
        if (m_interruptedCapture && m_interruptedCapture->mode == AudioCaptureMode::streaming)
            return fail(AudioRecordingError::captureInterrupted(m_interruptedCapture->reason));
        return fail(AudioRecordingError::notRecording());
    }
    clearSessionMonitor();
    // Both the core and the minimum are read before the teardown empties m_streaming.
    auto core = m_streaming->core;
    const double minimum = minimumSeconds(m_streaming->options);
    tearDownStreaming(StreamingTail::deliver);
    m_interruptedCapture.reset();
    releaseSystemAudioMute();
    // Counted after the tail has been delivered. A stream that is too short has already sent its
    // chunks, so the error only tells the caller to disregard them.
    const double duration = AudioRecordingResult::durationOf(core->framesWritten(), core->sampleRate());
    if (duration < minimum)
        return fail(AudioRecordingError::tooShort(duration, minimum));
    return {};
}

void AudioRecorder::cancelStreaming()
{
    async::assertMainThread();
    if (m_streaming) {
        clearSessionMonitor();
        // The stream still ends normally for its reader, but without the audio held in the engine
        // and the resampler.
        tearDownStreaming(StreamingTail::discard);
    }
    releaseSystemAudioMute();
}

// ---- interruptions ----

void AudioRecorder::installSessionMonitor(AudioCaptureMode mode, const AudioInputDeviceSnapshot &snapshot,
                                          std::uint64_t captureSessionID,
                                          const std::shared_ptr<InterruptionRelay> &relay)
{
    // The handler can outlive the recorder, so it holds the anchor weakly and takes the session's
    // id, mode and snapshot by value.
    std::weak_ptr<Anchor> anchor = m_anchor;
    // Called on any thread; every state change happens in the posted task.
    auto handler = [anchor, captureSessionID, mode, snapshot](AudioCaptureInterruptionReason reason,
                                                              std::optional<AudioInputDeviceSnapshot> newDefault) {
        async::postToMainThread([anchor, captureSessionID, mode, snapshot, reason, newDefault] {
            auto strong = anchor.lock();
            if (!strong || !strong->recorder)
                return;
            strong->recorder->handleCaptureInterruption(captureSessionID, mode, reason, snapshot, newDefault);
        });
    };

    auto monitor = std::make_unique<SessionMonitor>(mode, snapshot);
    monitor->engineObserver = relay;
    // A copy for the relay's callback, which runs away from the main thread and must not reach
    // into the recorder.
    const DefaultInputDeviceMonitor devices = m_deviceMonitor;
    relay->install([handler, devices](AudioCaptureInterruptionReason reason,
                                      std::optional<AudioInputDeviceSnapshot> newDefault) {
        // An engine change names no device, so the current default is looked up here and passed
        // along with the reason.
        if (reason == AudioCaptureInterruptionReason::engineConfigurationChanged)
            newDefault = devices.currentDefaultSnapshot();
        handler(reason, std::move(newDefault));
    });
    // Without a device listener the capture is watched for engine changes only.
    monitor->defaultInputObserver = DefaultInputDeviceMonitor::Observer::make(
        m_deviceMonitor, [handler, snapshot](std::optional<AudioInputDeviceSnapshot> current) {
            // A notification that leaves the default equal to the starting snapshot is ignored, so
            // plugging in an unrelated device does not end the capture.
            if (!current)
                handler(AudioCaptureInterruptionReason::defaultInputDeviceUnavailable, std::nullopt);
            else if (*current != snapshot)
                handler(AudioCaptureInterruptionReason::defaultInputDeviceChanged, current);
        });
    m_sessionMonitor = std::move(monitor);
}

void AudioRecorder::clearSessionMonitor()
{
    if (m_sessionMonitor) {
        m_sessionMonitor->cancel();
        m_sessionMonitor.reset();
    }
    // With no active id, interruption tasks already posted fail the id check when they run.
    m_activeCaptureSessionID.reset();
}

void AudioRecorder::handleCaptureInterruption(std::uint64_t captureSessionID, AudioCaptureMode mode,
                                              AudioCaptureInterruptionReason reason,
                                              const AudioInputDeviceSnapshot &previous,
                                              const std::optional<AudioInputDeviceSnapshot> &newDefault)
{
    if (m_interruptedCapture)
        return; // only the first interruption counts until the next start
    // A report carrying id 3 is dropped when capture 4 is active, and also when no id is set,
    // since an empty optional differs from every number.
    if (m_activeCaptureSessionID != captureSessionID)
        return; // the capture it belongs to has ended
    switch (mode) {
    case AudioCaptureMode::streaming:
        if (!m_streaming)
            return;
        // Cleared before the engine goes down, so the shutdown is not itself watched as an
        // interruption.
        clearSessionMonitor();
        tearDownStreaming(StreamingTail::discard);
        break;
    case AudioCaptureMode::file:
        if (!m_file)
            return;
        clearSessionMonitor();
        // An interrupted recording is not kept: its file is removed without draining the engine.
        tearDownFile(true);
        break;
    }
    releaseSystemAudioMute();
    // Stored before the event goes out, so an observer that calls the matching stop from its
    // callback gets captureInterrupted with this reason.
    m_interruptedCapture =
        std::make_unique<InterruptedCapture>(InterruptedCapture{mode, reason, previous, newDefault});
    emitEvent(CaptureInterrupted{reason, previous, newDefault});
}

} // namespace quillo::audio
