#pragma once
// The microphone through Qt Multimedia (PulseAudio or PipeWire underneath):
// the default input and device list of QMediaDevices, capture engines that run
// a QAudioSource on a capture thread of their own, and the sound server's
// acceptance of the client as the microphone permission.
//
// Construct it on the main thread: device changes are reported there. Every
// other operation may be called from any thread.
#include <memory>

#include "quillo/audio/AudioCaptureBackend.h"
#include "quillo/audio/PulseServerProbe.h"

class QMediaDevices;

namespace quillo::audio {

class QtAudioCaptureBackend final : public AudioCaptureBackend {
public:
    QtAudioCaptureBackend();
    ~QtAudioCaptureBackend() override;

    std::optional<AudioDeviceId> defaultInputDevice() override;
    AudioInputDeviceSnapshot describeInputDevice(const AudioDeviceId &device) override;
    std::unique_ptr<AudioDeviceObservation> observeInputDevices(std::function<void()> onChange) override;
    MicrophoneAccess probeMicrophoneAccess() override;
    Result<std::unique_ptr<AudioCaptureEngine>, std::string> makeEngine() override;

private:
    std::unique_ptr<QMediaDevices> m_devices;
    PulseServerProbe m_serverProbe;
};

} // namespace quillo::audio
