#pragma once
// The recogniser's memory policy: a budget computed from the machine's memory
// (a limit for the tensor library's allocations and for its cache of freed
// buffers, and a size to keep resident while an inference runs), and a scope
// that holds a wired-memory ticket of that size for the length of one
// inference and gives it back exactly once, at once when the inference is
// cancelled. Applying the budget sets the tensors' buffer cache's limit; the
// CPU tensor backend has no allocation or wired limits to set, which is
// reported once per process.
// Thread-safe. No Qt here.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <utility>

#include "quillo/bridge/Uuid.h"

namespace quillo::asr {

inline constexpr std::int64_t kMiB = 1024 * 1024;

struct RuntimeBudgetProfile {
    std::int64_t memoryLimitBytes = 0;
    std::int64_t cacheLimitBytes = 0;
    std::int64_t wiredLimitBytes = 0;
    std::int64_t recommendedWorkingSetBytes = 0;
    std::int64_t physicalMemoryBytes = 0;

    friend bool operator==(const RuntimeBudgetProfile &, const RuntimeBudgetProfile &) = default;
};

// What the device reports of its memory. On this CPU backend the working set
// is the memory the process may use: the physical memory, or the control
// group's limit when that is lower.
struct DeviceMemoryInfo {
    std::int64_t recommendedWorkingSetBytes = 0;
    std::int64_t physicalMemoryBytes = 0; // negative reports count as 0
};

struct RuntimeMemorySnapshot {
    std::int64_t activeBytes = 0; // resident memory of the process
    std::int64_t cacheBytes = 0;  // freed buffers the tensors' cache holds for reuse
    std::int64_t peakBytes = 0;   // the highest resident memory so far
};

enum class WiredTicketKind { Active, Reservation };

// Keeps the tickets of running inferences; under a summing policy the wired
// size wanted is the sum of the policy's tickets.
class WiredMemoryManager {
public:
    static WiredMemoryManager &shared();

    void start(const Uuid &id, std::int64_t bytes, const Uuid &policy, WiredTicketKind kind);
    void end(const Uuid &id, const Uuid &policy);
    std::int64_t wiredBytes(const Uuid &policy) const; // sum of the policy's open tickets
    std::size_t openTickets() const;

private:
    struct Ticket {
        std::int64_t bytes;
        Uuid policy;
        WiredTicketKind kind;
    };
    mutable std::mutex m_mutex;
    std::map<Uuid, Ticket> m_tickets;
};

namespace RuntimeTuning {

using LogSink = std::function<void(std::string_view)>;

// The one summing policy every inference ticket of the process uses.
const Uuid &inferenceWiredPolicy(); // A1B2C3D4-E5F6-7890-ABCD-EF1234567890

// f = min(ram * 0.5, ws * 0.75); memory = max(f, 768 MiB) (f itself when
// larger); cache = 192 MiB when f < 768 MiB, else min(f / 4, 256 MiB);
// wired = min(memory, ws * 0.7), raised to 512 MiB when not above it.
RuntimeBudgetProfile budgetProfile(const DeviceMemoryInfo &device);

// This machine's memory.
DeviceMemoryInfo deviceMemoryInfo();

// The budget of this machine; sets the tensors' buffer cache's limit. The
// other limits cannot be set on the CPU backend: the first call of the
// process says so through `log` (when given).
RuntimeBudgetProfile applyBudgetPolicy(const LogSink &log = {});
// The same for a given device and a given "already reported" flag (tests;
// the shared buffer cache's limit is set all the same).
RuntimeBudgetProfile applyBudgetPolicy(const DeviceMemoryInfo &device, const LogSink &log, std::atomic<bool> &reported);

RuntimeMemorySnapshot captureMemorySnapshot();

// Runs `start`, then `body`, then `end` exactly once: after the body returns
// or throws, or, when `stop` is requested while the body runs, at once on the
// requesting thread (the body is not waited for; its own return then finds
// `end` done).
template <class Body>
auto withCancellationSafeEnd(const std::function<void()> &start, std::function<void()> end, std::stop_token stop,
                             Body &&body)
{
    start();
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto endOnce = [done, end = std::move(end)] {
        if (!done->exchange(true))
            end();
    };
    struct EndAtExit {
        std::function<void()> fn;
        ~EndAtExit() { fn(); }
    } atExit{endOnce};
    std::stop_callback onCancel(stop, endOnce);
    return std::forward<Body>(body)();
}

// Holds a ticket of `bytes` (negative counts as 0) under the inference policy
// with the shared manager while `body` runs.
template <class Body>
auto withInferenceWiredLimit(std::int64_t bytes, std::stop_token stop, Body &&body)
{
    const Uuid id = Uuid::random();
    const std::int64_t size = bytes < 0 ? 0 : bytes;
    WiredMemoryManager &manager = WiredMemoryManager::shared();
    return withCancellationSafeEnd(
        [&] { manager.start(id, size, inferenceWiredPolicy(), WiredTicketKind::Active); },
        [&manager, id] { manager.end(id, inferenceWiredPolicy()); }, std::move(stop), std::forward<Body>(body));
}

} // namespace RuntimeTuning

} // namespace quillo::asr
