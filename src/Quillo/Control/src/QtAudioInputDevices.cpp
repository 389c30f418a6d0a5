#include "quillo/control/QtAudioInputDevices.h"

#include <QAudioDevice>
#include <QMediaDevices>

#include "quillo/audio/PreferredAudioInput.h"
#include "quillo/audio/DefaultSourceCache.h"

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
    // The capture's own choice: the server's default source, not Qt's default,
    // as last answered (the request is served on the main thread).
    const QAudioDevice device = audio::preferredAudioInput(audio::DefaultSourceCache::shared().current());
    if (device.isNull())
        return std::nullopt;
    return device.id().toStdString();
}

} // namespace quillo::control
