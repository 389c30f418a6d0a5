#pragma once
// The audio input devices of Qt Multimedia (PulseAudio or PipeWire here).
// Main thread.
#include "quillo/control/AudioInputDevices.h"

namespace quillo::control {

class QtAudioInputDevices final : public AudioInputDevices {
public:
    std::vector<AudioInputDevice> inputDevices() override;
    std::optional<std::string> defaultInputDeviceId() override;
};

} // namespace quillo::control
