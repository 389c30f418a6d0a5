#pragma once
// The platform's microphone as the recorder sees it: the default input device,
// a listener for changes of it, whether the audio system accepts us as a
// client, and capture engines.
//
// A backend is shared by the recorder, the device monitor and the permission;
// every operation may be called from any thread. An engine belongs to one
// capture: it is made and started on a background thread, torn down on the main
// thread, and calls its tap on its own capture thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "quillo/audio/AudioInputDeviceSnapshot.h"
#include "quillo/audio/PcmBuffer.h"
#include "quillo/bridge/Result.h"

namespace quillo::audio {

// Identifies one input device for as long as the audio system knows it.
using AudioDeviceId = std::string;

class AudioCaptureEngine {
public:
    // Called with every captured buffer, on the capture thread. The view is
    // valid only during the call.
    using TapBlock = std::function<void(const PcmBufferView &)>;

    virtual ~AudioCaptureEngine() = default;

    // The format of the buffers the tap receives (the input's own rate and channels).
    virtual PcmFormat inputFormat() const = 0;
    // Installs the tap; buffers of `bufferFrames` frames are delivered once started.
    virtual void installTap(std::uint32_t bufferFrames, TapBlock tap) = 0;
    // Hands the tap what the engine holds that has not reached it yet (the
    // end of a buffer still filling, as a shorter buffer), before a stop that
    // keeps the end of the audio; returns when the tap has had it. Nothing
    // by default, for an engine that holds nothing back.
    virtual void drainTap() {}
    // After this returns the tap is not called again, and a call in progress
    // has finished; idempotent.
    virtual void removeTap() = 0;
    // Opens the device and starts capturing. The error is a description text.
    virtual Result<void, std::string> start() = 0;
    // Stops capturing and releases the device; idempotent.
    virtual void stop() = 0;
    // Called, on any thread, when the running engine's configuration changes
    // under it (its device failed, was reconfigured or went away). Set before start().
    virtual void setConfigurationChangeHandler(std::function<void()> handler) = 0;
};

// A live listener registration; destroying it removes the listener.
class AudioDeviceObservation {
public:
    virtual ~AudioDeviceObservation() = default;
};

enum class MicrophoneAccess { granted, denied };

class AudioCaptureBackend {
public:
    virtual ~AudioCaptureBackend() = default;

    // The default input device, or none when the system has none.
    virtual std::optional<AudioDeviceId> defaultInputDevice() = 0;
    // What is known about a device; unreadable fields get their "unknown" values.
    virtual AudioInputDeviceSnapshot describeInputDevice(const AudioDeviceId &device) = 0;
    // Calls `onChange` (on any thread) whenever the default input or the device
    // list changes. None when the listener cannot be registered.
    virtual std::unique_ptr<AudioDeviceObservation> observeInputDevices(std::function<void()> onChange) = 0;

    // Whether the audio system accepts this application as a client, which is
    // all a microphone permission can mean here: granted when it does, denied
    // when it refuses or cannot be reached. Devices play no part; a missing or busy input fails the
    // engine's start instead. May block for a short while.
    virtual MicrophoneAccess probeMicrophoneAccess() = 0;

    // A new engine on the current default input. The error is a description text.
    virtual Result<std::unique_ptr<AudioCaptureEngine>, std::string> makeEngine() = 0;
};

} // namespace quillo::audio
