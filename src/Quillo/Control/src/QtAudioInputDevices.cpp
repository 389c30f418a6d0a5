#include "quillo/control/QtAudioInputDevices.h"

#include <QAudioDevice>
#include <QMediaDevices>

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
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull())
        return std::nullopt;
    return device.id().toStdString();
}

} // namespace quillo::control
