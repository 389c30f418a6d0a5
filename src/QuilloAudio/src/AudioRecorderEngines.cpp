// The parts of the recorder that run off the main thread: the file writer on
// the capture thread, and the background starts of both capture modes.
#include <QtEndian>

#include "AudioRecorderInternals.h"

namespace quillo::audio {

// The initialisers read through m_file because writer has already been moved from; this relies on
// m_file being declared ahead of m_url and m_fileFormat.
AudioRecorder::FileCore::FileCore(std::unique_ptr<WavFileWriter> writer, std::optional<EnergyVADConfig> vad)
    : m_file(std::move(writer)), m_url(m_file->path()), m_fileFormat(m_file->fileFormat())
{
    // The gate turns its durations into frame counts, so it needs the rate of the file's format.
    if (vad)
        m_vad.emplace(*vad, m_fileFormat.sampleRate);
}

// Takes the lock twice, around a gate pass that may copy audio, so that stopAccepting() and
// snapshot() on other threads wait only for the writes.
void AudioRecorder::FileCore::handle(const PcmBufferView &buffer)
{
    {
        std::lock_guard lock(m_lock);
        // After a write error the recording takes no more audio, and the gate is skipped as well.
        if (m_writeError || !m_accepting)
            return;
    }
    // The gate runs outside the lock: only this thread touches it.
    std::span<const PcmBufferView> toWrite;
    // The span points into the gate's own storage and holds until the next process() call, so the
    // pieces are written before this method returns.
    if (m_vad)
        toWrite = m_vad->process(buffer);
    else
        toWrite = std::span<const PcmBufferView>(&buffer, 1);
    if (toWrite.empty())
        return;
    std::lock_guard lock(m_lock);
    // Checked again because stopAccepting() or close() may have run while the gate worked; a
    // closed file must not be written.
    if (!m_accepting || !m_file)
        return;
    for (const auto &piece : toWrite) {
        if (!m_file->write(piece)) {
            // The remaining pieces are dropped, and the count covers only pieces whose write
            // succeeded.
            m_writeError = true;
            return;
        }
        m_framesWritten += piece.frameLength();
    }
}

// Leaves the file open, unlike close(). Writes check the flag under the same lock, so none can
// follow once this returns.
void AudioRecorder::FileCore::stopAccepting()
{
    std::lock_guard lock(m_lock);
    m_accepting = false;
}

void AudioRecorder::FileCore::close()
{
    std::lock_guard lock(m_lock);
    m_accepting = false;
    if (m_file)
        m_file->close();
}

// Copied under one lock, so the frame count and the error flag belong to the same moment.
AudioRecorder::FileCore::Snapshot AudioRecorder::FileCore::snapshot()
{
    std::lock_guard lock(m_lock);
    return {m_url, m_fileFormat.sampleRate, m_fileFormat.channelCount, m_framesWritten, m_writeError};
}

void AudioRecorder::InterruptionRelay::install(Handler handler)
{
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

void AudioRecorder::InterruptionRelay::cancel()
{
    std::lock_guard lock(m_mutex);
    m_handler = nullptr;
}

void AudioRecorder::InterruptionRelay::report(AudioCaptureInterruptionReason reason,
                                              std::optional<AudioInputDeviceSnapshot> newDefault)
{
    // The handler runs with the mutex held. That makes cancel() wait for a running handler, and it
    // means a handler must not call install(), cancel() or report() on this relay, which would
    // deadlock.
    std::lock_guard lock(m_mutex);
    if (m_handler)
        m_handler(reason, std::move(newDefault));
}

// Each observer is dropped once cancelled, so a second call, such as the one from the destructor,
// finds nothing to do.
void AudioRecorder::SessionMonitor::cancel()
{
    if (engineObserver) {
        engineObserver->cancel();
        engineObserver.reset();
    }
    if (defaultInputObserver) {
        defaultInputObserver->cancel();
        defaultInputObserver.reset();
    }
}

namespace recorder_detail {
namespace {

// One chunk of little-endian samples; nothing for an empty conversion.
void enqueueSamples(AudioStreamingCore &core, std::span<const std::int16_t> samples)
{
    if (samples.empty())
        return;
    // Two bytes per sample, so 480 samples make 960 bytes; the conversion below fills all of them,
    // so no clearing is needed.
    QByteArray chunk(static_cast<qsizetype>(samples.size() * 2), Qt::Uninitialized);
    qToLittleEndian<std::int16_t>(samples.data(), static_cast<qsizetype>(samples.size()), chunk.data());
    // Each sample counts as one frame.
    core.enqueue(std::move(chunk), static_cast<std::int64_t>(samples.size()));
}

} // namespace

void tearDownEngine(AudioCaptureEngine &engine)
{
    engine.removeTap();
    engine.stop();
}

// Must run before the core's stopAccepting() or finish(), since enqueue() discards whatever comes
// after either.
void deliverResamplerTail(AudioRecorder::StartedStreamingEngine &streaming)
{
    auto tail = streaming.converter->drain();
    if (!tail) // a failed drain loses the tail only; the stream still ends cleanly
        return;
    enqueueSamples(*streaming.core, *tail);
}

// The engine comes first because the file is created in its input format. Capture starts last,
// once the file, the tap and the change handler are in place.
Result<std::shared_ptr<AudioRecorder::StartedFileEngine>, EngineStartFailure> startFileEngine(
    AudioCaptureBackend &backend, const AudioRecordingOptions &options, const AudioRecorder::FolderProvider &folder,
    async::WallTime now, AudioTapObserver tapObserver)
{
    auto made = backend.makeEngine();
    if (!made)
        return fail(EngineStartFailure{made.error()});
    auto engine = std::move(*made);
    const PcmFormat input = engine->inputFormat();

    auto directory = folder();
    if (!directory)
        return fail(EngineStartFailure{directory.error().describe()});
    // Two starts within one millisecond get the same name; the second takes a suffix.
    const std::string name = recordingFileName(now);
    // Starts as a failure with empty text, which survives only if the loop finds every name taken;
    // the check after the loop tells that apart from a creation error.
    Result<std::unique_ptr<WavFileWriter>, std::string> writer = fail(std::string());
    // The first attempt uses the plain name, later ones put a number before the last four
    // characters, so "a.wav" becomes "a-2.wav". This counts on a name that ends in a dot and three
    // letters.
    for (int attempt = 1; attempt <= 100; ++attempt) {
        std::string candidate = name;
        if (attempt > 1)
            candidate.insert(candidate.size() - 4, "-" + std::to_string(attempt));
        const auto url = *directory / candidate;
        std::error_code ignored; // a failed probe just means we try to create it
        // symlink_status does not follow links, so a dangling link also counts as a taken name.
        if (std::filesystem::exists(std::filesystem::symlink_status(url, ignored)))
            continue;
        writer = WavFileWriter::create(url, input);
        // Leaves the loop whether or not creation worked: only a taken name leads to another
        // attempt.
        break;
    }
    if (!writer)
        return fail(EngineStartFailure{writer.error().empty() ? "No free recording file name" : writer.error()});

    std::optional<EnergyVADConfig> vad;
    if (options.enableVAD)
        vad = options.vadConfig;
    auto core = std::make_shared<AudioRecorder::FileCore>(std::move(*writer), vad);
    auto relay = std::make_shared<AudioRecorder::InterruptionRelay>();

    // The closure shares ownership of the core with the result. The observer gets every buffer,
    // including those the gate drops or a write error shuts out.
    engine->installTap(AudioRecorder::kTapBufferFrames, [core, tapObserver](const PcmBufferView &buffer) {
        core->handle(buffer);
        if (tapObserver)
            tapObserver(buffer);
    });
    engine->setConfigurationChangeHandler(
        [relay] { relay->report(AudioCaptureInterruptionReason::engineConfigurationChanged, std::nullopt); });
    if (auto started = engine->start(); !started) {
        // The tap goes first so that no buffer arrives for the file being closed, and the file is
        // closed before it is removed.
        tearDownEngine(*engine);
        core->close();
        std::error_code ignored; // removal never fails the operation
        std::filesystem::remove(core->url(), ignored);
        return fail(EngineStartFailure{started.error()});
    }
    auto result = std::make_shared<AudioRecorder::StartedFileEngine>();
    result->engine = std::move(engine);
    result->core = std::move(core);
    result->relay = std::move(relay);
    return result;
}

// Same order as the file start, but the tap converts to the live sample rate and feeds a sender
// instead of a file.
Result<std::shared_ptr<AudioRecorder::StartedStreamingEngine>, EngineStartFailure> startStreamingEngine(
    AudioCaptureBackend &backend, const AudioRecordingOptions &options, PcmChunkSender sender,
    AudioTapObserver tapObserver)
{
    auto made = backend.makeEngine();
    if (!made)
        return fail(EngineStartFailure{made.error()});
    auto engine = std::move(*made);
    const PcmFormat input = engine->inputFormat();
    auto converter = Pcm16StreamConverter::make(input, kLivePcmSampleRate);
    if (!converter)
        return fail(EngineStartFailure{converter.error()});
    auto core = std::make_shared<AudioStreamingCore>(std::move(sender), kLivePcmSampleRate);
    auto relay = std::make_shared<AudioRecorder::InterruptionRelay>();
    // Shared between the tap, which converts with it, and the result, through which
    // deliverResamplerTail() drains it.
    std::shared_ptr<Pcm16StreamConverter> conversion = std::move(*converter);

    engine->installTap(AudioRecorder::kTapBufferFrames, [core, conversion, tapObserver](const PcmBufferView &buffer) {
        // The observer comes before the checks, so it also sees empty buffers and those that
        // arrive after the stream has finished.
        if (tapObserver)
            tapObserver(buffer);
        // enqueue() would discard the samples of a finished stream anyway; this saves the
        // conversion.
        if (core->isFinished() || buffer.frameLength() == 0)
            return;
        auto converted = conversion->convert(buffer);
        if (!converted) // a failed conversion loses this buffer only
            return;
        enqueueSamples(*core, *converted);
    });
    engine->setConfigurationChangeHandler(
        [relay] { relay->report(AudioCaptureInterruptionReason::engineConfigurationChanged, std::nullopt); });
    if (auto started = engine->start(); !started) {
        tearDownEngine(*engine);
        // Ends the sender's stream, so that its receiver is not left with an open one after a
        // failed start.
        core->finish();
        return fail(EngineStartFailure{started.error()});
    }
    // The values are matched by position and must follow the field order of
    // StartedStreamingEngine.
    auto result = std::make_shared<AudioRecorder::StartedStreamingEngine>(AudioRecorder::StartedStreamingEngine{
        std::move(engine), std::move(core), options, std::move(relay), std::move(conversion)});
    return result;
}

} // namespace recorder_detail

} // namespace quillo::audio
