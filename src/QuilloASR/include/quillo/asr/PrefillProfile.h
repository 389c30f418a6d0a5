#pragma once
// Where a prefill's time goes (the decoder over several positions), gathered
// only while switched on (the benchmark's breakdown mode; off by default,
// when the prefill pays one flag read per stage): the wall time of each kind
// of work on the prefilling thread, and inside the packed block products the
// workers' time in the input's quantisation, in laying the rows out and in
// the tile kernels, summed over the workers. One thread prefills at a time;
// any thread may switch it or take the figures. No Qt here.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace quillo::asr {

enum class PrefillStage {
    Norms,         // the layers' input and post-attention norms and the final one
    QueryKeyValue, // the query, key and value products
    NormRotate,    // the per-head norms and the rotation of queries and keys
    CacheAppend,   // the keys and values appended to the cache
    Attention,     // the attention proper
    Output,        // the attention's output product
    GateUp,        // the feed-forward block's gate and up products
    Activation,    // the gated activation
    Down,          // the down product
    Residual,      // the residual additions
    Tables,        // the rotation's tables
    Whole,         // the whole forward pass over the positions
};
inline constexpr std::size_t kPrefillStages = 12;

// Work inside the block products' jobs, summed over the workers.
enum class BlockWork {
    Quantise, // the input's quantisation to 8 bits
    Layout,   // the rows laid out for the kernels (codes, scales and biases)
    Tiles,    // the tile kernels' products
    Steps,    // the steps done in the product tasks (norms, rotation, cache, activation, additions)
    Waiting,  // product tasks waiting for the input's quantisation to end
};
inline constexpr std::size_t kBlockWorks = 5;

// The prefill's jobs on the worker pool, by kind, as the pool timed them.
enum class PrefillJob {
    Products, // the block products (with their input's quantisation and the steps done in their tasks)
    Between,  // the pooled passes between the products (rotation, cache, activation, additions)
};
inline constexpr std::size_t kPrefillJobs = 2;

// A kind of job's figures summed over its jobs; the workers' time is each
// job's wall time times the pool's threads, of which the rest of in tasks
// and before the first task is spent waiting at the end.
struct PrefillJobFigures {
    std::int64_t jobs = 0;
    double wallSeconds = 0;   // from publication to the last task's end
    double workerSeconds = 0; // wall time times the pool's threads
    double busySeconds = 0;   // inside tasks, summed over the workers
    double lateSeconds = 0;   // from publication to each worker's first task, summed
    double issueSeconds = 0;  // from the call to the publication
};

struct PrefillProfile {
    std::array<double, kPrefillStages> seconds{};
    std::array<std::int64_t, kPrefillStages> calls{};
    std::array<double, kBlockWorks> workerSeconds{};
    std::int64_t tileCalls[3] = {0, 0, 0}; // tile kernel calls of 1, 2 and 3 tiles
    std::int64_t forwards = 0;             // whole passes recorded
    std::array<PrefillJobFigures, kPrefillJobs> jobs{};
    double operator[](PrefillStage s) const { return seconds[static_cast<std::size_t>(s)]; }
    double operator[](BlockWork w) const { return workerSeconds[static_cast<std::size_t>(w)]; }
};

// Switching it on switches the pool's job timing on too (off with it).
void setPrefillProfiling(bool on);
bool prefillProfiling();
// The figures gathered since the last call, and a fresh start.
PrefillProfile takePrefillProfile();

void recordPrefillStage(PrefillStage stage, double seconds);
// From any worker.
void recordBlockWork(BlockWork work, std::int64_t nanoseconds);
void recordTileCall(int tiles);
// The last job the calling thread issued to the pool, as the pool timed it,
// when the gathering is on.
void recordPrefillJob(PrefillJob kind);

inline std::int64_t prefillProfileNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Times the stretch of its lifetime as one stage, when the gathering is on.
class PrefillStageTimer {
public:
    explicit PrefillStageTimer(PrefillStage stage)
        : m_stage(stage), m_start(prefillProfiling() ? prefillProfileNanoseconds() : -1)
    {
    }
    ~PrefillStageTimer()
    {
        if (m_start >= 0)
            recordPrefillStage(m_stage, 1e-9 * static_cast<double>(prefillProfileNanoseconds() - m_start));
    }
    PrefillStageTimer(const PrefillStageTimer &) = delete;
    PrefillStageTimer &operator=(const PrefillStageTimer &) = delete;

private:
    PrefillStage m_stage;
    std::int64_t m_start;
};

} // namespace quillo::asr
