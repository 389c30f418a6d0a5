#pragma once
// Reads the system's default input device (which one, its name, identifier,
// nominal rate and channel count) and tells an observer when it changes. A thin
// layer over the capture backend; callable from any thread.
#include <functional>
#include <memory>
#include <optional>

#include "quillo/audio/AudioCaptureBackend.h"
#include "quillo/audio/AudioInputDeviceSnapshot.h"

namespace quillo::audio {

class DefaultInputDeviceMonitor {
public:
    explicit DefaultInputDeviceMonitor(std::shared_ptr<AudioCaptureBackend> backend);

    std::optional<AudioDeviceId> currentDefaultInputDeviceID() const;
    // Always gives a snapshot; unreadable fields are "Unknown Default Input",
    // no uid, rate 0, channels 0.
    AudioInputDeviceSnapshot snapshot(const AudioDeviceId &device) const;
    // The snapshot of the current default input, or none without one.
    std::optional<AudioInputDeviceSnapshot> currentDefaultSnapshot() const;

    // One live registration of a listener on the default input. onChange gets the
    // new default's snapshot, or none when there is no default input; it runs
    // on the backend's notification thread, never necessarily the main thread.
    class Observer {
    public:
        using OnChange = std::function<void(std::optional<AudioInputDeviceSnapshot>)>;

        // None when the listener cannot be registered.
        static std::unique_ptr<Observer> make(const DefaultInputDeviceMonitor &monitor, OnChange onChange);
        ~Observer() { cancel(); }
        Observer(const Observer &) = delete;
        Observer &operator=(const Observer &) = delete;

        // Removes the listener; idempotent. After it returns onChange is not called.
        void cancel();
        bool isActive() const { return m_registration != nullptr; }

    private:
        struct Shared;
        Observer() = default;
        std::shared_ptr<Shared> m_shared;
        std::unique_ptr<AudioDeviceObservation> m_registration;
    };

    const std::shared_ptr<AudioCaptureBackend> &backend() const { return m_backend; }

private:
    std::shared_ptr<AudioCaptureBackend> m_backend;
};

} // namespace quillo::audio
