#pragma once
// The system's audio input devices as the control API lists them: each
// device's identifier and name, and which one is the default input.
// Implementations: QtAudioInputDevices and, for tests, FakeAudioInputDevices.
// Main thread.
#include <optional>
#include <string>
#include <vector>

namespace quillo::control {

struct AudioInputDevice {
    std::string id;   // stable for as long as the audio system knows the device
    std::string name; // the name the audio system gives it
    friend bool operator==(const AudioInputDevice &, const AudioInputDevice &) = default;
};

class AudioInputDevices {
public:
    virtual ~AudioInputDevices() = default;

    // Every input device, in the audio system's order.
    virtual std::vector<AudioInputDevice> inputDevices() = 0;
    // The identifier of the default input, or nothing when there is none.
    virtual std::optional<std::string> defaultInputDeviceId() = 0;
};

} // namespace quillo::control
