/*
 * Finds the default input device and its description through a shared capture backend, and lets an
 * Observer report changes. On a device notification the listener looks the default up afresh and
 * passes the snapshot, or nothing if there is no default, to the callback.
 */
#include "quillo/audio/DefaultInputDeviceMonitor.h"

#include <mutex>

namespace quillo::audio {

DefaultInputDeviceMonitor::DefaultInputDeviceMonitor(std::shared_ptr<AudioCaptureBackend> backend)
    : m_backend(std::move(backend))
{
}

std::optional<AudioDeviceId> DefaultInputDeviceMonitor::currentDefaultInputDeviceID() const
{
    auto device = m_backend->defaultInputDevice();
    // An empty id counts as having no default device.
    if (device && device->empty())
        return std::nullopt;
    return device;
}

AudioInputDeviceSnapshot DefaultInputDeviceMonitor::snapshot(const AudioDeviceId &device) const
{
    return m_backend->describeInputDevice(device);
}

std::optional<AudioInputDeviceSnapshot> DefaultInputDeviceMonitor::currentDefaultSnapshot() const
{
    if (auto device = currentDefaultInputDeviceID())
        return snapshot(*device);
    return std::nullopt;
}

// The listener may be running on the notification thread while cancel() runs;
// the mutex makes cancel() wait for it and keeps it from starting again.
struct DefaultInputDeviceMonitor::Observer::Shared {
    std::mutex mutex;
    bool active = true;
    OnChange onChange;
    DefaultInputDeviceMonitor monitor;
    explicit Shared(DefaultInputDeviceMonitor m) : monitor(std::move(m)) {}
};

std::unique_ptr<DefaultInputDeviceMonitor::Observer> DefaultInputDeviceMonitor::Observer::make(
    const DefaultInputDeviceMonitor &monitor, OnChange onChange)
{
    auto shared = std::make_shared<Shared>(monitor);
    shared->onChange = std::move(onChange);
    // The listener holds a weak reference, so its registration does not keep Shared alive.
    std::weak_ptr<Shared> weak = shared;
    auto registration = monitor.backend()->observeInputDevices([weak] {
        auto s = weak.lock();
        if (!s)
            return;
        // Held during the callback, which therefore must not cancel its own observer: that would
        // deadlock.
        std::lock_guard lock(s->mutex);
        if (!s->active)
            return;
        s->onChange(s->monitor.currentDefaultSnapshot());
    });
    // Callers get null when the backend gives no registration.
    if (!registration)
        return nullptr;
    std::unique_ptr<Observer> observer(new Observer());
    observer->m_shared = std::move(shared);
    observer->m_registration = std::move(registration);
    return observer;
}

void DefaultInputDeviceMonitor::Observer::cancel()
{
    if (!m_registration)
        return;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->active = false;
    }
    // Released outside the lock: if the release waits for a running listener, that listener can
    // still take the mutex and finish.
    m_registration.reset();
}

} // namespace quillo::audio
