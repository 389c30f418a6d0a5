#include "quillo/asr/WorkerPool.h"

#include <dlfcn.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string_view>
#include <string>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUILLO_PAUSE() _mm_pause()
#else
#define QUILLO_PAUSE() ((void)0)
#endif

namespace quillo::asr {

namespace {

thread_local bool t_insideJob = false;
thread_local int t_worker = 0;

std::int64_t steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Longer than the gaps between a decoding step's last job and the next
// step's first (the output head's argmax and the step's set-up on the
// calling thread): a worker asleep there would cost the next job a wake-up.
constexpr auto kSpin = std::chrono::microseconds(400);

int readInt(const std::string &path, int fallback)
{
    std::ifstream in(path);
    int v = fallback;
    if (!(in >> v))
        return fallback;
    return v;
}

// The BLAS library's own threads are kept to one: every BLAS call of the
// products is made on a worker of this pool, and the tensors' own products then
// run on the calling thread instead of waking a second pool.
void keepBlasSingleThreaded()
{
    using SetThreads = void (*)(int);
    if (auto set = reinterpret_cast<SetThreads>(::dlsym(RTLD_DEFAULT, "openblas_set_num_threads")))
        set(1);
}

} // namespace

int workersBesideOthers(int threads, double othersBusyCpus)
{
    const auto taken = static_cast<int>(std::lround(std::max(0.0, othersBusyCpus)));
    return std::clamp(threads - taken, 1, threads);
}

double busyCpuSeconds(std::string_view procStat, const std::vector<int> &cpus, long ticksPerSecond)
{
    if (ticksPerSecond <= 0)
        return -1;
    double ticks = 0;
    std::size_t found = 0;
    while (!procStat.empty()) {
        const std::size_t eol = procStat.find('\n');
        const std::string_view line = procStat.substr(0, eol);
        procStat = eol == std::string_view::npos ? std::string_view{} : procStat.substr(eol + 1);
        // "cpu5 466506 210513 66061 374029 367 0 503 1080 0 0": user, nice,
        // system, idle, iowait, irq, softirq, steal, ...
        int cpu = -1;
        unsigned long long v[7] = {};
        if (line.size() < 4 || line.substr(0, 3) != "cpu" || line[3] < '0' || line[3] > '9')
            continue;
        const std::string text(line);
        if (std::sscanf(text.c_str(), "cpu%d %llu %llu %llu %llu %llu %llu %llu", &cpu, &v[0], &v[1], &v[2], &v[3],
                        &v[4], &v[5], &v[6]) != 8)
            continue;
        if (std::find(cpus.begin(), cpus.end(), cpu) == cpus.end())
            continue;
        ticks += static_cast<double>(v[0] + v[1] + v[2] + v[5] + v[6]);
        ++found;
    }
    return found == cpus.size() && found > 0 ? ticks / static_cast<double>(ticksPerSecond) : -1;
}

std::vector<int> affinityCpus()
{
    std::vector<int> out;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set))
                out.push_back(cpu);
    return out;
}

int physicalCoreCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0)
        return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::set<std::pair<int, int>> cores;
    int cpus = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &set))
            continue;
        ++cpus;
        const std::string base = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
        cores.insert({readInt(base + "physical_package_id", 0), readInt(base + "core_id", cpu)});
    }
    const int count = cores.empty() ? cpus : static_cast<int>(cores.size());
    return std::max(1, count);
}

WorkerPool &WorkerPool::shared()
{
    static WorkerPool pool([] {
        if (const char *text = std::getenv("QUILLO_ASR_THREADS")) {
            const int n = std::atoi(text);
            if (n > 0)
                return n;
        }
        return physicalCoreCount();
    }());
    return pool;
}

WorkerPool::WorkerPool(int threads)
    : m_threads(std::max(1, threads)), m_cpus(affinityCpus()), m_ticksPerSecond(::sysconf(_SC_CLK_TCK))
{
    keepBlasSingleThreaded();
    for (int i = 1; i < m_threads; ++i)
        m_workers.emplace_back([this, i] { workerLoop(i); });
}

WorkerPool::~WorkerPool()
{
    m_stopping.store(true);
    m_generation.fetch_add(1);
    {
        std::lock_guard lock(m_sleep);
        m_wake.notify_all();
        m_wakeIdle.notify_all();
    }
    for (auto &w : m_workers)
        w.join();
}

