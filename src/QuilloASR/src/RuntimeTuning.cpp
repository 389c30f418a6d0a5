/*
 * Derives a memory budget from installed memory and any cgroup limit, applies its cache part to
 * the shared buffer cache, and reads the current memory use of the process. applyBudgetPolicy()
 * runs the chain: deviceMemoryInfo() probes the machine, budgetProfile() does the arithmetic, and
 * the result goes to BufferCache, to the log and back to the caller. WiredMemoryManager stands
 * apart from that chain as a mutex-guarded ledger of tickets, each counted under the policy it was
 * opened with.
 */
#include "quillo/asr/RuntimeTuning.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>

#include "quillo/asr/BufferCache.h"
#include "quillo/bridge/InstalledMemory.h"

namespace quillo::asr {

// WiredMemoryManager -----------------------------------------------------------

WiredMemoryManager &WiredMemoryManager::shared()
{
    static WiredMemoryManager manager;
    return manager;
}

void WiredMemoryManager::start(const Uuid &id, std::int64_t bytes, const Uuid &policy, WiredTicketKind kind)
{
    std::lock_guard lock(m_mutex);
    // A repeated id replaces its ticket instead of adding a second one, and a negative size counts
    // as 0 so that it cannot lower the sum in wiredBytes().
    m_tickets[id] = Ticket{std::max<std::int64_t>(bytes, 0), policy, kind};
}

void WiredMemoryManager::end(const Uuid &id, const Uuid &policy)
{
    std::lock_guard lock(m_mutex);
    // Only the policy a ticket was opened with can close it. An unknown id or another policy
    // leaves the ledger unchanged, so a second end() does nothing.
    if (auto it = m_tickets.find(id); it != m_tickets.end() && it->second.policy == policy)
        m_tickets.erase(it);
}

std::int64_t WiredMemoryManager::wiredBytes(const Uuid &policy) const
{
    std::lock_guard lock(m_mutex);
    std::int64_t sum = 0;
    for (const auto &[id, ticket] : m_tickets)
        if (ticket.policy == policy)
            sum += ticket.bytes;
    return sum;
}

std::size_t WiredMemoryManager::openTickets() const
{
    std::lock_guard lock(m_mutex);
    return m_tickets.size();
}

namespace RuntimeTuning {

namespace {

constexpr std::int64_t k768MiB = 768 * kMiB;
constexpr std::int64_t k192MiB = 192 * kMiB;
constexpr std::int64_t k256MiB = 256 * kMiB;
constexpr std::int64_t k512MiB = 512 * kMiB;

std::int64_t scaled(std::int64_t bytes, double factor)
{
    return static_cast<std::int64_t>(static_cast<double>(bytes) * factor);
}

// The first number of a one-line file ("max" and unreadable files give nothing).
std::optional<std::int64_t> readLimit(const char *path)
{
    std::ifstream in(path);
    std::string text;
    // stoll would accept a sign and ignore trailing text, so the whole word has to be digits
    // before it gets there.
    if (!(in >> text) || text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    try {
        return std::stoll(text);
    } catch (const std::exception &) {
        return std::nullopt; // out of range: no usable limit
    }
}

// A "VmRSS:   1234 kB" line of /proc/self/status, in bytes.
std::int64_t statusBytes(std::string_view key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        // The key carries its colon, so the prefix test matches one whole field name.
        if (!line.starts_with(key))
            continue;
        const auto digits = line.find_first_of("0123456789");
        if (digits == std::string::npos)
            return 0;
        // stoll stops at the blank before the unit: 1234 kB gives 1234 * 1024 = 1263616 bytes.
        return std::stoll(line.substr(digits)) * 1024;
    }
    return 0;
}

std::string megabytes(std::int64_t bytes)
{
    return std::to_string(bytes / kMiB) + " MB";
}

} // namespace

const Uuid &inferenceWiredPolicy()
{
    static const Uuid policy = *Uuid::parse("A1B2C3D4-E5F6-7890-ABCD-EF1234567890");
    return policy;
}

RuntimeBudgetProfile budgetProfile(const DeviceMemoryInfo &device)
{
    const std::int64_t ws = device.recommendedWorkingSetBytes;
    const std::int64_t ram = std::max<std::int64_t>(device.physicalMemoryBytes, 0);
    // With 16 GiB installed and a 2 GiB working set, f is min(8 GiB, 1.5 GiB) = 1536 MiB. That
    // gives memory 1536 MiB, cache min(384, 256) = 256 MiB and wired min(1536, 1433) = 1433 MiB.
    const std::int64_t f = std::min(scaled(ram, 0.5), scaled(ws, 0.75));
    const std::int64_t memory = f > k768MiB ? f : k768MiB;
    // The two branches meet at f = 768 MiB, where f / 4 is also 192 MiB, so the cache limit does
    // not jump there.
    const std::int64_t cache = f < k768MiB ? k192MiB : std::min(f / 4, k256MiB);
    std::int64_t wired = std::min(memory, scaled(ws, 0.7));
    if (wired <= k512MiB)
        wired = k512MiB;
    return {memory, cache, wired, ws, ram};
}

DeviceMemoryInfo deviceMemoryInfo()
{
    const std::int64_t ram = static_cast<std::int64_t>(machine::installedMemoryBytes());
    // Starts from installed memory and only goes down, so a missing cgroup file or a limit above
    // the installed amount changes nothing.
    std::int64_t workingSet = ram;
    for (const char *path : {"/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory/memory.limit_in_bytes"})
        if (auto limit = readLimit(path); limit && *limit > 0)
            workingSet = std::min(workingSet, *limit);
    return {workingSet, ram};
}

RuntimeBudgetProfile applyBudgetPolicy(const DeviceMemoryInfo &device, const LogSink &log, std::atomic<bool> &reported)
{
    const RuntimeBudgetProfile profile = budgetProfile(device);
    // The tensors keep freed buffers up to the cache limit; the CPU tensor
    // backend allocates through the system allocator, with no allocation
    // limit or wired memory to set.
    BufferCache::shared().setLimit(profile.cacheLimitBytes);
    // exchange() sets the flag in one step, so of several threads just one logs.
    if (!reported.exchange(true) && log)
        log("Memory budget: memory limit " + megabytes(profile.memoryLimitBytes) + ", cache limit " +
            megabytes(profile.cacheLimitBytes) + ", wired " + megabytes(profile.wiredLimitBytes) +
            "; the cache limit is applied, the CPU tensor backend has no memory or wired limits");
    return profile;
}

RuntimeBudgetProfile applyBudgetPolicy(const LogSink &log)
{
    static std::atomic<bool> reported{false};
    return applyBudgetPolicy(deviceMemoryInfo(), log, reported);
}

RuntimeMemorySnapshot captureMemorySnapshot()
{
    return {statusBytes("VmRSS:"), BufferCache::shared().heldBytes(), statusBytes("VmHWM:")};
}

} // namespace RuntimeTuning

} // namespace quillo::asr
