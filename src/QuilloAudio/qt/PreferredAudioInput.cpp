/*
 * Picks the audio input whose id equals the server's default source, or Qt's own default when no
 * source is given or none matches.
 */
#include "quillo/audio/PreferredAudioInput.h"

#include <QMediaDevices>

namespace quillo::audio {

QAudioDevice preferredAudioInput(const std::optional<std::string> &serverDefaultSource)
{
    if (serverDefaultSource) {
        for (const auto &device : QMediaDevices::audioInputs())
            if (device.id().toStdString() == *serverDefaultSource)
                return device;
    }
    return QMediaDevices::defaultAudioInput();
}

} // namespace quillo::audio
