#pragma once
// The audio input devices of Qt Multimedia (PulseAudio or PipeWire here); the
// default is the one capture records from, the sound server's default source.
// Main thread; the default asks the server (at most its probe's timeout).
#include "quillo/control/AudioInputDevices.h"

namespace quillo::control {

class QtAudioInputDevices final : public AudioInputDevices {
public:
    std::vector<AudioInputDevice> inputDevices() override;
    std::optional<std::string> defaultInputDeviceId() override;
};

} // namespace quillo::control