std::atomic<bool> WorkerPool::s_timing{false};

void WorkerPool::setTiming(bool on)
{
    s_timing.store(on, std::memory_order_relaxed);
}

void WorkerPool::runSlot(Slot &s)
{
    if (timing())
        return runSlotTimed(s);
    for (;;) {
        // Once every task is taken, a look finds it without a write to the
        // count every worker shares.
        if (s.next.load(std::memory_order_relaxed) >= s.tasks)
            return;
        const std::int64_t task = s.next.fetch_add(1, std::memory_order_relaxed);
        if (task >= s.tasks)
            return;
        s.fn(s.context, task);
        s.done.fetch_add(1, std::memory_order_release);
    }
}

void WorkerPool::runSlotTimed(Slot &s)
{
    bool first = true;
    for (;;) {
        // Once every task is taken, a look finds it without a write to the
        // count every worker shares.
        if (s.next.load(std::memory_order_relaxed) >= s.tasks)
            return;
        const std::int64_t task = s.next.fetch_add(1, std::memory_order_relaxed);
        if (task >= s.tasks)
            return;
        const std::int64_t start = steadyNs();
        s.fn(s.context, task);
        s.busyNs.fetch_add(steadyNs() - start, std::memory_order_relaxed);
        if (first) {
            s.lateNs.fetch_add(std::max<std::int64_t>(0, start - s.publishedNs), std::memory_order_relaxed);
            s.workers.fetch_add(1, std::memory_order_relaxed);
            first = false;
        }
        s.done.fetch_add(1, std::memory_order_release);
    }
}

