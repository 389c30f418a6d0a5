#pragma once
// The recorder's private parts: the file writer shared with the capture
// thread, what the background starts hand back, and the session monitor.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "quillo/audio/AudioRecorder.h"
#include "quillo/audio/AudioStreamingCore.h"
#include "quillo/audio/EnergyVAD.h"
#include "quillo/audio/Pcm16StreamConverter.h"
#include "quillo/audio/WavFileWriter.h"

namespace quillo::audio {

// The writer of one file recording, shared by the main thread and the capture
// thread. The lock guards the counters, the flags and every write.
struct AudioRecorder::FileCore {
    FileCore(std::unique_ptr<WavFileWriter> writer, std::optional<EnergyVADConfig> vad);

    // On the capture thread: through the gate (when there is one) into the file.
    void handle(const PcmBufferView &buffer);
    void stopAccepting();
    // Closes the file (completing its header); later buffers are ignored.
    void close();

    struct Snapshot {
        std::filesystem::path url;
        double sampleRate;
        int channels;
        std::int64_t framesWritten;
        bool writeError;
    };
    Snapshot snapshot();
    const std::filesystem::path &url() const { return m_url; }

private:
    std::mutex m_lock;
    std::unique_ptr<WavFileWriter> m_file;
    std::filesystem::path m_url;
    PcmFormat m_fileFormat;
    std::optional<EnergyVAD::State> m_vad; // capture thread only
    std::int64_t m_framesWritten = 0;
    bool m_writeError = false;
    bool m_accepting = true;
};

struct AudioRecorder::StartedFileEngine {
    std::unique_ptr<AudioCaptureEngine> engine;
    std::shared_ptr<FileCore> core;
    std::shared_ptr<InterruptionRelay> relay;
};

struct AudioRecorder::StartedStreamingEngine {
    std::unique_ptr<AudioCaptureEngine> engine;
    std::shared_ptr<AudioStreamingCore> core;
    AudioRecordingOptions options;
    std::shared_ptr<InterruptionRelay> relay;
    // Used by the tap on the capture thread; by the main thread only once the
    // tap is removed, to drain it at stop.
    std::shared_ptr<Pcm16StreamConverter> converter;
};

// Carries interruption reports from whatever thread sees them to the session
// monitor's handler. Reports before the monitor is installed, or after it is
// cancelled, are dropped.
struct AudioRecorder::InterruptionRelay {
    using Handler = std::function<void(AudioCaptureInterruptionReason, std::optional<AudioInputDeviceSnapshot>)>;

    void install(Handler handler);
    void cancel();
    void report(AudioCaptureInterruptionReason reason, std::optional<AudioInputDeviceSnapshot> newDefault);

private:
    std::mutex m_mutex;
    Handler m_handler;
};

struct AudioRecorder::SessionMonitor {
    SessionMonitor(AudioCaptureMode m, AudioInputDeviceSnapshot s) : mode(m), snapshot(std::move(s)) {}
    SessionMonitor(const SessionMonitor &) = delete;
    SessionMonitor &operator=(const SessionMonitor &) = delete;

    AudioCaptureMode mode;
    AudioInputDeviceSnapshot snapshot;
    std::shared_ptr<InterruptionRelay> engineObserver;
    std::unique_ptr<DefaultInputDeviceMonitor::Observer> defaultInputObserver;

    void cancel();
    ~SessionMonitor() { cancel(); }
};

struct AudioRecorder::InterruptedCapture {
    AudioCaptureMode mode;
    AudioCaptureInterruptionReason reason;
    AudioInputDeviceSnapshot previousSnapshot;
    std::optional<AudioInputDeviceSnapshot> newDefaultSnapshot;
};

// Lets posted main-thread work find the recorder, or learn it is gone.
struct AudioRecorder::Anchor {
    AudioRecorder *recorder;
};

namespace recorder_detail {

// A background start's failure: the text of engineStartFailed.
struct EngineStartFailure {
    std::string message;
};

Result<std::shared_ptr<AudioRecorder::StartedFileEngine>, EngineStartFailure> startFileEngine(
    AudioCaptureBackend &backend, const AudioRecordingOptions &options, const AudioRecorder::FolderProvider &folder,
    async::WallTime now, AudioTapObserver tapObserver);

Result<std::shared_ptr<AudioRecorder::StartedStreamingEngine>, EngineStartFailure> startStreamingEngine(
    AudioCaptureBackend &backend, const AudioRecordingOptions &options, PcmChunkSender sender,
    AudioTapObserver tapObserver);

// Stops a capture that no one will own: tap off, engine stopped.
void tearDownEngine(AudioCaptureEngine &engine);

// Sends what the resampler still holds to the stream, ahead of its end. Only
// once the tap is removed: the converter then belongs to the caller.
void deliverResamplerTail(AudioRecorder::StartedStreamingEngine &streaming);

} // namespace recorder_detail

} // namespace quillo::audio
