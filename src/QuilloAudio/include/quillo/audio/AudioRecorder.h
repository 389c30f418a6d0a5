#pragma once
// The application's one microphone recorder. It records the default input into
// a WAV file (through the energy gate when asked) or streams it as 16 kHz mono
// PCM16; around either capture it checks the microphone permission, mutes the
// system output when asked, reports the device in a start event, and stops a
// capture by itself when the engine's configuration or the default input
// changes.
//
// Main thread only. Engines are made and started on a worker thread; the
// capture thread runs the file writer, the conversion and the tap observer.
// Starts are counted by generation: a start whose generation is no longer the
// latest tears its engine down when it comes up, so an engine is never left
// running without the recorder holding it.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "quillo/async/Clock.h"
#include "quillo/audio/AudioCaptureBackend.h"
#include "quillo/audio/AudioRecording.h"
#include "quillo/audio/DefaultInputDeviceMonitor.h"
#include "quillo/audio/MicrophonePermission.h"
#include "quillo/audio/SystemAudioMuteSession.h"
#include "quillo/bridge/SecureFiles.h"

namespace quillo::audio {

class AudioRecorder final : public AudioRecording, public AudioStreamingRecording, public SystemAudioMuteControlling {
public:
    // Gives the folder for new recordings, creating it (0700) if needed.
    using FolderProvider = std::function<Result<std::filesystem::path, files::FileError>()>;

    struct Environment {
        std::shared_ptr<AudioCaptureBackend> backend;
        SystemAudioMuteSession::MuterFactory makeSystemAudioMuter;
        async::Clock *clock = nullptr;   // names the files; the system clock when null
        FolderProvider recordingsFolder; // "QuilloRecordings" in the private temporary folder when empty
    };

    // Audio frames per tap buffer.
    static constexpr std::uint32_t kTapBufferFrames = 1024;

    explicit AudioRecorder(Environment environment);
    ~AudioRecorder() override;
    AudioRecorder(const AudioRecorder &) = delete;
    AudioRecorder &operator=(const AudioRecorder &) = delete;

    // AudioRecording
    bool isRecording() const override;
    const AudioTapObserver &tapObserver() const override { return m_tapObserver; }
    void setTapObserver(AudioTapObserver observer) override { m_tapObserver = std::move(observer); }
    const AudioEventObserver &eventObserver() const override { return m_eventObserver; }
    void setEventObserver(AudioEventObserver observer) override { m_eventObserver = std::move(observer); }
    QCoro::Task<Result<void, AudioRecordingError>> start(AudioRecordingOptions options) override;
    Result<AudioRecordingResult, AudioRecordingError> stop() override;
    void cancel() override;

    // AudioStreamingRecording
    bool isStreaming() const override;
    QCoro::Task<Result<PcmChunkStream, AudioRecordingError>> startStreamingPCM16(
        AudioRecordingOptions options) override;
    Result<void, AudioRecordingError> stopStreaming() override;
    void cancelStreaming() override;

    // SystemAudioMuteControlling
    QCoro::Task<Result<void, AudioRecordingError>> armSystemAudioMuteIfNeeded() override;

    // The options of the most recent start (defaults before the first).
    const AudioRecordingOptions &options() const { return m_options; }
    // The identifier of the running capture; none when nothing runs.
    std::optional<std::uint64_t> activeCaptureSessionID() const { return m_activeCaptureSessionID; }
    MicrophonePermission &microphonePermission() { return m_permission; }

    struct FileCore;
    struct StartedFileEngine;
    struct StartedStreamingEngine;
    struct InterruptionRelay;
    struct SessionMonitor;
    struct InterruptedCapture;
    struct Anchor;

private:
    void installSessionMonitor(AudioCaptureMode mode, const AudioInputDeviceSnapshot &snapshot,
                               std::uint64_t captureSessionID, const std::shared_ptr<InterruptionRelay> &relay);
    void clearSessionMonitor();
    void handleCaptureInterruption(std::uint64_t captureSessionID, AudioCaptureMode mode,
                                   AudioCaptureInterruptionReason reason, const AudioInputDeviceSnapshot &previous,
                                   const std::optional<AudioInputDeviceSnapshot> &newDefault);
    AudioInputDeviceSnapshot startSnapshot(const AudioCaptureEngine &engine) const;
    void releaseSystemAudioMute();
    void emitEvent(const AudioRecordingEvent &event);
    void tearDownFile(bool removeFile);
    // A stop delivers what the resampler still holds; a cancel or an
    // interruption discards it.
    enum class StreamingTail { deliver, discard };
    void tearDownStreaming(StreamingTail tail);
    // What every capture start does before its engine starts; the start's
    // generation, or the error the start fails with.
    QCoro::Task<Result<std::uint64_t, AudioRecordingError>> beginStart(AudioCaptureMode mode,
                                                                       AudioRecordingOptions options);
    // Records the capture that just started, watches it and announces it.
    void finishStart(AudioCaptureMode mode, const AudioCaptureEngine &engine,
                     const std::shared_ptr<InterruptionRelay> &relay);

    Environment m_env;
    DefaultInputDeviceMonitor m_deviceMonitor;
    MicrophonePermission m_permission;
    SystemAudioMuteSession m_muteSession;
    std::shared_ptr<Anchor> m_anchor;

    std::shared_ptr<StartedFileEngine> m_file;
    std::shared_ptr<StartedStreamingEngine> m_streaming;
    std::unique_ptr<SessionMonitor> m_sessionMonitor;
    std::unique_ptr<InterruptedCapture> m_interruptedCapture;
    std::uint64_t m_streamingStartGeneration = 0;
    std::uint64_t m_fileStartGeneration = 0;
    std::uint64_t m_nextCaptureSessionID = 0;
    std::optional<std::uint64_t> m_activeCaptureSessionID;
    AudioRecordingOptions m_options;
    AudioTapObserver m_tapObserver;
    AudioEventObserver m_eventObserver;
};

} // namespace quillo::audio
