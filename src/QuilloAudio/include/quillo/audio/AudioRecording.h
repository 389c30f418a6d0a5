#pragma once
// The recorder's three faces: file recording, live PCM16 streaming, and the
// deferred system mute. AudioRecorder implements all of them; callers hold the
// one they need. Every operation runs on the main thread.
#include <qcoro/qcorotask.h>

#include <functional>

#include "quillo/audio/AudioRecordingError.h"
#include "quillo/audio/AudioRecordingEvent.h"
#include "quillo/audio/AudioRecordingOptions.h"
#include "quillo/audio/AudioRecordingResult.h"
#include "quillo/audio/PcmBuffer.h"
#include "quillo/audio/PcmChunkStream.h"
#include "quillo/bridge/Result.h"

namespace quillo::audio {

// Receives every captured buffer on the capture thread; the view is valid only
// during the call.
using AudioTapObserver = std::function<void(const PcmBufferView &)>;
// Receives the recorder's events on the main thread.
using AudioEventObserver = std::function<void(const AudioRecordingEvent &)>;

class AudioRecording {
public:
    virtual ~AudioRecording() = default;

    // True while a file recording or a streaming capture runs.
    virtual bool isRecording() const = 0;
    // Read once by each start: changing it affects only the next capture.
    virtual const AudioTapObserver &tapObserver() const = 0;
    virtual void setTapObserver(AudioTapObserver observer) = 0;
    virtual const AudioEventObserver &eventObserver() const = 0;
    virtual void setEventObserver(AudioEventObserver observer) = 0;

    // Starts a WAV recording of the default input.
    virtual QCoro::Task<Result<void, AudioRecordingError>> start(AudioRecordingOptions options) = 0;
    // Ends the recording; the file is complete when this returns.
    virtual Result<AudioRecordingResult, AudioRecordingError> stop() = 0;
    // Ends the recording and removes its file; never fails.
    virtual void cancel() = 0;
};

class AudioStreamingRecording {
public:
    virtual ~AudioStreamingRecording() = default;

    virtual bool isStreaming() const = 0;
    // Starts live capture; the stream carries 16 kHz mono 16-bit little-endian
    // chunks, keeps the newest 128 when its reader lags, never carries an error
    // and ends exactly once (stop, cancel or interruption).
    virtual QCoro::Task<Result<PcmChunkStream, AudioRecordingError>> startStreamingPCM16(
        AudioRecordingOptions options) = 0;
    virtual Result<void, AudioRecordingError> stopStreaming() = 0;
    virtual void cancelStreaming() = 0;
};

class SystemAudioMuteControlling {
public:
    virtual ~SystemAudioMuteControlling() = default;
    // Mutes now when the latest start asked for it (used after a deferred mute);
    // a second call mutes nothing more.
    virtual QCoro::Task<Result<void, AudioRecordingError>> armSystemAudioMuteIfNeeded() = 0;
};

} // namespace quillo::audio
