/*
 * Adds up decoding figures per stage in one global profile, guarded by a mutex so that any thread
 * may record. The switch only turns the worker pool's timing on or off; the record functions add
 * whatever they are given.
 */
#include "quillo/asr/DecodeProfile.h"

#include <chrono>
#include <mutex>
#include <utility>

namespace quillo::asr {

namespace {

std::mutex g_lock;
DecodeProfile g_profile;

} // namespace

void setDecodeProfiling(bool on)
{
    WorkerPool::setTiming(on);
}

DecodeProfile takeDecodeProfile()
{
    std::lock_guard lock(g_lock);
    // Reading and resetting under one lock means no record is lost or counted twice between two
    // takes.
    return std::exchange(g_profile, DecodeProfile{});
}

void recordDecodeStage(DecodeStage stage, double wallSeconds, double bytes, const WorkerPool::JobTiming *job)
{
    std::lock_guard lock(g_lock);
    DecodeStageFigures &f = g_profile.stages[static_cast<std::size_t>(stage)];
    ++f.jobs;
    f.wallSeconds += wallSeconds;
    f.bytes += bytes;
    if (job) {
        // Time available across the job's workers: 2 ms of wall time with 4 workers adds 0.008 s,
        // against which the busy seconds can be compared.
        f.workerSeconds += static_cast<double>(job->wallNs) * job->workers / 1e9;
        f.busySeconds += static_cast<double>(job->busyNs) / 1e9;
        f.lateSeconds += static_cast<double>(job->lateNs) / 1e9;
        f.issueSeconds += static_cast<double>(job->issueNs) / 1e9;
        if (job->workers < WorkerPool::shared().threads())
            ++f.shortJobs;
    }
}

void recordAttentionSeconds(double seconds)
{
    std::lock_guard lock(g_lock);
    g_profile.attentionSeconds += seconds;
}

void recordPartWaitSeconds(DecodeStage stage, double seconds)
{
    std::lock_guard lock(g_lock);
    g_profile.stages[static_cast<std::size_t>(stage)].partWaitSeconds += seconds;
}

double decodeProfileNow()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace quillo::asr
