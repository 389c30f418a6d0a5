#pragma once
// Where a decoding step's time goes, gathered only while switched on (the
// benchmark's breakdown mode; off by default, when a step pays one flag read
// per job): per kind of work, the pool jobs' wall time, the bytes of weights
// they read, and how long their workers started late or waited at a job's
// end. One decoding thread records; any thread may switch it or take the
// figures. No Qt here.
#include <array>
#include <cstdint>

#include "quillo/asr/WorkerPool.h"

namespace quillo::asr {

enum class DecodeStage {
    QueryKeyValue, // the query, key and value products with the attention of their heads (and the output product, when a part of their job)
    Output,        // the attention's output product, when a job of its own
    GateUp,        // the feed-forward block's gate and up products (and the down product, when a part of their job)
    Down,          // its down product, when a job of its own
    Head,          // the vocabulary product (the input's quantisation included)
    Argmax,        // the choice of the token from the logits
    Step,          // a whole step: the embedding, the layers and the head
};
inline constexpr std::size_t kDecodeStages = 7;

struct DecodeStageFigures {
    std::int64_t jobs = 0;
    double wallSeconds = 0;
    double bytes = 0;          // weights read
    double workerSeconds = 0;  // wall time times the workers that took part
    double busySeconds = 0;    // inside tasks, summed over the workers
    double lateSeconds = 0;    // before each worker's first task, summed
    double issueSeconds = 0;   // in the pool before the job was published
    std::int64_t shortJobs = 0; // jobs that ran on fewer workers than the pool has
    // Of the time in tasks, the waits of workers done with a job's first
    // part for the others' (its second part needs all of it), summed.
    double partWaitSeconds = 0;
};

struct DecodeProfile {
    std::array<DecodeStageFigures, kDecodeStages> stages{};
    double attentionSeconds = 0; // inside the query/key/value jobs, the attention proper, summed over the workers
    const DecodeStageFigures &operator[](DecodeStage s) const { return stages[static_cast<std::size_t>(s)]; }
};

// Switches the gathering (and the pool's job timing) on or off.
void setDecodeProfiling(bool on);
inline bool decodeProfiling() { return WorkerPool::timing(); }
// The figures gathered since the last call, and a fresh start.
DecodeProfile takeDecodeProfile();

// Records one stretch of work (a pool job, with the pool's timing of it, when `job`).
void recordDecodeStage(DecodeStage stage, double wallSeconds, double bytes, const WorkerPool::JobTiming *job);
void recordAttentionSeconds(double seconds);
void recordPartWaitSeconds(DecodeStage stage, double seconds);

// Seconds on the steady clock, for the stretches above.
double decodeProfileNow();

// Times the stretch of work of its lifetime as one stage, when the gathering
// is on; a job's figures are the pool's last job's (the stretch's last).
class DecodeStageTimer {
public:
    DecodeStageTimer(DecodeStage stage, bool job)
        : m_stage(stage), m_job(job), m_start(decodeProfiling() ? decodeProfileNow() : -1)
    {
    }
    ~DecodeStageTimer()
    {
        if (m_start < 0)
            return;
        const WorkerPool::JobTiming timing = WorkerPool::shared().lastJobTiming();
        recordDecodeStage(m_stage, decodeProfileNow() - m_start, m_bytes, m_job ? &timing : nullptr);
    }
    DecodeStageTimer(const DecodeStageTimer &) = delete;
    DecodeStageTimer &operator=(const DecodeStageTimer &) = delete;
    bool on() const { return m_start >= 0; }
    void addBytes(double bytes) { m_bytes += bytes; }

private:
    DecodeStage m_stage;
    bool m_job;
    double m_start;
    double m_bytes = 0;
};

} // namespace quillo::asr