int WorkerPool::allowedWorkers()
{
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    if (now - m_lastCheck < 20'000'000)
        return m_allowed.load(std::memory_order_relaxed);
    m_lastCheck = now;
    // The processors' tick counts move in steps of 10 ms: read over 100 ms at least.
    if (now - m_sampleAt < 100'000'000)
        return m_allowed.load(std::memory_order_relaxed);
    std::string stat;
    if (std::FILE *f = std::fopen("/proc/stat", "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
            stat.append(buffer, n);
        std::fclose(f);
    }
    timespec own{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &own);
    const double busy = busyCpuSeconds(stat, m_cpus, m_ticksPerSecond);
    const double ownSeconds = static_cast<double>(own.tv_sec) + static_cast<double>(own.tv_nsec) / 1e9;
    int allowed = m_allowed.load(std::memory_order_relaxed);
    if (m_sampleAt != 0 && busy >= 0 && m_sampleBusy >= 0) {
        const double span = static_cast<double>(now - m_sampleAt) / 1e9;
        allowed = workersBesideOthers(m_threads, ((busy - m_sampleBusy) - (ownSeconds - m_sampleOwn)) / span);
    }
    m_sampleAt = now;
    m_sampleBusy = busy;
    m_sampleOwn = ownSeconds;
    const int before = m_allowed.exchange(allowed);
    if (allowed > before) {
        std::lock_guard lock(m_sleep);
        m_wakeIdle.notify_all();
    }
    return allowed;
}

int WorkerPool::currentWorker()
{
    return t_worker;
}

void WorkerPool::prefetchUntilNextJob(const WorkerPrefetch &spans, std::uint32_t generation) const
{
#if defined(__x86_64__) || defined(__i386__)
    constexpr std::int64_t kSlice = 4096;
    for (const Span &span : spans.spans) {
        const char *p = static_cast<const char *>(span.begin);
        for (std::int64_t at = 0; at < span.bytes; at += kSlice) {
            if (m_generation.load(std::memory_order_relaxed) != generation)
                return;
            const std::int64_t end = std::min(span.bytes, at + kSlice);
            for (std::int64_t line = at; line < end; line += 64)
                _mm_prefetch(p + line, _MM_HINT_T1);
        }
    }
#else
    (void)spans;
    (void)generation;
#endif
}

void WorkerPool::dispatch(std::int64_t tasks, TaskFn fn, void *context, const std::vector<WorkerPrefetch> *prefetch)
{
    const std::int64_t called = timing() ? steadyNs() : 0;
    std::unique_lock lock(m_issue, std::try_to_lock);
    if (t_insideJob || !lock.owns_lock() || m_threads == 1 || tasks == 1 || allowedWorkers() == 1) {
        const std::int64_t start = timing() ? steadyNs() : 0;
        for (std::int64_t t = 0; t < tasks; ++t)
            fn(context, t);
        if (start != 0 && lock.owns_lock() && !t_insideJob) {
            const std::int64_t wall = steadyNs() - start;
            m_lastTiming = JobTiming{1, wall, wall, 0, 0};
        }
        return;
    }
    const std::uint32_t generation = m_generation.load() + 1;
    // Workers that woke late for the job before last, whose slot this job
    // reuses (those still leaving the last job use the other slot).
    while (m_active[generation & 1].load() != 0)
        QUILLO_PAUSE();
    Slot &s = m_slots[generation & 1];
    s.fn = fn;
    s.context = context;
    s.tasks = tasks;
    s.next.store(0, std::memory_order_relaxed);
    s.done.store(0, std::memory_order_relaxed);
    if (prefetch)
        s.prefetch = *prefetch;
    else
        s.prefetch.clear();
    const bool timed = timing();
    if (timed) {
        s.busyNs.store(0, std::memory_order_relaxed);
        s.lateNs.store(0, std::memory_order_relaxed);
        s.workers.store(0, std::memory_order_relaxed);
        s.publishedNs = steadyNs();
    }
    m_generation.store(generation); // publishes the slot
    if (m_sleepers.load() > 0) {
        std::lock_guard wake(m_sleep);
        m_wake.notify_all();
    }
    t_insideJob = true;
    runSlot(s);
    while (s.done.load(std::memory_order_acquire) < tasks)
        QUILLO_PAUSE();
    t_insideJob = false;
    if (timed)
        m_lastTiming = JobTiming{s.workers.load(std::memory_order_relaxed), steadyNs() - s.publishedNs,
                                 s.busyNs.load(std::memory_order_relaxed), s.lateNs.load(std::memory_order_relaxed),
                                 called != 0 ? s.publishedNs - called : 0};
}

void WorkerPool::workerLoop(int index)
{
    t_insideJob = true;
    t_worker = index;
    // The generation at construction: a thread that starts late still sees
    // every later job, and the stop.
    std::uint32_t seen = 0;
    for (;;) {
        auto start = std::chrono::steady_clock::now();
        int spins = 0;
        while (m_generation.load(std::memory_order_acquire) == seen) {
            QUILLO_PAUSE();
            // Workers left out of the jobs sleep at once.
            const bool idle = index >= m_allowed.load(std::memory_order_relaxed);
            if (idle && spins % 64 == 63) {
                std::unique_lock lock(m_sleep);
                m_sleepers.fetch_add(1);
                m_wakeIdle.wait(lock, [&] { return m_stopping.load() || index < m_allowed.load(); });
                m_sleepers.fetch_sub(1);
                if (m_stopping.load())
                    return;
                seen = m_generation.load(); // jobs published meanwhile are done or taken
                start = std::chrono::steady_clock::now();
            } else if (++spins % 64 == 0 && std::chrono::steady_clock::now() - start > kSpin) {
                std::unique_lock lock(m_sleep);
                m_sleepers.fetch_add(1);
                m_wake.wait(lock, [&] { return m_generation.load() != seen; });
                m_sleepers.fetch_sub(1);
                start = std::chrono::steady_clock::now();
            }
        }
        if (m_stopping.load())
            return;
        // Counted inside the slot of the generation it then still reads: a
        // job published meanwhile may be rewriting the slot of the one read
        // before (see dispatch), so the worker counts itself in again.
        std::uint32_t generation = m_generation.load();
        for (;;) {
            m_active[generation & 1].fetch_add(1);
            const std::uint32_t current = m_generation.load();
            if (current == generation)
                break;
            m_active[generation & 1].fetch_sub(1);
            generation = current;
        }
        WorkerPrefetch after;
        bool prefetch = false;
        if (generation != seen && !m_stopping.load()) {
            seen = generation;
            if (index < m_allowed.load(std::memory_order_relaxed)) {
                Slot &slot = m_slots[generation & 1];
                runSlot(slot);
                // Copied while this worker still counts as inside the job:
                // the job after next reuses the slot only once none is.
                if (static_cast<std::size_t>(index) < slot.prefetch.size()) {
                    after = slot.prefetch[static_cast<std::size_t>(index)];
                    prefetch = true;
                }
            }
        }
        m_active[generation & 1].fetch_sub(1);
        if (prefetch)
            prefetchUntilNextJob(after, generation);
    }
}

} // namespace quillo::asr
