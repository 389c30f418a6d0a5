#include "quillo/control/QtAudioInputDevices.h"

#include <QAudioDevice>
#include <QMediaDevices>

#include "quillo/audio/PreferredAudioInput.h"
#include "quillo/audio/PulseServerProbe.h"

namespace quillo::control {

std::vector<AudioInputDevice> QtAudioInputDevices::inputDevices()
{
    std::vector<AudioInputDevice> devices;
    for (const QAudioDevice &device : QMediaDevices::audioInputs())
        devices.push_back({device.id().toStdString(), device.description().toStdString()});
    return devices;
}

std::optional<std::string> QtAudioInputDevices::defaultInputDeviceId()
{
    // The capture's own choice: the server's default source, not Qt's default.
    const QAudioDevice device = audio::preferredAudioInput(audio::PulseServerProbe().defaultSourceName());
    if (device.isNull())
        return std::nullopt;
    return device.id().toStdString();
}

} // namespace quillo::control
