/*
 * Gathers prefill timings in process-wide state: stage and job totals under one mutex, work times
 * and tile counts in atomics that are added to without locking. Switching profiling on also
 * switches on the pool's timing, which the job figures are read from. Taking the profile returns
 * the totals and restarts them from zero.
 */
#include "quillo/asr/PrefillProfile.h"

#include <atomic>
#include <mutex>

#include "quillo/asr/WorkerPool.h"

namespace quillo::asr {

namespace {

std::atomic<bool> g_on{false};
std::mutex g_mutex; // guards g_profile's stages
PrefillProfile g_profile;
std::array<std::atomic<std::int64_t>, kBlockWorks> g_work{};
std::array<std::atomic<std::int64_t>, 3> g_tileCalls{};

} // namespace

void setPrefillProfiling(bool on)
{
    g_on.store(on, std::memory_order_relaxed);
    WorkerPool::setTiming(on);
}

bool prefillProfiling()
{
    return g_on.load(std::memory_order_relaxed);
}

PrefillProfile takePrefillProfile()
{
    std::lock_guard lock(g_mutex);
    PrefillProfile out = g_profile;
    g_profile = {};
    // The mutex does not cover these counters; exchange reads and clears each in one step, so a
    // concurrent addition lands in this profile or the next.
    for (std::size_t i = 0; i < kBlockWorks; ++i)
        out.workerSeconds[i] = 1e-9 * static_cast<double>(g_work[i].exchange(0));
    for (std::size_t i = 0; i < 3; ++i)
        out.tileCalls[i] = g_tileCalls[i].exchange(0);
    return out;
}

void recordPrefillStage(PrefillStage stage, double seconds)
{
    std::lock_guard lock(g_mutex);
    const auto i = static_cast<std::size_t>(stage);
    g_profile.seconds[i] += seconds;
    ++g_profile.calls[i];
    if (stage == PrefillStage::Whole)
        ++g_profile.forwards;
}

void recordBlockWork(BlockWork work, std::int64_t nanoseconds)
{
    g_work[static_cast<std::size_t>(work)].fetch_add(nanoseconds, std::memory_order_relaxed);
}

void recordPrefillJob(PrefillJob kind)
{
    if (!prefillProfiling())
        return;
    // Holds only the latest job's figures, so call this before the shared pool runs another.
    const WorkerPool::JobTiming t = WorkerPool::shared().lastJobTiming();
    const double threads = WorkerPool::shared().threads();
    std::lock_guard lock(g_mutex);
    PrefillJobFigures &f = g_profile.jobs[static_cast<std::size_t>(kind)];
    ++f.jobs;
    f.wallSeconds += 1e-9 * static_cast<double>(t.wallNs);
    // Thread time available, busy or not: 2 ms of wall time on 8 threads adds 16 ms.
    f.workerSeconds += 1e-9 * static_cast<double>(t.wallNs) * threads;
    f.busySeconds += 1e-9 * static_cast<double>(t.busyNs);
    f.lateSeconds += 1e-9 * static_cast<double>(t.lateNs);
    f.issueSeconds += 1e-9 * static_cast<double>(t.issueNs);
}

void recordTileCall(int tiles)
{
    // One tile counts in slot 0, three in slot 2; other values are dropped.
    if (tiles >= 1 && tiles <= 3)
        g_tileCalls[static_cast<std::size_t>(tiles - 1)].fetch_add(1, std::memory_order_relaxed);
}

} // namespace quillo::asr
