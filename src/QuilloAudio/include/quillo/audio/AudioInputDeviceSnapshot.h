#pragma once
// What was known about the default input device at one moment. A plain value,
// safe to copy between threads.
#include <optional>
#include <string>

namespace quillo::audio {

struct AudioInputDeviceSnapshot {
    AudioInputDeviceSnapshot(std::string deviceName, std::optional<std::string> deviceUid, double sampleRate,
                             int channelCount)
        : name(std::move(deviceName)), uid(std::move(deviceUid)), nominalSampleRate(sampleRate),
          inputChannelCount(channelCount)
    {
    }

    // Shown when the device's name cannot be read.
    static constexpr const char *kUnknownName = "Unknown Default Input";

    std::string name;
    std::optional<std::string> uid; // persistent identifier; none when it could not be read
    double nominalSampleRate;       // Hz; 0 when unknown
    int inputChannelCount;          // over all input streams; 0 when unknown

    // All four fields compared exactly; an absent uid equals only an absent uid.
    friend bool operator==(const AudioInputDeviceSnapshot &, const AudioInputDeviceSnapshot &) = default;
};

} // namespace quillo::audio
