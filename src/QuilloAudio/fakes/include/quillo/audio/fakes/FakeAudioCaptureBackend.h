#pragma once
// A microphone for tests: it replays recorded audio (a WAV file, or samples
// given directly) at its real pace on an injected clock, one tap buffer each
// time the clock has moved on by that buffer's duration. Its default input, the
// permission and failures of each step can be set, a pending engine start can
// be held, and device or configuration changes can be injected.
//
// Thread-safe. Taps run on the thread that advances the clock; device change
// listeners run on the thread that changes the device.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quillo/async/Clock.h"
#include "quillo/audio/AudioCaptureBackend.h"

namespace quillo::audio::fakes {

class FakeAudioCaptureBackend final : public AudioCaptureBackend {
public:
    explicit FakeAudioCaptureBackend(async::Clock &clock);
    ~FakeAudioCaptureBackend() override;

    // What the engines replay: interleaved float samples in `format` (float32,
    // interleaved). After the last sample the input goes quiet (no more buffers).
    void setRecording(PcmFormat format, std::vector<float> interleaved);
    // Reads a sound file (any format libsndfile reads) as the recording.
    Result<void, std::string> loadRecording(const std::filesystem::path &file);

    // The default input; none means the system has no input device.
    void setDefaultInput(std::optional<AudioInputDeviceSnapshot> device);
    // Changes the default input and tells the listeners, as a plug or unplug would.
    void changeDefaultInput(std::optional<AudioInputDeviceSnapshot> device);
    // Makes every running engine report a configuration change.
    void triggerConfigurationChange();

    // The sound server's answer to the permission probe; the devices do not change it.
    void setMicrophoneAccess(MicrophoneAccess access);
    void failNextMakeEngine(std::string message);
    void failNextStart(std::string message);
    void setObservationFails(bool fails);

    // While held, engine starts block until released (or until the backend goes away).
    void holdStarts();
    void releaseStarts();
    // Starts now waiting on the hold.
    int heldStarts() const;

    // While held, probes block until released (or until the backend goes
    // away), as a sound server that is slow to answer.
    void holdProbes();
    void releaseProbes();
    // Probes now waiting on the hold.
    int heldProbes() const;

    int enginesMade() const;
    int runningEngines() const;
    int probes() const;
    int activeObservations() const;
    std::uint32_t lastTapBufferFrames() const;

    // AudioCaptureBackend
    std::optional<AudioDeviceId> defaultInputDevice() override;
    AudioInputDeviceSnapshot describeInputDevice(const AudioDeviceId &device) override;
    std::unique_ptr<AudioDeviceObservation> observeInputDevices(std::function<void()> onChange) override;
    MicrophoneAccess probeMicrophoneAccess() override;
    Result<std::unique_ptr<AudioCaptureEngine>, std::string> makeEngine() override;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace quillo::audio::fakes
