#pragma once
// The one pool of worker threads of the tensor work: the packed and float32
// products split their rows over it, and every BLAS call made on it runs on
// the calling worker alone (the BLAS library's own threads are set to one),
// so no second pool ever spins beside it. Sized to the physical cores the
// process may run on (QUILLO_ASR_THREADS overrides). Idle workers spin for
// 400 microseconds after a job (decoding issues jobs back to back), then
// sleep. When other processes keep the processors this one may run on busy,
// a job uses only as many workers as there are processors left (their busy
// time less this process's own, read from the kernel's counts over 100 ms
// or more): a worker that loses its core mid-task holds up the whole job,
// and spinning beside another process's work only makes that likelier. A
// job issued from inside a job, or while another thread's job runs, runs on
// the calling thread. Thread-safe. No Qt here.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

namespace quillo::asr {

class WorkerPool {
public:
    static WorkerPool &shared();

    explicit WorkerPool(int threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    int threads() const { return m_threads; } // workers including the calling thread
    // How many workers (the calling thread included) the next job would use,
    // as far as the pool knows now (it looks at the machine's load at most
    // every 20 ms).
    int workersForNextJob() const { return std::clamp(m_allowed.load(std::memory_order_relaxed), 1, m_threads); }

    // Calls fn(task) for every task in [0, tasks), spread over the pool (the
    // calling thread takes part), and returns when all have run. Tasks are
    // handed out one at a time, so a worker that loses its core to another
    // process delays the job by one task, not by its share.
    template <class Fn>
    void run(std::int64_t tasks, Fn &&fn)
    {
        if (tasks <= 0)
            return;
        auto trampoline = [](void *context, std::int64_t task) { (*static_cast<std::remove_reference_t<Fn> *>(context))(task); };
        dispatch(tasks, trampoline, &fn, nullptr);
    }

    // Memory a worker will read first in a later job: after its last task of
    // a job run with runThenPrefetch, each worker (not the calling thread)
    // asks for its spans into its second-level cache, a slice at a time,
    // and stops as soon as the next job is published. So the time workers
    // would spend waiting for the caller's work between two jobs streams the
    // next job's weights instead.
    struct Span {
        const void *begin = nullptr;
        std::int64_t bytes = 0;
    };
    static constexpr int kPrefetchSpans = 4;
    struct WorkerPrefetch {
        Span spans[kPrefetchSpans];
    };
    // As run(); perWorker[i] is what the worker of index i asks for after
    // its tasks (missing entries ask for nothing). perWorker is copied.
    template <class Fn>
    void runThenPrefetch(std::int64_t tasks, Fn &&fn, const std::vector<WorkerPrefetch> &perWorker)
    {
        if (tasks <= 0)
            return;
        auto trampoline = [](void *context, std::int64_t task) { (*static_cast<std::remove_reference_t<Fn> *>(context))(task); };
        dispatch(tasks, trampoline, &fn, &perWorker);
    }
    // The index of the calling thread's worker (0 for any thread not of the pool).
    static int currentWorker();

    // How the last job issued to the pool spread over its workers, gathered
    // only while timing is switched on (off by default: a profiling aid;
    // when off a task pays one flag read). A job run on the calling thread
    // alone counts as one worker with no late start.
    struct JobTiming {
        int workers = 0;             // threads that ran at least one task, the caller included
        std::int64_t wallNs = 0;     // from the job's publication to its last task's end
        std::int64_t busyNs = 0;     // inside tasks, summed over the workers
        std::int64_t lateNs = 0;     // from publication to each worker's first task, summed
        std::int64_t issueNs = 0;    // from the call to the publication (the wait for workers still leaving the last job)
    };
    static void setTiming(bool on);
    static bool timing() { return s_timing.load(std::memory_order_relaxed); }
    JobTiming lastJobTiming() const { return m_lastTiming; } // the issuing thread's to read

private:
    using TaskFn = void (*)(void *, std::int64_t);
    // Two job slots, used by turns: a worker that woke late for one job still
    // reads that job's slot, which the next job leaves alone (it goes out
    // while workers are still leaving the last one), and the job after that
    // waits until no worker is inside that slot.
    struct Slot {
        TaskFn fn = nullptr;
        void *context = nullptr;
        std::int64_t tasks = 0;
        std::atomic<std::int64_t> next{0};
        std::atomic<std::int64_t> done{0};
        // Timing (only while switched on): each worker adds its figures
        // before it counts its tasks done, so the issuer sees them all.
        std::int64_t publishedNs = 0;
        std::atomic<std::int64_t> busyNs{0}, lateNs{0};
        std::atomic<int> workers{0};
        std::vector<WorkerPrefetch> prefetch; // by worker index
    };
    void dispatch(std::int64_t tasks, TaskFn fn, void *context, const std::vector<WorkerPrefetch> *prefetch);
    void prefetchUntilNextJob(const WorkerPrefetch &spans, std::uint32_t generation) const;
    void workerLoop(int index);
    int allowedWorkers(); // for the next job, the calling thread included
    static void runSlot(Slot &slot);
    static void runSlotTimed(Slot &slot);
    static std::atomic<bool> s_timing;
    JobTiming m_lastTiming;

    int m_threads = 1;
    std::vector<std::thread> m_workers;
    std::mutex m_issue; // one job at a time
    Slot m_slots[2];
    std::atomic<std::uint32_t> m_generation{0}; // the job published last; its slot is m_slots[generation & 1]
    std::atomic<int> m_active[2] = {0, 0};      // workers inside a job, by its slot
    std::atomic<int> m_sleepers{0};
    std::mutex m_sleep;
    std::condition_variable m_wake;
    std::condition_variable m_wakeIdle; // workers left out, woken when more may take part
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_allowed{1 << 30}; // workers (by index, the caller is 0) that take part in jobs
    std::int64_t m_lastCheck = 0;        // steady-clock nanoseconds of the last look at the load
    std::vector<int> m_cpus;             // the processors the process may run on
    long m_ticksPerSecond = 100;
    std::int64_t m_sampleAt = 0;         // steady-clock nanoseconds of the last reading of the processors' time
    double m_sampleBusy = -1, m_sampleOwn = 0; // their busy seconds then, and this process's
};

// How many of `threads` workers a job should use while other processes keep
// `othersBusyCpus` of the processors open to this one busy (in processors,
// averaged over the last look): one fewer for each processor they hold. At least 1.
int workersBesideOthers(int threads, double othersBusyCpus);

// The seconds the processors `cpus` have been busy since boot, from the text
// of "/proc/stat" (user, nice, system, irq and softirq ticks; idle, waiting
// and time stolen by a hypervisor left out), or -1 when one of them is missing.
double busyCpuSeconds(std::string_view procStat, const std::vector<int> &cpus, long ticksPerSecond);

// The processors this process may run on.
std::vector<int> affinityCpus();

// The physical cores this process may run on (at least 1).
int physicalCoreCount();

} // namespace quillo::asr
