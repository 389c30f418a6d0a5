#pragma once
// Audio input devices set by the test.
#include "quillo/control/AudioInputDevices.h"

namespace quillo::control::fakes {

class FakeAudioInputDevices final : public AudioInputDevices {
public:
    std::vector<AudioInputDevice> devices;
    std::optional<std::string> defaultId;

    std::vector<AudioInputDevice> inputDevices() override { return devices; }
    std::optional<std::string> defaultInputDeviceId() override { return defaultId; }
};

} // namespace quillo::control::fakes
